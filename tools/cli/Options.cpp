/*
 * Holds the option table, where each entry gives an option's identifier, long name, optional short
 * name, value placeholder, help text and bash completion snippet, and the functions built on it.
 * scanOptions splits an argument list into options and operands by looking each option up with
 * findOption. takeBoardOption, timeoutValue, numberIn and listenAddress then check and convert the
 * values one at a time. Every check that fails writes a ready-to-print message into the caller's
 * error string and returns false or nullopt.
 */
#include "Options.h"

#include "Boards.h"
#include "CommandLine.h"

#include <algorithm>
#include <limits>

namespace pyl71cli {

namespace {

// The values of the boards present now, as list shows them.
constexpr std::string_view completeListed = R"sh(local field=serial
[[ $prev == --usb-path ]] && field=usb
COMPREPLY=($(compgen -W "$("${words[0]}" list 2>/dev/null |
    sed -n "s/.*, $field \([^,]*\).*/\1/p")" -- "$cur")))sh";

// An empty value placeholder marks a flag; scanOptions rejects "=value" on it, while any other
// entry must get a value. A '\n' inside help text splits it across lines. A completion string is a
// bash fragment using $cur, $prev and ${words[@]}. completeListed serves both --serial and
// --usb-path: it reads the field after "serial" or "usb" from the tool's own list output, picking
// "usb" when $prev is --usb-path.
constexpr OptionSpec options[] = {
    {Opt::board, "--board", "-b", "N",
     "the board to use, counting from 0 (default 0);\n"
     "watch takes several: --board 0,1 or --board 0 -b 1",
     R"sh(# The boards present now, counted by the program being completed.
local count
count=$("${words[0]}" list --count 2>/dev/null) || count=0
[[ $count =~ ^[0-9]+$ ]] || count=0
((count > 0)) && COMPREPLY=($(compgen -W "$(seq 0 $((count - 1)))" -- "$cur")))sh",
     "1"},
    {Opt::serial, "--serial", "", "SERIAL", "the board with this USB serial number (list shows it)",
     completeListed, "A1"},
    {Opt::usbPath, "--usb-path", "", "PATH", "the board at this USB path, e.g. 1-3 (list shows it)",
     completeListed, "1-1"},
    {Opt::port, "--port", "", "NAME",
     "the board on the tty NAME (e.g. a socat pty), or on\n"
     "the network port socket://HOST:PORT (raw TCP) or\n"
     "rfc2217://HOST:PORT (Telnet, RFC 2217)",
     R"sh(# A network port by its scheme, the boards' udev names, or a tty.
local names
names="socket:// rfc2217:// $(compgen -G '/dev/pyl71/by-*/*' 2>/dev/null)"
COMPREPLY=($(compgen -W "$names" -- "$cur") $(compgen -f -- "${cur:-/dev/tty}"))
[[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null
__ltrim_colon_completions "$cur")sh",
     "/dev/ttyX"},
    {Opt::timeout, "--timeout", "", "MS",
     "the response time-out in ms (library default 1000).\n"
     "After a time-out the library recovers the board:\n"
     "it writes 0x0000 to SCR (0x0366), which stops the\n"
     "network, in up to three tries of 2 s each (three\n"
     "more when a transfer runs), so one command can\n"
     "take about 6 s longer and the message says so",
     "", "100"},
    {Opt::trace, "--trace", "", "FILE",
     "the library's frame trace of this command into FILE\n(- for standard error)", "_filedir",
     "-"},
    {Opt::force, "--force", "", "", "write: past the write rules of the registers", "", ""},
    {Opt::json, "--json", "", "",
     "list, read, regs, dump, diff, protect read: one JSON document;\n"
     "watch: one JSON object a line for each change",
     "", ""},
    {Opt::count, "--count", "", "", "list: only the number of boards", "", ""},
    {Opt::all, "--all", "", "", "dump: the chip's whole image, every line", "", ""},
    {Opt::everyLine, "-v", "", "", "dump: every line, none folded into \"*\"", "", ""},
    {Opt::verify, "--verify", "", "", "write ADDR: the words read back and compared", "", ""},
    {Opt::names, "--names", "", "", "regs: every register and REG.FIELD name, no board", "", ""},
    {Opt::dryRun, "--dry-run", "", "", "restore: only the plan, nothing written", "", ""},
    {Opt::interval, "--interval", "", "N",
     "watch, record: the board's interval in its units;\nexporter: one poll round every N ms", "",
     "100"},
    {Opt::words, "--words", "", "FIRST-LAST", "watch, record: those global memory words only", "",
     "0x100-0x13E"},
    {Opt::timestamp, "--timestamp", "-t", "a|d|z",
     "watch: each line's time (absolute, since the line\nbefore, since the start)",
     R"sh(COMPREPLY=($(compgen -W "a d z" -- "$cur")))sh", "a"},
    {Opt::output, "--output", "-o", "FILE",
     "record, save: the file to write (- for standard output)",
     R"sh(local command_word
for command_word in "${words[@]}"; do
    if [[ $command_word == save ]]; then
        _filedir '@(hex|srec|s19|bin)'
        return
    fi
done
_filedir '@(vcd|csv)')sh",
     "-"},
    {Opt::format, "--format", "", "FORMAT",
     "record: vcd or csv; save: hex, srec or bin\n(the format of -o -, standard output)",
     R"sh(local command_word
for command_word in "${words[@]}"; do
    if [[ $command_word == save ]]; then
        COMPREPLY=($(compgen -W "hex srec bin" -- "$cur"))
        return
    fi
done
COMPREPLY=($(compgen -W "vcd csv" -- "$cur")))sh",
     "csv"},
    {Opt::duration, "--duration", "", "S", "record: S seconds, then stop", "", "1"},
    {Opt::areas, "--areas", "", "LIST", "save: those areas only (gm, mail, hpb, regs, protect)",
     R"sh(COMPREPLY=($(compgen -W "gm mail hpb regs protect" -- "$cur")))sh", "gm"},
    {Opt::listen, "--listen", "", "HOST:PORT",
     "exporter, serve: where to listen (default\n"
     "127.0.0.1:9771 and 127.0.0.1:7171; port 0: any free one)",
     "", "127.0.0.1:0"},
    {Opt::allow, "--allow", "", "ADDR[/BITS]",
     "serve: admit only peers in this network (repeatable)", "", "127.0.0.1/32"},
    {Opt::maxClients, "--max-clients", "", "N", "serve: at most N clients at once (default 32)", "",
     "4"},
    {Opt::status, "--status", "", "S", "serve: a status line on standard error every S seconds", "",
     "10"},
    {Opt::word, "--word", "", "NAME=ADDR", "exporter: the word at ADDR as a gauge", "",
     "flags=0x20"},
    {Opt::reg, "--reg", "", "NAME", "exporter: a chip register by its name as a gauge",
     R"sh(COMPREPLY=($(compgen -W "$("${words[0]}" regs --names 2>/dev/null | grep -v '\.') IDR" -- "${cur^^}")))sh",
     "SCR"},
    {Opt::webConfig, "--web-config", "", "FILE",
     "exporter: TLS and basic auth from FILE (the YAML of\nPrometheus exporters' web "
     "configuration)",
     "_filedir '@(yml|yaml)'", "web.yml"},
    {Opt::version, "--version", "", "", "the version of the tool and of the library", "", ""},
    {Opt::help, "--help", "-h", "", "this text", "", ""},
};

}  // namespace

