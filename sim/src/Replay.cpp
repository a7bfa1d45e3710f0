#include "Replay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "NetworkModel.h"

namespace pyl71sim {

namespace {

// Microseconds per unit of a timescale such as "1 us", "10ns" or "1 ms".
double TimescaleUs(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    const double count = digits > 0 ? std::stod(text.substr(0, digits)) : 1.0;
    std::string unit = text.substr(digits);
    unit.erase(
        std::remove_if(unit.begin(), unit.end(), [](unsigned char c) { return std::isspace(c); }),
        unit.end());
    static const std::map<std::string, double> units = {{"s", 1e6},   {"ms", 1e3},  {"us", 1.0},
                                                        {"ns", 1e-3}, {"ps", 1e-6}, {"fs", 1e-9}};
    const auto found = units.find(unit);
    if (found == units.end()) throw std::runtime_error("unknown timescale '" + text + "'");
    return count * found->second;
}

// x and z read as 0: the board has no unknown bits.
uint64_t BinaryValue(const std::string& bits) {
    uint64_t value = 0;
    for (char c : bits) value = value << 1 | (c == '1' ? 1u : 0u);
    return value;
}

}  // namespace

Recording ReadVcd(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    Recording recording;
    std::map<std::string, int> targets;  // identifier code -> target
    double unitUs = 1.0;
    bool definitions = true;
    uint64_t now = 0;
    std::string token;
    const auto skipToEnd = [&](std::string* text) {
        std::string word;
        while (in >> word && word != "$end") {
            if (text) *text += (text->empty() ? "" : " ") + word;
        }
    };
    while (in >> token) {
        if (definitions) {
            if (token == "$var") {
                std::string type, size, id, name;
                in >> type >> size >> id >> name;
                skipToEnd(nullptr);
                if (name == "MFR") {
                    targets[id] = Recording::kMfrTarget;
                } else if (name.size() == 7 && name.starts_with("gm_")) {
                    const int address = std::stoi(name.substr(3), nullptr, 16);
                    if (address % 2 == 0 && address < PYL71_GM_BYTES) targets[id] = address;
                }
            } else if (token == "$timescale") {
                std::string text;
                skipToEnd(&text);
                unitUs = TimescaleUs(text);
            } else if (token == "$enddefinitions") {
                skipToEnd(nullptr);
                definitions = false;
            } else if (token.starts_with("$")) {
                skipToEnd(nullptr);
            }
            continue;
        }
        if (token[0] == '#') {
            now = static_cast<uint64_t>(std::stod(token.substr(1)) * unitUs + 0.5);
            recording.endUs = std::max(recording.endUs, now);
        } else if (token[0] == 'b' || token[0] == 'B') {
            std::string id;
            in >> id;
            if (const auto found = targets.find(id); found != targets.end())
                recording.changes.push_back({now, found->second, BinaryValue(token.substr(1))});
        } else if (token[0] == 'r' || token[0] == 'R') {
            in >> token;  // a real value: no signal of the board
        } else if (token[0] == '0' || token[0] == '1' || token[0] == 'x' || token[0] == 'z') {
            if (const auto found = targets.find(token.substr(1)); found != targets.end())
                recording.changes.push_back({now, found->second, token[0] == '1' ? 1u : 0u});
        }
        // $dumpvars, $dumpall, $end and comments only frame the changes.
    }
    if (definitions)
        throw std::runtime_error(path + ": no $enddefinitions: not a Value Change Dump");
    if (targets.empty()) throw std::runtime_error(path + ": no gm_AAAA or MFR signals to play");
    std::stable_sort(
        recording.changes.begin(), recording.changes.end(),
        [](const ReplayChange& a, const ReplayChange& b) { return a.timeUs < b.timeUs; });
    return recording;
}

namespace {

// A hex number with 0x, the whole of `text`; false for anything else.
bool HexField(const std::string& text, uint64_t& value) {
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

}  // namespace

Recording ReadCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    Recording recording;
    std::string line;
    size_t number = 0;
    const auto bad = [&](const std::string& why) {
        return std::runtime_error(path + " line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
        if (line.back() == ',') fields.emplace_back();
        if (fields.size() != 4) throw bad("expected time_us,address,old,new");
        uint64_t address = 0, value = 0;
        char* end = nullptr;
        errno = 0;
        const unsigned long long time = std::strtoull(fields[0].c_str(), &end, 10);
        if (fields[0].empty() || *end != '\0' || errno != 0 || fields[0][0] == '-')
            throw bad("time_us must be a whole number of microseconds");
        if (!HexField(fields[1], address)) throw bad("address must be hex with 0x");
        if (!HexField(fields[3], value)) throw bad("new must be hex with 0x");
        int target = 0;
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
        throw std::runtime_error(path + ": no global memory word or MFR rows to play");
    std::stable_sort(
        recording.changes.begin(), recording.changes.end(),
        [](const ReplayChange& a, const ReplayChange& b) { return a.timeUs < b.timeUs; });
    return recording;
}

Recording ReadRecording(const std::string& path) {
    return path.size() > 4 && path.ends_with(".csv") ? ReadCsv(path) : ReadVcd(path);
}

ReplayPlayer::ReplayPlayer(Recording recording, std::vector<SimBoard*> boards, double speed,
                           bool loop)
    : recording_(std::move(recording)), boards_(std::move(boards)), speed_(speed), loop_(loop) {
    thread_ = std::thread([this] { Run(); });
}

ReplayPlayer::~ReplayPlayer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// The changes of one time stamp land together, as they came in one snapshot.
void ReplayPlayer::Apply(size_t begin, size_t end) {
    for (SimBoard* board : boards_) {
        auto memory = board->memory();
        for (size_t i = begin; i < end; ++i) {
            const ReplayChange& c = recording_.changes[i];
            if (c.target == Recording::kMfrTarget) {
                for (unsigned b = 0; b < PYL71_MFR_BYTES; ++b)
                    memory[PYL71_MFR + b] = static_cast<uint8_t>(c.value >> (8 * b));
            } else {
                storeWord(memory, static_cast<uint16_t>(c.target), static_cast<uint16_t>(c.value));
            }
        }
        board->setMemory(memory);
    }
}

void ReplayPlayer::Run() {
    using Clock = std::chrono::steady_clock;
    const auto& changes = recording_.changes;
    std::unique_lock lock(mutex_);
    do {
        const auto start = Clock::now();
        const auto at = [&](uint64_t timeUs) {
            return start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double, std::micro>(timeUs / speed_));
        };
        for (size_t begin = 0; begin < changes.size();) {
            size_t end = begin;
            while (end < changes.size() && changes[end].timeUs == changes[begin].timeUs) ++end;
            if (wake_.wait_until(lock, at(changes[begin].timeUs), [&] { return stop_; })) return;
            lock.unlock();
            Apply(begin, end);
            lock.lock();
            begin = end;
        }
        if (wake_.wait_until(lock, at(recording_.endUs), [&] { return stop_; })) return;
    } while (loop_);
}

}  // namespace pyl71sim
