#include "CommandLine.h"

#include "Boards.h"
#include "StateFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pyl71cli {

std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max) {
    const auto value = parseNumber64(text);
    if (!value || *value > max) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*value);
}

std::optional<uint64_t> parseNumber64(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

namespace {

struct Parsed {
    std::vector<std::string> operands;
    std::optional<int32_t> board;
    std::vector<int32_t> boards;
    std::optional<std::string> serial;
    std::optional<std::string> usbPath;
    std::optional<std::string> format;
    std::optional<Timestamps> timestamps;
    bool verify = false;
    bool everyLine = false;
    std::optional<std::string> port;
    std::optional<std::string> trace;
    std::optional<int32_t> timeoutMs;
    std::optional<uint32_t> interval;
    std::optional<std::string> output;
    std::optional<double> durationS;
    std::optional<std::pair<uint16_t, uint16_t>> words;
    bool all = false;
    bool force = false;
    bool names = false;
    std::optional<std::string> areas;
    bool dryRun = false;
    bool countOnly = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

std::string describeRange(uint32_t min, uint32_t max) {
    return "a number from " + std::to_string(min) + " to " + std::to_string(max) +
           " (decimal, or hex with 0x)";
}

// Fills `error` and returns nullopt when `text` is no number from `min` to `max`.
std::optional<uint32_t> number(std::string_view what, std::string_view text, uint32_t min,
                               uint32_t max, std::string& error) {
    auto value = parseNumber(text, max);
    if (!value || *value < min) {
        error = std::string(what) + " must be " + describeRange(min, max) + ", not \"" +
                std::string(text) + "\"";
        return std::nullopt;
    }
    return value;
}

std::string hex4(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(value >> shift) & 0xF];
    }
    return out;
}

// An even address from 0 to `highest`.
std::optional<uint16_t> wordAddress(std::string_view what, std::string_view text, uint16_t highest,
                                    std::string& error) {
    const auto address = parseNumber(text, 0xFFFFFFFFu);
    if (!address || *address > highest) {
        error = std::string(what) + " must be an even address from 0x0000 to " + hex4(highest) +
                ", not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    if (*address & 1) {
        error = std::string(what) + " must be even: words live at even addresses";
        return std::nullopt;
    }
    return static_cast<uint16_t>(*address);
}

// A block of `count` words from `address` must lie in the chip image.
bool blockFits(uint16_t address, size_t count, std::string& error) {
    if (address + 2 * count > chipImageBytes) {
        error = std::to_string(count) + " words from " + hex4(address) + " go past the chip's " +
                std::to_string(chipImageBytes) + " bytes (" + hex4(chipImageBytes - 2) +
                " is the last word a block reaches)";
        return false;
    }
    return true;
}

// "FIRST-LAST", two even global memory addresses.
std::optional<std::pair<uint16_t, uint16_t>> wordRange(std::string_view text, std::string& error) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        error = "--words takes FIRST-LAST, e.g. 0x100-0x13E, not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    const auto first =
        wordAddress("--words FIRST", text.substr(0, dash), globalMemoryBytes - 2, error);
    if (!first) {
        return std::nullopt;
    }
    const auto last =
        wordAddress("--words LAST", text.substr(dash + 1), globalMemoryBytes - 2, error);
    if (!last) {
        return std::nullopt;
    }
    if (*last < *first) {
        error = "--words: LAST must not be below FIRST";
        return std::nullopt;
    }
    return std::make_pair(*first, *last);
}

std::optional<double> seconds(std::string_view text, std::string& error) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 ||
        value > 1e7) {
        error = "--duration must be a number of seconds above 0, not \"" + copy + "\"";
        return std::nullopt;
    }
    return value;
}

