// Every command of pyl71 in one table: its name and form, the options it
// takes, its text in the help, its item in the manual page, how the shell
// completes its operands, and the function that builds it from the command
// line. The parser, the program's help, each command's --help, the exporter's
// options and the bash completion are all made from it. A new command is one
// entry here plus its builder (CommandLine.cpp) and its handler (Commands.cpp).
#ifndef PYL71_TOOLS_COMMAND_TABLE_H
#define PYL71_TOOLS_COMMAND_TABLE_H

#include "CommandLine.h"
#include "Options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

// A command line after its options were scanned and their values checked.
struct CommandArgs {
    std::vector<std::string> operands;  // the command's name first
    ScannedArgs scanned;
    BoardChoice boards;
    std::optional<std::string> format;
    std::optional<Timestamps> timestamps;
    std::optional<uint32_t> interval;
    std::optional<std::string> output;
    std::optional<double> durationS;
    std::optional<std::pair<uint16_t, uint16_t>> words;
    std::optional<std::string> areas;
    bool has(Opt id) const { return scanned.has(id); }
};

// Which of a command's forms an entry is: any first operand, or only an
// address, or only a register name (write ADDR and write REG take different
// options).
enum class Form { any, address, registerName };

struct CommandSpec {
    std::string name;  // the first word
    std::string sub;   // the second word where the command has several (protect read)
    Form form = Form::any;
    std::string synopsis;      // its items in the manual page as man shows them, one a line
    std::string help;          // its lines in the program's help
    std::vector<Opt> options;  // beyond the options that every command takes
    bool severalBoards = false;
    bool ownOptions = false;           // the exporter: its options after its name
    std::string completeOperands;      // bash lines that complete its operands
    std::vector<std::string> example;  // a command line it takes (for the tests)
    std::optional<Command> (*build)(const CommandArgs& args, std::string& error) = nullptr;

    std::string fullName() const { return sub.empty() ? name : name + " " + sub; }
};

// The options of every command (the board, time-out, trace, help).
const std::vector<Opt>& everyCommandOptions();

const std::vector<CommandSpec>& commandTable();

// The entry that `operands` (the command's name first) ask for, or nullptr.
const CommandSpec* findCommand(const std::vector<std::string>& operands);

// Every option `entry` takes: its own and those of every command.
std::vector<Opt> optionsOf(const CommandSpec& entry);

// The options that the completion offers for a command, as typed.
std::vector<std::string> offeredOptions(const CommandSpec& entry);

// The first option in `args` that `entry` does not take: false with the one
// message for it.
bool refuseOptions(const CommandArgs& args, const CommandSpec& entry, std::string& error);

// pyl71 COMMAND --help / pyl71 help COMMAND ("" when no command has that
// name); usageText() (CommandLine.h) is the whole program's.
std::string commandHelp(std::string_view name);

// The bash completion of pyl71, made at build time.
std::string bashCompletion();

}  // namespace pyl71cli

#endif
