/*
 * Turns the words of a command line into an Invocation, which holds an optional board and one
 * Command, or into an error message. splitOptions runs first and pulls the options out from
 * anywhere in the list, leaving the command and its operands. buildCommand then checks that the
 * command takes the options that were given and checks how many operands it has. It also converts
 * each number through parseNumber, which applies one range rule for decimal and 0x-prefixed hex.
 * Each step stops at its first problem and writes it into the shared error string.
 */
#include "CommandLine.h"

#include <charconv>
#include <limits>

namespace pyl71cli {

// Switches to base 16 only when something follows "0x", so a bare "0x" is parsed in decimal and
// fails on the 'x'. Returns the value when the whole text is a number from 0 to max, for example
// "0x1F" with max 0xFF gives 31.
std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Signs are refused even after a hex prefix, so "0x-1" and "+5" both fail instead of depending
    // on how from_chars treats them.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    // A 64-bit result lets any 32-bit max be compared directly; text too long even for 64 bits
    // makes from_chars report an error.
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

namespace {

// Collects what splitOptions found so that buildCommand can judge it against the command; board
// stays empty unless --board or -b was given.
struct Parsed {
    std::vector<std::string> operands;
    std::optional<int32_t> board;
    std::optional<uint32_t> interval;
    bool all = false;
    bool countOnly = false;
    bool help = false;
};

std::string describeRange(uint32_t max)
{
    return "a number from 0 to " + std::to_string(max) + " (decimal, or hex with 0x)";
}

// Fills `error` and returns nullopt when `text` is no number up to `max`.
std::optional<uint32_t> number(std::string_view what, std::string_view text, uint32_t max, std::string& error)
{
    auto value = parseNumber(text, max);
    if (!value) {
        error = std::string(what) + " must be " + describeRange(max) + ", not \"" + std::string(text) + "\"";
    }
    return value;
}

// ADDR must fit in 16 bits and be even, so "0x11" (17) is refused with its own message after
// passing the range check.
std::optional<uint16_t> wordAddress(std::string_view text, std::string& error)
{
    auto address = number("ADDR", text, 0xFFFF, error);
    if (!address) {
        return std::nullopt;
    }
    if (*address & 1) {
        error = "ADDR must be even: words live at even addresses";
        return std::nullopt;
    }
    return static_cast<uint16_t>(*address);
}

// Options may stand anywhere; what is left are the command and its operands.
bool splitOptions(std::span<const std::string> args, Parsed& parsed, std::string& error)
{
    // The index can also move forward inside takeValue when an option takes the following argument
    // as its value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg;
        std::optional<std::string> value;
        // Only long options are split at '='; "-b=3" keeps its whole text as its name and ends as
        // an unknown option.
        if (arg.starts_with("--")) {
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        }
        // An inline "=value" is used first; otherwise the next argument is consumed, even one that
        // starts with '-', so "--board --all" fails as a bad number.
        const auto takeValue = [&]() -> std::optional<std::string> {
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
        } else if (name == "--board" || name == "-b") {
            const auto text = takeValue();
            if (!text) {
                return false;
            }
            // The bound of the int32 maximum keeps the cast to int32_t from changing the value.
            const auto board = number("--board", *text, std::numeric_limits<int32_t>::max(), error);
            if (!board) {
                return false;
            }
            parsed.board = static_cast<int32_t>(*board);
        } else if (name == "--interval") {
            const auto text = takeValue();
            if (!text) {
                return false;
            }
            parsed.interval = number("--interval", *text, 0xFFFF, error);
            if (!parsed.interval) {
                return false;
            }
            // The range check runs after parsing, so "--interval 5" gets the interval message,
            // while "--interval x" gets the number message.
            if (*parsed.interval < minInterval || *parsed.interval > maxInterval) {
                error = "--interval must be from " + std::to_string(minInterval) + " to " +
                        std::to_string(maxInterval);
                return false;
            }
        } else if (name == "--all") {
            parsed.all = true;
        } else if (name == "--count") {
            parsed.countOnly = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            parsed.operands.push_back(arg);
        }
        // Runs after the name is handled, so "--help=1" or "--all=yes" fail here; an unknown
        // "--x=1" has already failed above.
        if (value && name != "--board" && name != "--interval") {
            error = name + " takes no value";
            return false;
        }
    }
    return true;
}

// Options that the command does not take are mistakes, not silently ignored.
bool refuseOptions(const Parsed& parsed, const std::string& command, bool allowAll, bool allowCount,
                   bool allowInterval, std::string& error)
{
    // Reports only the first stray option, in the order --all, --count, --interval; --board is
    // taken by every command and is never refused.
    const char* stray = nullptr;
    if (parsed.all && !allowAll) {
        stray = "--all";
    } else if (parsed.countOnly && !allowCount) {
        stray = "--count";
    } else if (parsed.interval && !allowInterval) {
        stray = "--interval";
    }
    if (stray != nullptr) {
        error = std::string(stray) + " does not apply to " + command;
        return false;
    }
    return true;
}

std::optional<Command> buildCommand(const Parsed& parsed, std::string& error)
{
    const auto& ops = parsed.operands;
    if (ops.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string& name = ops[0];
    // The command name itself is not counted, so "read 0x10 4" has two operands.
    const size_t operandCount = ops.size() - 1;
    const auto wrongCount = [&](const char* form) {
        error = "usage: pyl71 " + std::string(form);
        return std::nullopt;
    };

    // help ignores every option and operand that comes with it.
    if (name == "help") {
        return HelpCommand{};
    }
    if (name == "list") {
        if (!refuseOptions(parsed, name, false, true, false, error)) {
            return std::nullopt;
        }
        if (operandCount != 0) {
            return wrongCount("list [--count]");
        }
        return ListCommand{parsed.countOnly};
    }
    if (name == "read") {
        if (!refuseOptions(parsed, name, false, false, false, error)) {
            return std::nullopt;
        }
        if (operandCount < 1 || operandCount > 2) {
            return wrongCount("read ADDR [WORDS]");
        }
        ReadCommand read;
        const auto address = wordAddress(ops[1], error);
        if (!address) {
            return std::nullopt;
        }
        read.address = *address;
        if (operandCount == 2) {
            // parseNumber's range starts at 0, so a count of zero words is refused separately.
            const auto words = number("WORDS", ops[2], maxWordsPerRequest, error);
            if (!words) {
                return std::nullopt;
            }
            if (*words == 0) {
                error = "WORDS must be at least 1";
                return std::nullopt;
            }
            read.words = static_cast<uint16_t>(*words);
        }
        return read;
    }
    if (name == "write") {
        if (!refuseOptions(parsed, name, false, false, false, error)) {
            return std::nullopt;
        }
        // At least the address and one word, and at most maxWordsPerRequest words after the
        // address.
        if (operandCount < 2 || operandCount > maxWordsPerRequest + 1) {
            return wrongCount("write ADDR WORD... (1 to 1024 words)");
        }
        WriteCommand write;
        const auto address = wordAddress(ops[1], error);
        if (!address) {
            return std::nullopt;
        }
        write.address = *address;
        for (size_t i = 2; i < ops.size(); ++i) {
            const auto word = number("WORD", ops[i], 0xFFFF, error);
            if (!word) {
                return std::nullopt;
            }
            write.words.push_back(static_cast<uint16_t>(*word));
        }
        return write;
    }
    if (name == "dump") {
        if (!refuseOptions(parsed, name, true, false, false, error)) {
            return std::nullopt;
        }
        if (operandCount != 0) {
            return wrongCount("dump [--all]");
        }
        return DumpCommand{parsed.all};
    }
    if (name == "protect") {
        if (!refuseOptions(parsed, name, false, false, false, error)) {
            return std::nullopt;
        }
        // Requiring two operands guarantees that ops[2] exists before BLOCK is read; a bad block
        // is reported before a wrong byte count.
        if (operandCount < 2 || (ops[1] != "read" && ops[1] != "write")) {
            return wrongCount("protect read BLOCK | protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7");
        }
        const auto block = number("BLOCK", ops[2], protectBlocks - 1, error);
        if (!block) {
            return std::nullopt;
        }
        if (ops[1] == "read") {
            if (operandCount != 2) {
                return wrongCount("protect read BLOCK");
            }
            return ProtectReadCommand{static_cast<uint8_t>(*block)};
        }
        // The subcommand, the block and exactly eight byte values.
        if (operandCount != 2 + 8) {
            return wrongCount("protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7 (eight bytes)");
        }
        ProtectWriteCommand write;
        write.block = static_cast<uint8_t>(*block);
        for (size_t i = 0; i < 8; ++i) {
            const auto byte = number("each byte", ops[3 + i], 0xFF, error);
            if (!byte) {
                return std::nullopt;
            }
            write.bytes[i] = static_cast<uint8_t>(*byte);
        }
        return write;
    }
    if (name == "watch") {
        if (!refuseOptions(parsed, name, false, false, true, error)) {
            return std::nullopt;
        }
        if (operandCount != 0) {
            return wrongCount("watch [--interval N]");
        }
        WatchCommand watch;
        // Without --interval, WatchCommand keeps the interval it starts with.
        if (parsed.interval) {
            watch.interval = static_cast<uint16_t>(*parsed.interval);
        }
        return watch;
    }
    error = "unknown command \"" + name + "\"";
    return std::nullopt;
}

}  // namespace

// On return, either invocation is set or error is filled. A help option anywhere wins over the
// command, so "pyl71 bogus -h" prints help, but an option error found earlier still stops it.
ParseOutcome parseCommandLine(std::span<const std::string> args)
{
    ParseOutcome outcome;
    Parsed parsed;
    if (!splitOptions(args, parsed, outcome.error)) {
        return outcome;
    }
    if (parsed.help) {
        outcome.invocation = Invocation{parsed.board, HelpCommand{}};
        return outcome;
    }
    if (auto command = buildCommand(parsed, outcome.error)) {
        outcome.invocation = Invocation{parsed.board, std::move(*command)};
    }
    return outcome;
}

std::string usageText()
{
    return R"(Usage: pyl71 [--board N] COMMAND [ARGUMENTS]

Reads and writes the HZP71 chip on a PYL-71USB-QRS board.

Commands:
  list                      the number of boards, and each board's identity
                            (0 to 3) or "busy" when another program holds it
  list --count              only the number of boards (5 means five or more)
  read ADDR [WORDS]         WORDS words (default 1, at most 1024) from ADDR
  write ADDR WORD...        the words at ADDR, ADDR+2, ...
  dump [--all]              the global memory (512 bytes), or with --all the
                            chip's first 2048 bytes, as a hex dump
  protect read BLOCK        the 8 bytes of protection block 0 to 63
  protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7
                            writes the 8 bytes of a protection block
  watch [--interval N]      lets the board push snapshots every N of its units
                            (8 to 800, default 100) and prints each global
                            memory byte that changes, until Ctrl-C; the
                            transfer is stopped on exit
  help, --help, -h          this text

Options:
  --board N, -b N           the board to use, counting from 0 (default 0)

Numbers are decimal, or hex with a 0x prefix. Addresses are byte addresses;
words live at even addresses, the low byte at the even address.

Exit status: 0 done, 1 the board or the library reported an error (the
message names the last-error value and its meaning), 2 wrong command line.
)";
}

}  // namespace pyl71cli