// An operand that looks like a negative number ("-2") is an operand, so that the
// message names what is wrong with it.
bool looksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Options may stand anywhere; what is left are the command and its operands.
// "--" ends the options.
bool splitOptions(std::span<const std::string> args, Parsed& parsed, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !looksLikeOption(arg)) {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        }
        bool tookValue = false;
        const auto takeValue = [&]() -> std::optional<std::string> {
            tookValue = true;
            if (value) {
                return value;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            error = name + " needs a value";
            return std::nullopt;
        };
        if (name == "-h" || name == "--help") {
            parsed.help = true;
        } else if (name == "--version") {
            parsed.version = true;
        } else if (name == "--board" || name == "-b") {
            // "--board 0,1" or a repeated --board: several boards (watch).
            const auto text = takeValue();
            if (!text) {
                return false;
            }
            std::string_view rest = *text;
            do {
                const auto comma = rest.find(',');
                const auto board = number(name, rest.substr(0, comma), 0,
                                          std::numeric_limits<int32_t>::max(), error);
                if (!board) {
                    return false;
                }
                const auto index = static_cast<int32_t>(*board);
                if (std::find(parsed.boards.begin(), parsed.boards.end(), index) ==
                    parsed.boards.end()) {
                    parsed.boards.push_back(index);
                }
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                if (comma != std::string_view::npos && rest.empty()) {
                    error = name + " takes N or N,M,...: nothing after the last ','";
                    return false;
                }
            } while (!rest.empty());
            parsed.board = parsed.boards.front();
        } else if (name == "--serial" || name == "--usb-path") {
            auto& target = name == "--serial" ? parsed.serial : parsed.usbPath;
            target = takeValue();
            if (!target) {
                return false;
            }
            if (target->empty()) {
                error = name + " takes what pyl71 list shows after \"" +
                        (name == "--serial" ? "serial" : "usb") + "\"";
                return false;
            }
        } else if (name == "--verify") {
            parsed.verify = true;
        } else if (name == "-v") {
            parsed.everyLine = true;
        } else if (name == "--timestamp" || name == "-t") {
            const auto text = takeValue();
            if (!text) {
                return false;
            }
            if (*text == "a") {
                parsed.timestamps = Timestamps::absolute;
            } else if (*text == "d") {
                parsed.timestamps = Timestamps::delta;
            } else if (*text == "z") {
                parsed.timestamps = Timestamps::zero;
            } else {
                error = name + " takes a (absolute), d (delta) or z (since the start), not \"" +
                        *text + "\"";
                return false;
            }
        } else if (name == "--format") {
            parsed.format = takeValue();
            if (!parsed.format) {
                return false;
            }
            if (*parsed.format != "vcd" && *parsed.format != "csv") {
                error = "--format takes vcd or csv, not \"" + *parsed.format + "\"";
                return false;
            }
        } else if (name == "--port") {
            parsed.port = takeValue();
            if (!parsed.port) {
                return false;
            }
            if (!validPortName(*parsed.port)) {
                error =
                    "--port takes the path of a tty (without ':'), socket://HOST:PORT or "
                    "rfc2217://HOST:PORT";
                return false;
            }
        } else if (name == "--trace") {
            parsed.trace = takeValue();
            if (!parsed.trace) {
                return false;
            }
            if (parsed.trace->empty()) {
                error = "--trace takes a file name, or - for standard error";
                return false;
            }
        } else if (name == "--timeout") {
            const auto text = takeValue();
            const auto ms = text ? number(name, *text, 1, maxTimeoutMs, error) : std::nullopt;
            if (!ms) {
                return false;
            }
            parsed.timeoutMs = static_cast<int32_t>(*ms);
        } else if (name == "--interval") {
            const auto text = takeValue();
            parsed.interval =
                text ? number(name, *text, minInterval, maxInterval, error) : std::nullopt;
            if (!parsed.interval) {
                return false;
            }
        } else if (name == "--output" || name == "-o") {
            parsed.output = takeValue();
            if (!parsed.output) {
                return false;
            }
        } else if (name == "--duration") {
            const auto text = takeValue();
            parsed.durationS = text ? seconds(*text, error) : std::nullopt;
            if (!parsed.durationS) {
                return false;
            }
        } else if (name == "--words") {
            const auto text = takeValue();
            parsed.words = text ? wordRange(*text, error) : std::nullopt;
            if (!parsed.words) {
                return false;
            }
        } else if (name == "--all") {
            parsed.all = true;
        } else if (name == "--areas") {
            parsed.areas = takeValue();
            if (!parsed.areas) {
                return false;
            }
        } else if (name == "--dry-run") {
            parsed.dryRun = true;
        } else if (name == "--force") {
            parsed.force = true;
        } else if (name == "--names") {
            parsed.names = true;
        } else if (name == "--count") {
            parsed.countOnly = true;
        } else if (name == "--json") {
            parsed.json = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
        if (value && !tookValue) {
            error = name + " takes no value";
            return false;
        }
    }
    const int named = (parsed.board ? 1 : 0) + (parsed.port ? 1 : 0) + (parsed.serial ? 1 : 0) +
                      (parsed.usbPath ? 1 : 0);
    if (named > 1) {
        error = parsed.board && parsed.port
                    ? "--board and --port name the board twice: give one of them"
                    : "--board, --port, --serial and --usb-path each name the board: give one of "
                      "them";
        return false;
    }
    return true;
}

