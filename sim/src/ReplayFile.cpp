// The readers of the recordings that the simulator plays back: the Value
// Change Dump and the CSV of changes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Replay.h"

namespace pyl71sim {

namespace {

// The six characters std::isspace accepts in the C locale, tested without going through the
// locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words of a VCD, each with the line it stands on.
class VcdWords {
public:
    explicit VcdWords(std::istream& in) : in_(in) {}
    // Skips blanks across lines and reads another line only when the current one is used up, so a
    // word never spans two lines; false only at the end of the input. Line() then gives the line
    // of the word just returned, counted from 1.
    bool Next(std::string& word) {
        for (;;) {
            while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
            if (pos_ < text_.size()) break;
            if (!std::getline(in_, text_)) return false;
            ++line_;
            pos_ = 0;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
        word.assign(text_, start, pos_ - start);
        wordLine_ = line_;
        return true;
    }
    size_t Line() const { return wordLine_; }

private:
    std::istream& in_;
    std::string text_;
    size_t pos_ = 0;
    size_t line_ = 0;
    size_t wordLine_ = 0;
};

// One unit of a timescale ("1 us", "10ns", "100 ms") in microseconds, as a
// whole factor or a whole divisor; none for anything else.
struct TimeUnit {
    uint64_t multiply = 1;
    uint64_t divide = 1;
};

// The leading digits give a power of ten (1, 10 or 100 only), and the rest must name the unit
// exactly; the unit's power relative to a microsecond is added. Example: 10ns gives 1 - 3 = -2, so
// divide = 100; 100ms gives 2 + 3 = 5, so multiply = 100000. The other factor stays 1.
std::optional<TimeUnit> ParseTimescale(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    const std::string count = text.substr(0, digits);
    // -100 marks any other count, so the check below refuses it whatever the unit.
    int power = count == "1" ? 0 : count == "10" ? 1 : count == "100" ? 2 : -100;
    static const std::map<std::string, int> units = {{"s", 6},   {"ms", 3},  {"us", 0},
                                                     {"ns", -3}, {"ps", -6}, {"fs", -9}};
    const auto unit = units.find(text.substr(digits));
    if (power < 0 || unit == units.end()) return std::nullopt;
    power += unit->second;
    TimeUnit result;
    for (; power > 0; --power) result.multiply *= 10;
    for (; power < 0; ++power) result.divide *= 10;
    return result;
}

std::string SignalName(int target) {
    if (target == Recording::kMfrTarget) return "MFR";
    char name[16];
    // Four upper-case hex digits, so target 0x1FE names gm_01FE.
    std::snprintf(name, sizeof name, "gm_%04X", static_cast<unsigned>(target));
    return name;
}

unsigned SignalBits(int target) { return target == Recording::kMfrTarget ? 64 : 16; }

// The board's signal of a declared name ("MFR", "gm_0100"): a target, none for
// a name the replay does not play, or a refusal for a word that is none.
std::optional<int> TargetOf(const std::string& name, std::string& refusal) {
    if (name == "MFR") return Recording::kMfrTarget;
    // Names of other shapes are another writer's signals and are skipped, not refused; the hex
    // digits may be upper or lower case.
    if (name.size() != 7 || !name.starts_with("gm_")) return std::nullopt;
    unsigned address = 0;
    for (size_t i = 3; i < 7; ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        address = address << 4 | static_cast<unsigned>(digit);
    }
    // Only a well-formed hex address is refused, and only when it is odd or beyond global memory:
    // gm_0101 is refused, gm_01G0 is skipped.
    if (address % 2 != 0 || address >= PYL71_GM_BYTES) {
        refusal = name + " is no word of global memory (even addresses 0x0000 to 0x01FE)";
        return std::nullopt;
    }
    return static_cast<int>(address);
}

}  // namespace

Recording ParseVcd(std::istream& in, const std::string& name) {
    VcdWords words(in);
    // bad only builds the exception for the caller to throw; its message starts with the name and
    // the line.
    const auto bad = [&](size_t line, const std::string& why) {
        return std::runtime_error(name + " line " + std::to_string(line) + ": " + why);
    };
    std::string word;
    // The words up to the $end of a section that begins on `line`.
    const auto untilEnd = [&](const std::string keyword, size_t line) {
        std::vector<std::string> text;
        for (;;) {
            if (!words.Next(word)) throw bad(line, keyword + " has no $end");
            if (word == "$end") return text;
            text.push_back(word);
        }
    };

    Recording recording;
    std::map<std::string, std::vector<int>> signals;  // identifier code -> targets (none: skipped)
    std::map<int, std::pair<std::string, size_t>> declared;  // target -> identifier code, line
    std::optional<TimeUnit> unit;
    bool definitions = true;
    while (definitions && words.Next(word)) {
        const size_t line = words.Line();
        if (word == "$var") {
            const auto fields = untilEnd(word, line);
            if (fields.size() < 4) throw bad(line, "$var needs a type, a size, a code and a name");
            // A range may be glued to the name or follow it as separate words: gm_0100[15:0] and
            // gm_0100 [15:0] both leave base gm_0100 and index [15:0].
            std::string base = fields[3], index;
            if (const size_t bracket = base.find('['); bracket != std::string::npos) {
                index = base.substr(bracket);
                base.erase(bracket);
            }
            for (size_t i = 4; i < fields.size(); ++i) index += fields[i];
            const std::string& id = fields[2];
            // The code gets its entry before the name is looked at, so the code of a skipped
            // signal still counts as declared: its values are dropped, not refused.
            auto& targets = signals[id];
            std::string refusal;
            const auto target = TargetOf(base, refusal);
            if (!refusal.empty()) throw bad(line, refusal);
            if (!target) continue;
            const std::string full = SignalName(*target);
            const std::string bits = std::to_string(SignalBits(*target));
            const std::string& type = fields[0];
            if (type == "real" || type == "realtime" || type == "event" || type == "string")
                throw bad(line, base + " is declared " + type + "; it is a " + bits + "-bit value");
            if (fields[1] != bits)
                throw bad(line, base + " is declared " + fields[1] +
                                    (fields[1] == "1" ? " bit" : " bits") + " wide; it has " +
                                    bits);
            // Any index other than the whole range, such as [7:0] of a word, is refused; for MFR
            // only [63:0] passes.
            if (!index.empty() && index != "[" + std::to_string(SignalBits(*target) - 1) + ":0]")
                throw bad(line, base + " " + index + " is no whole " + full + " [" +
                                    std::to_string(SignalBits(*target) - 1) +
                                    ":0]: the replay plays whole values");
            // The same signal declared again under the same code, as from a second scope, is let
            // through, and targets does not get it twice.
            if (const auto was = declared.find(*target); was != declared.end()) {
                if (was->second.first != id)
                    throw bad(line, base + " is declared a second time (first on line " +
                                        std::to_string(was->second.second) +
                                        ") with another identifier code");
                continue;
            }
            declared[*target] = {id, line};
            // One code may stand for several signals, for example gm_0100 and MFR; a value for it
            // goes to each and must fit each one's width.
            targets.push_back(*target);
        } else if (word == "$timescale") {
            std::string text;
            // The words are joined, so 1 us and 1us read the same.
            for (const auto& part : untilEnd(word, line)) text += part;
            if (unit) throw bad(line, "a second $timescale");
            unit = ParseTimescale(text);
            if (!unit)
                throw bad(line, "unknown timescale '" + text +
                                    "' (1, 10 or 100 of s, ms, us, ns, ps, fs)");
        } else if (word == "$enddefinitions") {
            untilEnd(word, line);
            definitions = false;
        } else if (word == "$dumpvars" || word == "$dumpall" || word == "$dumpon" ||
                   word == "$dumpoff" || word == "$end" || !word.starts_with("$")) {
            throw bad(line, "'" + word + "' before $enddefinitions");
        } else {
            untilEnd(word, line);  // $date, $version, $comment, $scope, $upscope, ...
        }
    }
    if (definitions)
        throw std::runtime_error(name + ": no $enddefinitions: not a Value Change Dump");
    if (declared.empty()) throw std::runtime_error(name + ": no gm_AAAA or MFR signals to play");
    if (!unit)
        throw std::runtime_error(name +
                                 ": no $timescale: the unit of its times is unknown "
                                 "(pyl71 record writes $timescale 1 us $end)");

    uint64_t lastTime = 0;
    // section is values while a $dumpvars, $dumpall or $dumpon is open, and dumpOff while a
    // $dumpoff is open; values outside any section are played too.
    enum class Section { none, values, dumpOff } section = Section::none;
    // The targets of a value's identifier code; the code must be declared.
    const auto targetsOf = [&](const std::string& id, size_t line) -> const std::vector<int>& {
        const auto found = signals.find(id);
        if (found == signals.end())
            throw bad(line, "a value for '" + id + "', which no $var declares");
        return found->second;
    };
    const auto nextCode = [&](const std::string& value, size_t line) {
        std::string id;
        if (!words.Next(id)) throw bad(line, "'" + value + "' has no identifier code");
        return id;
    };
    // Each change takes the time of the last # read, so values before the first # land at time 0.
    // A value longer than the signal passes only if its extra high characters are all 0: for a
    // 16-bit word, 0 followed by sixteen bits passes, while a 1 or an x followed by sixteen bits
    // is refused. Shorter values fill from the low bit.
    const auto play = [&](const std::vector<int>& targets, const std::string& bits, size_t line) {
        if (section == Section::dumpOff) return;  // x while the dump is off: no value
        for (const int target : targets) {
            const size_t width = SignalBits(target);
            if (bits.size() > width && bits.find_first_not_of('0') < bits.size() - width)
                throw bad(line, "b" + bits + " does not fit the " + std::to_string(width) +
                                    "-bit " + SignalName(target));
            uint64_t value = 0;
            bool unknown = false;
            for (const char c : bits) {
                value = value << 1 | (c == '1' ? 1u : 0u);
                unknown = unknown || (c != '0' && c != '1');
            }
            // firstUnknownLine is set as the count leaves 0; lines count from 1, so it is nonzero
            // whenever the count is. Each target of a shared code counts once.
            if (unknown && recording.unknownValues++ == 0) recording.firstUnknownLine = line;
            recording.changes.push_back({recording.endUs, target, value});
        }
    };
    while (words.Next(word)) {
        const size_t line = words.Line();
        const char kind = word[0];
        if (kind == '#') {
            const std::string digits = word.substr(1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                throw bad(line, "'" + word + "' is no time");
            uint64_t time = 0;
            for (const char c : digits) {
                const unsigned digit = static_cast<unsigned>(c - '0');
                // Tested before multiplying, so a time past 64 bits is refused rather than
                // wrapped.
                if (time > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                    throw bad(line, "time " + digits + " is too large");
                time = time * 10 + digit;
            }
            // Equal times are allowed: a second # with the same time adds to the same group.
            if (time < lastTime)
                throw bad(line, "time " + digits + " goes back (the time before was " +
                                    std::to_string(lastTime) + ")");
            lastTime = time;
            // Only a multiplying unit can overflow here, since a dividing one has multiply 1. With
            // 10ns (divide 100), #150 gives 1 us plus 1 because the remainder 50 >= 50, so 2 us;
            // #149 gives 1 us.
            if (time > std::numeric_limits<uint64_t>::max() / unit->multiply)
                throw bad(line, "time " + digits + " is too large");
            // To the nearest microsecond.
            recording.endUs = time * unit->multiply / unit->divide +
                              (time % unit->divide >= (unit->divide + 1) / 2 ? 1 : 0);
        } else if (kind == '$') {
            if (word == "$dumpvars" || word == "$dumpall" || word == "$dumpon" ||
                word == "$dumpoff") {
                if (section != Section::none) throw bad(line, word + " inside another section");
                // Sections do not nest; $end closes whichever one is open.
                section = word == "$dumpoff" ? Section::dumpOff : Section::values;
            } else if (word == "$end") {
                if (section == Section::none) throw bad(line, "$end that ends nothing");
                section = Section::none;
            } else if (word == "$comment") {
                // A $comment may stand anywhere among the values.
                untilEnd(word, line);
            } else {
                throw bad(line, word + " after $enddefinitions");
            }
        } else if (kind == 'b' || kind == 'B') {
            const std::string bits = word.substr(1);
            if (bits.empty() || bits.find_first_not_of("01xXzZ") != std::string::npos)
                throw bad(line, "'" + word + "' is no binary value");
            // A vector value's code is the next word; the code must be declared even when its
            // signal is skipped.
            play(targetsOf(nextCode(word, line), line), bits, line);
        } else if (kind == 'r' || kind == 'R' || kind == 's' || kind == 'S') {
            // Real and string values are refused only for the board's signals; for a skipped
            // signal the loop has nothing to do and the value is dropped.
            for (const int target : targetsOf(nextCode(word, line), line))
                throw bad(line, "'" + word + "' for " + SignalName(target) + ", a " +
                                    std::to_string(SignalBits(target)) + "-bit value");
        } else if (std::string("01xXzZ").find(kind) != std::string::npos) {
            // A scalar value carries its code glued on, as in 1!, and plays as a one-bit value, so
            // 1! sets a word to 1.
            if (word.size() < 2) throw bad(line, "'" + word + "' has no identifier code");
            play(targetsOf(word.substr(1), line), word.substr(0, 1), line);
        } else {
            throw bad(line, "'" + word + "' is no value change or time");
        }
    }
    // Changes come in time order, as the times never go back.
    return recording;
}

namespace {

// A hex number with 0x, the whole of `text`; false for anything else.
bool HexField(const std::string& text, uint64_t& value) {
    // 0x and 1 to 16 digits make 18 characters at most, so the value always fits 64 bits.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

// Decimal digits only, the whole of `text`, within 64 bits; false for anything else.
bool DecimalField(const std::string& text, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = 0;
    for (const char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checked before adding, so a value past 64 bits fails rather than wraps.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

Recording ParseCsv(std::istream& in, const std::string& name) {
    Recording recording;
    std::string line;
    size_t number = 0;
    const auto bad = [&](const std::string& why) {
        return std::runtime_error(name + " line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++number;
        // Lines that end in CRLF read the same as those ending in LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The header must be the first line, exactly; blank lines are skipped only after it.
        if (number == 1) {
            if (line != "time_us,address,old,new")
                throw bad(
                    "not a recording of pyl71 record (the first line must be "
                    "time_us,address,old,new)");
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        // getline yields no field after a trailing comma, so one is added. 1,0x10,0x1, gives four
        // fields with new empty, which is then refused; 1,0x10,0x1 gives three fields.
        if (line.back() == ',') fields.emplace_back();
        if (fields.size() != 4) throw bad("expected time_us,address,old,new");
        uint64_t time = 0, address = 0, value = 0;
        if (!DecimalField(fields[0], time))
            throw bad("time_us must be a whole number of microseconds");
        if (!HexField(fields[1], address)) throw bad("address must be hex with 0x");
        // The old column is neither checked nor played.
        if (!HexField(fields[3], value)) throw bad("new must be hex with 0x");
        int target = 0;
        // The MFR row is tested first and may take any value up to 64 bits.
        if (address == PYL71_MFR) {
            target = Recording::kMfrTarget;
        } else if (address % 2 == 0 && address < PYL71_GM_BYTES) {
            if (value > 0xFFFF) throw bad("a word's value must fit 16 bits");
            target = static_cast<int>(address);
        } else {
            continue;  // no signal of the board: ignored, as in a VCD
        }
        recording.changes.push_back({time, target, value});
        recording.endUs = std::max<uint64_t>(recording.endUs, time);
    }
    if (number == 0) throw bad("empty file: not a recording of pyl71 record");
    if (recording.changes.empty())
        throw std::runtime_error(name + ": no global memory word or MFR rows to play");
    // Every row holds its value whole, so rows sorted by anything else (sort(1)
    // by address, files put together) play as they were recorded.
    std::stable_sort(
        recording.changes.begin(), recording.changes.end(),
        [](const ReplayChange& a, const ReplayChange& b) { return a.timeUs < b.timeUs; });
    // Rows with the same time keep their file order, so when one word has two rows at the same
    // time, the later row's value is the one that stays.
    return recording;
}

Recording ReadVcd(const std::string& path) {
    std::ifstream in(path);
    // The path names the file in every error that follows.
    if (!in) throw std::runtime_error("cannot read " + path);
    return ParseVcd(in, path);
}

Recording ReadCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return ParseCsv(in, path);
}

Recording ReadRecording(const std::string& path) {
    // size > 4 keeps a path of just .csv out, so it is read as a VCD.
    return path.size() > 4 && path.ends_with(".csv") ? ReadCsv(path) : ReadVcd(path);
}

}  // namespace pyl71sim