// The whole table, in declaration order.
std::span<const OptionSpec> optionTable() { return options; }

// id must have an entry in the table, since the result of find_if is dereferenced with no
// not-found case.
const OptionSpec& optionSpec(Opt id) {
    return *std::find_if(std::begin(options), std::end(options),
                         [id](const OptionSpec& entry) { return entry.id == id; });
}

// Matches the long name, or the short name where one exists, so "-b" and "--board" both give the
// board entry. The first match in table order is returned, and nullptr when nothing matches.
const OptionSpec* findOption(std::string_view name) {
    for (const auto& entry : options) {
        if (entry.name == name || (!entry.shortName.empty() && entry.shortName == name)) {
            return &entry;
        }
    }
    return nullptr;
}

// For example, the board entry gives "--board N, -b N", --force gives just "--force", and --output
// gives "--output FILE, -o FILE".
std::string optionLabel(const OptionSpec& entry) {
    const auto one = [&](std::string_view name) {
        return std::string(name) + (entry.value.empty() ? "" : " " + std::string(entry.value));
    };
    return one(entry.name) + (entry.shortName.empty() ? "" : ", " + one(entry.shortName));
}

// True if id was given at least once; repeated options each keep their own entry in options.
bool ScannedArgs::has(Opt id) const {
    return std::any_of(options.begin(), options.end(),
                       [id](const GivenOption& given) { return given.id == id; });
}