// Options that the command does not take are mistakes, not silently ignored.
struct Allowed {
    bool all = false;
    bool count = false;
    bool interval = false;
    bool json = false;
    bool record = false;
    bool words = false;
    bool verify = false;
    bool everyLine = false;
    bool timestamps = false;
    bool boards = false;  // several boards
    bool force = false;
    bool names = false;
    bool save = false;  // -o and --areas
    bool dryRun = false;
};

bool refuseOptions(const Parsed& parsed, const std::string& command, Allowed allowed,
                   std::string& error) {
    const char* stray = nullptr;
    if (parsed.all && !allowed.all) {
        stray = "--all";
    } else if (parsed.countOnly && !allowed.count) {
        stray = "--count";
    } else if (parsed.interval && !allowed.interval) {
        stray = "--interval";
    } else if (parsed.json && !allowed.json) {
        stray = "--json";
    } else if (parsed.output && !allowed.record && !allowed.save) {
        stray = "--output";
    } else if (parsed.durationS && !allowed.record) {
        stray = "--duration";
    } else if (parsed.format && !allowed.record) {
        stray = "--format";
    } else if (parsed.words && !allowed.record && !allowed.words) {
        stray = "--words";
    } else if (parsed.verify && !allowed.verify) {
        stray = "--verify";
    } else if (parsed.everyLine && !allowed.everyLine) {
        stray = "-v";
    } else if (parsed.timestamps && !allowed.timestamps) {
        stray = "--timestamp";
    } else if (parsed.boards.size() > 1 && !allowed.boards) {
        stray = "several boards";
    } else if (parsed.force && !allowed.force) {
        stray = "--force";
    } else if (parsed.names && !allowed.names) {
        stray = "--names";
    } else if (parsed.areas && !allowed.save) {
        stray = "--areas";
    } else if (parsed.dryRun && !allowed.dryRun) {
        stray = "--dry-run";
    }
    if (stray != nullptr) {
        error = std::string(stray) + " does not apply to " + command;
        return false;
    }
    return true;
}

// An operand that starts with a letter names a register (SCR, BCR.SA, scr.start=0).
bool isRegisterOperand(std::string_view text) {
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) != 0;
}

// ADDR of read and write: an even address, or the name of a register (its address).
std::optional<uint16_t> addressOperand(const std::string& text, std::string& error) {
    if (isRegisterOperand(text)) {
        const auto ref = parseRegisterRef(text, error);
        if (!ref) {
            return std::nullopt;
        }
        return ref->reg->address;
    }
    return wordAddress("ADDR", text, highestWordAddress, error);
}

