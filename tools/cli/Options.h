// The option grammar of every program of the tool (pyl71's commands and its
// exporter): which options there are, how they are written, and the checks of
// the options that choose a board, so that each program accepts and refuses
// them alike and says so in the same words.
#ifndef PYL71_TOOLS_OPTIONS_H
#define PYL71_TOOLS_OPTIONS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pyl71cli {

enum class Opt {
    help,
    version,
    board,
    port,
    serial,
    usbPath,
    timeout,
    trace,
    json,
    count,
    all,
    everyLine,
    verify,
    force,
    names,
    dryRun,
    interval,
    words,
    timestamp,
    output,
    format,
    duration,
    areas,
    listen,
    word,
    reg,
    allow,
    maxClients,
    status,
    webConfig,
};

struct OptionSpec {
    Opt id;
    std::string_view name;       // "--board"
    std::string_view shortName;  // "-b", or "" when it has none
    std::string_view value;      // what its value is called ("N"); "" for a switch
    std::string_view help;       // its lines in the help, after the column of names
    std::string_view complete;   // bash lines that complete its value ("" for none)
    std::string_view sample;     // a value it takes, for the tests that walk the table
};

// Every option of every program, in the order the help lists them.
std::span<const OptionSpec> optionTable();
const OptionSpec& optionSpec(Opt id);
// By its long or short name; nullptr for none.
const OptionSpec* findOption(std::string_view name);

// "--board N, -b N": the option as the help lists it.
std::string optionLabel(const OptionSpec& entry);

// One option as it was given.
struct GivenOption {
    Opt id;
    std::string spelled;               // as typed, without any "=VALUE"
    std::optional<std::string> value;  // for an option that takes one
};

struct ScannedArgs {
    std::vector<std::string> operands;
    std::vector<GivenOption> options;  // in the order given
    bool has(Opt id) const;
};

// Options may stand anywhere among the operands; "--" ends them; an operand
// that looks like a negative number ("-2") stays an operand, so that the
// message names what is wrong with it. False with `error` for an unknown
// option, a missing value or a value given to a switch.
bool scanOptions(std::span<const std::string> args, ScannedArgs& scanned, std::string& error);

// "X does not apply to COMMAND": the one refusal of an option that a command
// does not take.
std::string notApplicable(std::string_view option, std::string_view command);

// The board or boards a command line names: --board N[,M...] (repeatable),
// --port NAME (repeatable), --serial SERIAL, --usb-path PATH.
struct BoardChoice {
    std::vector<int32_t> boards;  // without repeats, in the order given
    std::vector<std::string> ports;
    std::optional<std::string> serial;
    std::optional<std::string> usbPath;
    size_t named() const {
        return boards.size() + ports.size() + (serial ? 1 : 0) + (usbPath ? 1 : 0);
    }
};

// Takes `given` into `choice` when it is one of the board options (true), after
// checking its value (false with `error`); leaves other options alone.
bool takeBoardOption(const GivenOption& given, BoardChoice& choice, bool& taken,
                     std::string& error);

// --timeout MS: the response time-out, from 1 to maxTimeoutMs.
std::optional<int32_t> timeoutValue(const GivenOption& given, std::string& error);

// --listen HOST:PORT (an IPv6 host in brackets, port 0 for any free one) as host
// and port; nullopt with `error` set when the text is not that. `defaultPort` is
// only named in the message.
std::optional<std::pair<std::string, uint16_t>> listenAddress(std::string_view text,
                                                              uint16_t defaultPort,
                                                              std::string& error);

// A number from `min` to `max` (decimal, or hex with 0x) named `what` in the
// message: nullopt with `error` when `text` is none.
std::optional<uint32_t> numberIn(std::string_view what, std::string_view text, uint32_t min,
                                 uint32_t max, std::string& error);

}  // namespace pyl71cli

#endif