// An argument counts as an option only if it is at least two characters long, starts with '-' and
// its second character is not a digit, so "-", "-5" and "-0x10" are operands. The first "--" is
// dropped and turns every later argument, including another "--", into an operand. Only long forms
// split at '=': "--timeout=100" gives name "--timeout" and value "100", while "-b=1" is looked up
// whole and is unknown. A valued option without '=' takes the next argument whatever it looks
// like, so "-b -v" gives board value "-v". On the first error scanning stops, and scanned keeps
// what was added so far.
bool scanOptions(std::span<const std::string> args, ScannedArgs& scanned, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool looksLikeOption =
            arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
        if (optionsEnded || !looksLikeOption) {
            scanned.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            if (const auto equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        }
        const OptionSpec* entry = findOption(name);
        if (entry == nullptr) {
            error = "unknown option " + arg;
            return false;
        }
        if (entry->value.empty()) {
            if (value) {
                error = name + " takes no value";
                return false;
            }
        } else if (!value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        scanned.options.push_back({entry->id, name, std::move(value)});
    }
    return true;
}

// For example "--all" and "read" give "--all does not apply to read".
std::string notApplicable(std::string_view option, std::string_view command) {
    return std::string(option) + " does not apply to " + std::string(command);
}

// max is passed to parseNumber as the bound, and min is checked here afterwards. Either failure
// gives one message naming both bounds and the text as given.
std::optional<uint32_t> numberIn(std::string_view what, std::string_view text, uint32_t min,
                                 uint32_t max, std::string& error) {
    auto value = parseNumber(text, max);
    if (!value || *value < min) {
        error = std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                std::to_string(max) + " (decimal, or hex with 0x), not \"" + std::string(text) +
                "\"";
        return std::nullopt;
    }
    return value;
}

// taken tells the caller whether the option was a board-selection option; it ends false only for
// the default case, which leaves choice and error untouched. given.value is dereferenced for every
// handled case, which holds because each of these options has a value placeholder, so scanOptions
// always supplies one.
bool takeBoardOption(const GivenOption& given, BoardChoice& choice, bool& taken,
                     std::string& error) {
    taken = true;
    const std::string& name = given.spelled;
    switch (given.id) {
        case Opt::board: {
            // "--board 0,1" or a repeated --board: several boards.
            std::string_view rest = *given.value;
            // Each comma-separated piece is parsed up to INT32_MAX and added once. For example,
            // "0,1,0" gives boards 0 and 1 in that order, and a later "-b 1" adds nothing.
            // Repeated --board options append to the same list.
            do {
                const auto comma = rest.find(',');
                const auto text = rest.substr(0, comma);
                const auto board = parseNumber(text, std::numeric_limits<int32_t>::max());
                if (!board) {
                    error = name + " must be a board index, a number from 0 to " +
                            std::to_string(std::numeric_limits<int32_t>::max()) +
                            " (decimal, or hex with 0x), not \"" + std::string(text) + "\"";
                    return false;
                }
                const auto index = static_cast<int32_t>(*board);
                if (std::find(choice.boards.begin(), choice.boards.end(), index) ==
                    choice.boards.end()) {
                    choice.boards.push_back(index);
                }
                // With no comma left, rest becomes empty and the loop ends after this piece. A
                // comma followed by nothing, as in "0,", is an error.
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                if (comma != std::string_view::npos && rest.empty()) {
                    error = name + " takes N or N,M,...: nothing after the last ','";
                    return false;
                }
            } while (!rest.empty());
            return true;
        }
        // Ports accumulate, one per --port. --serial and --usb-path keep only the last value
        // given.
        case Opt::port:
            if (!validPortName(*given.value)) {
                error =
                    "--port takes the path of a tty (without ':'), socket://HOST:PORT or "
                    "rfc2217://HOST:PORT";
                return false;
            }
            choice.ports.push_back(*given.value);
            return true;
        case Opt::serial:
        case Opt::usbPath: {
            const bool serial = given.id == Opt::serial;
            // The empty check applies to a value given as "--serial=" or as an empty next
            // argument.
            if (given.value->empty()) {
                error = name + " takes what pyl71 list shows after \"" +
                        (serial ? "serial" : "usb") + "\"";
                return false;
            }
            (serial ? choice.serial : choice.usbPath) = *given.value;
            return true;
        }
        // Any option not listed above is left for the caller, and scanning counts as a success.
        default: taken = false; return true;
    }
}

// Accepts 1 to maxTimeoutMs milliseconds, so 0 is rejected with the shared numberIn message.
std::optional<int32_t> timeoutValue(const GivenOption& given, std::string& error) {
    const auto ms = numberIn(given.spelled, *given.value, 1, maxTimeoutMs, error);
    return ms ? std::optional<int32_t>(static_cast<int32_t>(*ms)) : std::nullopt;
}

std::optional<std::pair<std::string, uint16_t>> listenAddress(std::string_view text,
                                                              uint16_t defaultPort,
                                                              std::string& error) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "--listen takes HOST:PORT, e.g. 127.0.0.1:" + std::to_string(defaultPort) +
                ", not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    std::string host(text.substr(0, colon));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto port = parseNumber(text.substr(colon + 1), 65535);
    if (!port) {
        error = "--listen: the port must be a number from 0 to 65535 (0: any free one), not \"" +
                std::string(text.substr(colon + 1)) + "\"";
        return std::nullopt;
    }
    return std::make_pair(host, static_cast<uint16_t>(*port));
}

}  // namespace pyl71cli