// write REG VALUE, write REG.FIELD VALUE or write REG.FIELD=VALUE. A register
// that is read-only is refused here, before the board is touched.
std::optional<Command> namedWrite(const std::vector<std::string>& ops, bool force,
                                  std::string& error) {
    std::string target = ops[1];
    std::optional<std::string> valueText;
    if (const auto equals = target.find('='); equals != std::string::npos) {
        valueText = target.substr(equals + 1);
        target.resize(equals);
        if (ops.size() != 2) {
            error = "usage: pyl71 write REG.FIELD=VALUE";
            return std::nullopt;
        }
    } else if (ops.size() == 3) {
        valueText = ops[2];
    } else {
        error = "usage: pyl71 write REG VALUE | REG.FIELD=VALUE (one value for a named register)";
        return std::nullopt;
    }
    const auto ref = parseRegisterRef(target, error);
    if (!ref) {
        return std::nullopt;
    }
    const auto value = parseNumber64(*valueText);
    if (!value || *value > maxValue(*ref)) {
        error = "the value of " + target + " must be a number from 0 to " +
                formatRegisterValue(*ref, maxValue(*ref)) + " (decimal, or hex with 0x), not \"" +
                *valueText + "\"";
        return std::nullopt;
    }
    NamedWriteCommand write{*ref, *value, force};
    if (!force && ref->reg->rule != pyl71regs::Rule::gmmOnly) {
        if (auto refusal = writeRefusal(*ref, false); !refusal.empty()) {
            error = refusal;
            return std::nullopt;
        }
    }
    return write;
}

bool hasExtension(const std::string& path, std::string_view extension) {
    return path.size() > extension.size() && path.ends_with(extension);
}

std::optional<Command> buildCommand(const Parsed& parsed, std::string& error) {
    const auto& ops = parsed.operands;
    if (ops.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string& name = ops[0];
    const size_t operandCount = ops.size() - 1;
    const auto wrongCount = [&](std::string_view form) {
        error = "usage: pyl71 " + std::string(form);
        return std::nullopt;
    };

    if (name == "help") {
        return HelpCommand{};
    }
    if (name == "list") {
        if (!refuseOptions(parsed, name, {.count = true, .json = true}, error)) {
            return std::nullopt;
        }
        if (operandCount != 0) {
            return wrongCount("list [--count] [--json]");
        }
        return ListCommand{parsed.countOnly};
    }
    if (name == "read") {
        if (!refuseOptions(parsed, name, {.json = true}, error)) {
            return std::nullopt;
        }
        if (operandCount < 1 || operandCount > 2) {
            return wrongCount("read ADDR|REG|REG.FIELD [WORDS]");
        }
        if (operandCount == 1 && isRegisterOperand(ops[1])) {
            const auto ref = parseRegisterRef(ops[1], error);
            return ref ? std::optional<Command>(NamedReadCommand{*ref}) : std::nullopt;
        }
        ReadCommand read;
        const auto address = addressOperand(ops[1], error);
        if (!address) {
            return std::nullopt;
        }
        read.address = *address;
        if (const auto why = refusedAddress(read.address, false); !why.empty()) {
            error = why;
            return std::nullopt;
        }
        if (operandCount == 2) {
            const auto words = number("WORDS", ops[2], 1, maxWordsPerRequest, error);
            if (!words) {
                return std::nullopt;
            }
            read.words = static_cast<uint16_t>(*words);
            if (read.words > 1 && !blockFits(read.address, read.words, error)) {
                return std::nullopt;
            }
        }
        return read;
    }
    if (name == "write") {
        if (!refuseOptions(parsed, name,
                           {.verify = !isRegisterOperand(ops.size() > 1 ? ops[1] : ""),
                            .force = isRegisterOperand(ops.size() > 1 ? ops[1] : "")},
                           error)) {
            return std::nullopt;
        }
        if (operandCount >= 1 && isRegisterOperand(ops[1])) {
            return namedWrite(ops, parsed.force, error);
        }
        if (operandCount < 2 || operandCount > maxWordsPerRequest + 1) {
            return wrongCount("write ADDR WORD... (1 to " + std::to_string(maxWordsPerRequest) +
                              " words)");
        }
        WriteCommand write;
        write.verify = parsed.verify;
        const auto address = addressOperand(ops[1], error);
        if (!address) {
            return std::nullopt;
        }
        write.address = *address;
        if (const auto why = refusedAddress(write.address, true); !why.empty()) {
            error = why;
            return std::nullopt;
        }
        for (size_t i = 2; i < ops.size(); ++i) {
            const auto word = number("WORD", ops[i], 0, 0xFFFF, error);
            if (!word) {
                return std::nullopt;
            }
            write.words.push_back(static_cast<uint16_t>(*word));
        }
        if (write.words.size() > 1 && !blockFits(write.address, write.words.size(), error)) {
            return std::nullopt;
        }
        return write;
    }
    if (name == "regs") {
        if (!refuseOptions(parsed, name, {.json = true, .names = true}, error)) {
            return std::nullopt;
        }
        RegsCommand regs;
        regs.namesOnly = parsed.names;
        for (size_t i = 1; i < ops.size(); ++i) {
            const auto ref = parseRegisterRef(ops[i], error);
            if (!ref) {
                return std::nullopt;
            }
            if (ref->field != nullptr) {
                error = "regs takes register names, not fields: " + ops[i];
                return std::nullopt;
            }
            regs.registers.push_back(ref->reg);
        }
        return regs;
    }
    if (name == "save") {
        if (!refuseOptions(parsed, name, {.save = true}, error)) {
            return std::nullopt;
        }
        if (operandCount != 0 || !parsed.output) {
            return wrongCount(
                "save -o FILE.hex|FILE.srec|FILE.s19|FILE.bin [--areas gm,mail,hpb,regs]");
        }
        const auto format = imageFormatOf(*parsed.output);
        if (!format) {
            error =
                "save: the file name must end in .hex, .srec, .s19 or .bin (it chooses the format)";
            return std::nullopt;
        }
        if (parsed.areas && !areaSelection(*parsed.areas, chipImageBytes, error)) {
            return std::nullopt;
        }
        return SaveCommand{*parsed.output, *format, parsed.areas.value_or("")};
    }
    if (name == "restore") {
        if (!refuseOptions(parsed, name, {.dryRun = true}, error)) {
            return std::nullopt;
        }
        if (operandCount != 1) {
            return wrongCount("restore FILE [--dry-run]");
        }
        const auto format = imageFormatOf(ops[1]);
        if (!format) {
            error =
                "restore: the file name must end in .hex, .srec, .s19 or .bin (it names the "
                "format)";
            return std::nullopt;
        }
        return RestoreCommand{ops[1], *format, parsed.dryRun};
    }
    if (name == "diff") {
        if (!refuseOptions(parsed, name, {.json = true}, error)) {
            return std::nullopt;
        }
        if (operandCount < 1 || operandCount > 2) {
            return wrongCount("diff A [B] (B absent: the board)");
        }
        for (size_t i = 1; i < ops.size(); ++i) {
            if (!imageFormatOf(ops[i])) {
                error = "diff: " + ops[i] + " must end in .hex, .srec, .s19 or .bin";
                return std::nullopt;
            }
        }
        return DiffCommand{ops[1],
                           operandCount == 2 ? std::optional<std::string>(ops[2]) : std::nullopt};
    }
    if (name == "dump") {
        if (!refuseOptions(parsed, name, {.all = true, .json = true, .everyLine = true}, error)) {
            return std::nullopt;
        }
        if (operandCount > 2) {
            return wrongCount("dump [ADDR [COUNT]] [--all] [-v] [--json]");
        }
        DumpCommand dump;
        dump.all = parsed.all && operandCount == 0;
        dump.everyLine = parsed.everyLine || parsed.all;
        if (operandCount >= 1) {
            const auto address = parseNumber(ops[1], 0xFFFFFFFFu);
            if (!address || *address > highestWordAddress + 1u) {
                error = "ADDR must be an address from 0x0000 to " + hex4(chipImageBytes - 1) +
                        ", not \"" + ops[1] + "\"";
                return std::nullopt;
            }
            if (*address >= chipImageBytes) {
                error = refusedAddress(static_cast<uint16_t>(*address & ~1u), false);
                return std::nullopt;
            }
            dump.address = static_cast<uint16_t>(*address);
            const uint32_t left = chipImageBytes - *address;
            dump.count = static_cast<uint16_t>(left);
            if (operandCount == 2) {
                const auto count = number("COUNT", ops[2], 1, chipImageBytes, error);
                if (!count) {
                    return std::nullopt;
                }
                if (*count > left) {
                    error = std::to_string(*count) + " bytes from " + hex4(*address) +
                            " go past the chip's " + std::to_string(chipImageBytes) + " bytes (" +
                            std::to_string(left) + " are left)";
                    return std::nullopt;
                }
                dump.count = static_cast<uint16_t>(*count);
            }
        }
        return dump;
    }
    if (name == "protect") {
        const bool read = operandCount >= 1 && ops[1] == "read";
        const bool dump = operandCount >= 1 && ops[1] == "dump";
        if (!refuseOptions(parsed,
                           name + (read   ? " read"
                                   : dump ? " dump"
                                          : " write"),
                           {.json = read || dump}, error)) {
            return std::nullopt;
        }
        if (dump) {
            if (operandCount != 1) {
                return wrongCount("protect dump [--json]");
            }
            return ProtectDumpCommand{};
        }
        if (operandCount < 2 || (ops[1] != "read" && ops[1] != "write")) {
            return wrongCount(
                "protect read BLOCK | protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7 | protect dump");
        }
        const auto block = number("BLOCK", ops[2], 0, protectBlocks - 1, error);
        if (!block) {
            return std::nullopt;
        }
        if (read) {
            if (operandCount != 2) {
                return wrongCount("protect read BLOCK");
            }
            return ProtectReadCommand{static_cast<uint8_t>(*block)};
        }
        if (operandCount != 2 + 8) {
            return wrongCount("protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7 (eight bytes)");
        }
        ProtectWriteCommand write;
        write.block = static_cast<uint8_t>(*block);
        for (size_t i = 0; i < 8; ++i) {
            const auto byte = number("B" + std::to_string(i), ops[3 + i], 0, 0xFF, error);
            if (!byte) {
                return std::nullopt;
            }
            write.bytes[i] = static_cast<uint8_t>(*byte);
        }
        return write;
    }
    if (name == "watch") {
        if (!refuseOptions(
                parsed, name,
                {.interval = true, .json = true, .words = true, .timestamps = true, .boards = true},
                error)) {
            return std::nullopt;
        }
        if (operandCount != 0) {
            return wrongCount(
                "watch [--interval N] [--words FIRST-LAST] [--timestamp a|d|z] [--json]");
        }
        WatchCommand watch;
        if (parsed.interval) {
            watch.interval = static_cast<uint16_t>(*parsed.interval);
        }
        if (parsed.words) {
            watch.firstWord = parsed.words->first;
            watch.lastWord = parsed.words->second;
        }
        if (parsed.timestamps && parsed.json) {
            error = "--timestamp stamps text lines; each --json line carries its \"time\" already";
            return std::nullopt;
        }
        watch.timestamps = parsed.timestamps.value_or(Timestamps::none);
        return watch;
    }
    if (name == "record") {
        if (!refuseOptions(parsed, name, {.interval = true, .record = true}, error)) {
            return std::nullopt;
        }
        if (operandCount != 0 || !parsed.output) {
            return wrongCount(
                "record -o FILE.vcd|FILE.csv|- [--format vcd|csv] [--interval N] [--duration S] "
                "[--words FIRST-LAST]");
        }
        RecordCommand record;
        record.output = *parsed.output;
        if (record.output == "-") {
            if (!parsed.format) {
                error = "record -o - (standard output) needs --format vcd or --format csv";
                return std::nullopt;
            }
            record.csv = *parsed.format == "csv";
        } else {
            if (!hasExtension(record.output, ".vcd") && !hasExtension(record.output, ".csv")) {
                error = "record: the file name must end in .vcd or .csv (it chooses the format)";
                return std::nullopt;
            }
            record.csv = hasExtension(record.output, ".csv");
            if (parsed.format && (*parsed.format == "csv") != record.csv) {
                error = "record: --format " + *parsed.format + " does not match the file name " +
                        record.output;
                return std::nullopt;
            }
        }
        if (parsed.interval) {
            record.interval = static_cast<uint16_t>(*parsed.interval);
        }
        record.durationS = parsed.durationS;
        if (parsed.words) {
            record.firstWord = parsed.words->first;
            record.lastWord = parsed.words->second;
        }
        return record;
    }
    error = "unknown command \"" + name + "\"";
    return std::nullopt;
}

}  // namespace

std::string refusedAddress(uint16_t address, bool write) {
    if (address >= chipImageBytes && address < highestWordAddress) {
        return "no memory at " + hex4(address) + " on this chip (its memory ends at " +
               hex4(chipImageBytes - 1) + "; " + hex4(highestWordAddress) +
               " is the identification register)";
    }
    if (write && address == highestWordAddress) {
        return hex4(address) + " is read-only (the board's identification register)";
    }
    return {};
}

ParseOutcome parseCommandLine(std::span<const std::string> args) {
    ParseOutcome outcome;
    Parsed parsed;
    if (!splitOptions(args, parsed, outcome.error)) {
        return outcome;
    }
    const auto invocation = [&](Command command) {
        Invocation made;
        made.board = parsed.board;
        made.port = parsed.port;
        made.trace = parsed.trace;
        made.timeoutMs = parsed.timeoutMs;
        made.json = parsed.json;
        made.command = std::move(command);
        made.boards = parsed.boards;
        made.serial = parsed.serial;
        made.usbPath = parsed.usbPath;
        return made;
    };
    if (parsed.help) {
        outcome.invocation = invocation(HelpCommand{});
        return outcome;
    }
    if (parsed.version) {
        outcome.invocation = invocation(VersionCommand{});
        return outcome;
    }
    if (auto command = buildCommand(parsed, outcome.error)) {
        outcome.invocation = invocation(std::move(*command));
    }
    return outcome;
}

std::string usageText() {
    const auto n = [](uint32_t value) { return std::to_string(value); };
    // The global memory's last word as the record command writes it (0x1FE).
    const auto hex3 = [](uint32_t value) { return "0x" + hex4(value).substr(3); };
    return R"(Usage: pyl71 [OPTIONS] COMMAND [ARGUMENTS]

Reads and writes the HZP71 chip on a PYL-71USB-QRS board.

Commands:
  list [--count]            the number of boards, and for each its identity
                            (0 to 3, or "busy" when another program holds it),
                            port, USB path and serial number
  list --count              only the number of boards (5 means five or more)
  read ADDR [WORDS]         one word, printed alone as 0x1234, or WORDS words
                            (at most )" +
           n(maxWordsPerRequest) + R"() from ADDR as hex lines
  write ADDR WORD...        the words at ADDR, ADDR+2, ...; with --verify they
                            are read back, and a difference is an error
  regs [NAME...]            the registers (all, or those named) with their
                            values and bit fields decoded; --names prints
                            every register and REG.FIELD name, no board
  read REG | REG.FIELD      a register by name (SCR, MFR: 64-bit registers
                            whole, 0x and 16 digits) or one of its fields
  write REG VALUE | REG.FIELD=VALUE
                            a register by name, or one field of it (read,
                            changed, written back); read-only registers, and
                            BCR outside GMM, are refused (exit 2) unless --force
  save -o FILE [--areas gm,mail,hpb,regs]
                            the chip image 0x000-0x7FF (or those areas) into
                            FILE.hex (Intel HEX), FILE.srec/.s19 (S-record)
                            or FILE.bin (raw), bytes at their addresses
  restore FILE [--dry-run]  writes an image back: memory, then registers under
                            their rules (read-only ones compared, BCR with GMM
                            set around it), SCR last; reports what differs
                            afterwards (exit 1); --dry-run only prints the plan
  diff A [B]                image file A against file B, or against the board:
                            memory ranges and registers by field; exit 0 equal,
                            1 different, 2 trouble
  dump [--all]              the global memory ()" +
           n(globalMemoryBytes) + R"( bytes), or with --all the
                            chip's first )" +
           n(chipImageBytes) + R"( bytes, as a hex dump; a line
                            that repeats the one before is folded into "*"
                            (-v or --all shows every line)
  dump ADDR [COUNT]         COUNT bytes from ADDR (to the chip's end when
                            COUNT is not given)
  protect read BLOCK        the )" +
           n(PYL71_PROTECT_BLOCK_BYTES) + R"( bytes of protection block 0 to )" +
           n(protectBlocks - 1) + R"(, printed as
                            eight 0x values that protect write takes back
  protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7
                            writes the 8 bytes of a protection block
  protect dump              all )" +
           n(protectBlocks) + R"( protection blocks, one line each
  watch [--interval N]      lets the board push snapshots every N of its units
                            ()" +
           n(minInterval) + " to " + n(maxInterval) + R"(, default 100) and prints each global
                            memory byte that changes, until Ctrl-C; the
                            transfer is stopped on exit. --words FIRST-LAST
                            watches those words only; --timestamp a|d|z
                            starts each line with its time (absolute, since
                            the line before, since the start); several
                            boards (--board 0,1) name their board each line
  record -o FILE [--interval N] [--duration S] [--words FIRST-LAST]
         [--format vcd|csv]
                            records the pushed snapshots (global memory words
                            FIRST to LAST, default 0x000-)" +
           hex3(globalMemoryBytes - 2) + R"(, and the MFR
                            register) until Ctrl-C or S seconds have passed:
                            FILE.vcd a Value Change Dump (GTKWave, PulseView),
                            FILE.csv one row per change (time_us,address,old,new);
                            -o - writes to standard output in the --format
  exporter [--listen HOST:PORT] [--board N | --port PATH]... [--interval MS]
           [--word NAME=ADDR]... [--reg NAME]...
                            serves the boards' figures for Prometheus at
                            /metrics until SIGTERM (pyl71 exporter --help)
  help, --help, -h          this text
  --version                 the version of the tool and of the library

Options:
  --board N, -b N           the board to use, counting from 0 (default 0);
                            watch takes several: --board 0,1 or --board 0 -b 1
  --serial SERIAL           the board with this USB serial number (list shows it)
  --usb-path PATH           the board at this USB path, e.g. 1-3 (list shows it)
  --port NAME               the board on the tty NAME (e.g. a socat pty), or on
                            the network port socket://HOST:PORT (raw TCP) or
                            rfc2217://HOST:PORT (Telnet, RFC 2217); the
                            library finds it through PYL71_PORTS
  --timeout MS              the response time-out in ms (library default 1000).
                            After a time-out the library recovers the board:
                            it writes 0x0000 to SCR (0x0366), which stops the
                            network, in up to three tries of 2 s each (three
                            more when a transfer runs), so one command can
                            take about 6 s longer and the message says so
  --trace FILE              the library's frame trace of this command into FILE
                            (- for standard error)
  --force                   write REG: past the write rules of the register
  --json                    list, read, regs, dump, diff, protect read: one JSON document;
                            watch: one JSON object a line for each change
  --                        what follows is no option

Numbers are decimal, or hex with a 0x prefix; values are printed with 0x so
that they can be given back. Addresses are byte addresses; words live at even
addresses from 0x0000 to )" +
           hex4(highestWordAddress) + R"(, the low byte at the even address.

Register and field names are case-insensitive; ADDR may be a register name.

Exit status: 0 done, 1 the board or the library reported an error (the
message names the last-error value and its meaning) or the output could not
be written, 2 wrong command line (and addresses that the board would refuse,
such as 0x0800 to 0x0F00 that have no memory, or a write to 0x0F02), or a
write the register rules refuse. A reader of the output that goes away
(pyl71 watch | head) ends a command quietly: the transfer is stopped and the
board closed.
)";
}

}  // namespace pyl71cli

namespace pyl71cli {

std::string versionText() { return "pyl71 " PYL71_VERSION "\n"; }

}  // namespace pyl71cli
