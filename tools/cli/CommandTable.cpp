#include "CommandTable.h"

#include "CommandBuilders.h"
#include "Hex.h"

#include <algorithm>
#include <set>

namespace pyl71cli {

namespace {

std::string n(uint32_t value) { return std::to_string(value); }

std::vector<CommandSpec> makeTable() {
    using enum Opt;
    const std::string imageFiles = "_filedir '@(hex|srec|s19|bin)'";
    const std::string firstRegister = "((i + 1 == cword)) && _pyl71_registers";
    std::vector<CommandSpec> table;
    table.push_back({"list",
                     "",
                     Form::any,
                     "list [--count]",
                     R"(  list [--count]            the number of boards, and for each its identity
                            (0 to 3; "busy" when another program holds its
                            port, "unreachable" for a network port that cannot
                            be connected to, with the reason in --json),
                            port, USB path and serial number
  list --count              only the number of boards (5 means five or more)
)",
                     {count, json},
                     false,
                     false,
                     "",
                     {"list"},
                     builders::list});
    table.push_back(
        {"read",
         "",
         Form::address,
         "read ADDR [WORDS]",
         R"(  read ADDR [WORDS]         one word, printed alone as 0x1234, or WORDS words
                            (at most )" +
             n(maxWordsPerRequest) +
             R"() from ADDR as hex lines
)",
         {json},
         false,
         false,
         firstRegister,
         {"read", "0x10"},
         builders::read});
    table.push_back(
        {"write",
         "",
         Form::address,
         "write [--verify] [--force] ADDR WORD ...",
         R"(  write ADDR WORD...        the words at ADDR, ADDR+2, ...; with --verify they
                            are read back, and a difference is an error; the
                            registers they cover keep their write rules (as
                            write REG) unless --force
)",
         {verify, force},
         false,
         false,
         firstRegister,
         {"write", "0x10", "1"},
         builders::write});
    table.push_back({"regs",
                     "",
                     Form::any,
                     "regs [--names] [NAME ...]",
                     R"(  regs [NAME...]            the registers (all, or those named) with their
                            values and bit fields decoded; --names prints
                            every register and REG.FIELD name, no board
)",
                     {json, names},
                     false,
                     false,
                     "_pyl71_registers regs",
                     {"regs"},
                     builders::regs});
    table.push_back({"read",
                     "",
                     Form::registerName,
                     "read REG | REG.FIELD",
                     R"(  read REG | REG.FIELD      a register by name (SCR, MFR: 64-bit registers
                            whole, 0x and 16 digits) or one of its fields
)",
                     {json},
                     false,
                     false,
                     firstRegister,
                     {"read", "SCR"},
                     builders::read});
    table.push_back({"write",
                     "",
                     Form::registerName,
                     "write REG VALUE | REG.FIELD=VALUE",
                     R"(  write REG VALUE | REG.FIELD=VALUE
                            a register by name, or one field of it (read,
                            changed, written back); read-only registers, and
                            BCR outside GMM, are refused (exit 2) unless --force
)",
                     {force},
                     false,
                     false,
                     firstRegister,
                     {"write", "SCR", "1"},
                     builders::write});
    table.push_back({"save",
                     "",
                     Form::any,
                     "save -o FILE [--format FORMAT] [--areas LIST]",
                     R"(  save -o FILE [--areas gm,mail,hpb,regs,protect]
                            the chip image 0x000-0x7FF and the 64
                            protection blocks (or those areas) into
                            FILE.hex (Intel HEX), FILE.srec/.s19 (S-record)
                            or FILE.bin (raw: the image only), bytes at
                            their addresses;
                            -o - --format hex|srec|bin: to standard output
)",
                     {output, format, areas},
                     false,
                     false,
                     "",
                     {"save", "-o", "x.hex"},
                     builders::save});
    table.push_back(
        {"restore",
         "",
         Form::any,
         "restore FILE [--dry-run]",
         R"(  restore FILE [--dry-run]  writes an image back: memory, then registers under
                            their rules (read-only ones compared, BCR with GMM
                            set around it), SCR last; reports what differs
                            afterwards (exit 1); --dry-run only prints the plan
)",
         {dryRun},
         false,
         false,
         imageFiles,
         {"restore", "x.hex"},
         builders::restore});
    table.push_back(
        {"diff",
         "",
         Form::any,
         "diff A [B]",
         R"(  diff A [B]                image file A against file B, or against the board:
                            memory ranges and registers by field; exit 0 equal,
                            1 different, 2 trouble
)",
         {json},
         false,
         false,
         imageFiles,
         {"diff", "x.hex"},
         builders::diff});
    table.push_back({"dump",
                     "",
                     Form::any,
                     "dump [--all] [-v]\ndump ADDR [COUNT] [-v]",
                     R"(  dump [--all]              the global memory ()" + n(globalMemoryBytes) +
                         R"( bytes), or with --all the
                            chip's first )" +
                         n(chipImageBytes) +
                         R"( bytes, as a hex dump; a line
                            that repeats the one before is folded into "*"
                            (-v or --all shows every line)
  dump ADDR [COUNT]         COUNT bytes from ADDR (to the chip's end when
                            COUNT is not given)
)",
                     {all, everyLine, json},
                     false,
                     false,
                     "",
                     {"dump"},
                     builders::dump});
    table.push_back({"protect",
                     "read",
                     Form::any,
                     "protect read BLOCK",
                     R"(  protect read BLOCK        the )" + n(PYL71_PROTECT_BLOCK_BYTES) +
                         R"( bytes of protection block 0 to )" + n(protectBlocks - 1) +
                         R"(, printed as
                            eight 0x values that protect write takes back
)",
                     {json},
                     false,
                     false,
                     "",
                     {"protect", "read", "1"},
                     builders::protect});
    table.push_back({"protect",
                     "write",
                     Form::any,
                     "protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7",
                     R"(  protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7
                            writes the 8 bytes of a protection block
)",
                     {},
                     false,
                     false,
                     "",
                     {"protect", "write", "1", "0", "0", "0", "0", "0", "0", "0", "0"},
                     builders::protect});
    table.push_back({"protect",
                     "dump",
                     Form::any,
                     "protect dump",
                     R"(  protect dump              all )" + n(protectBlocks) +
                         R"( protection blocks, one line each
)",
                     {json},
                     false,
                     false,
                     "",
                     {"protect", "dump"},
                     builders::protect});
    table.push_back(
        {"watch",
         "",
         Form::any,
         "watch [--interval N] [--words FIRST-LAST] [--timestamp a|d|z]",
         R"(  watch [--interval N]      lets the board push snapshots every N of its units
                            ()" +
             n(minInterval) + " to " + n(maxInterval) + R"(, default 100) and prints each global
                            memory byte that changes, until Ctrl-C; the
                            transfer is stopped on exit. --words FIRST-LAST
                            watches those words only; --timestamp a|d|z
                            starts each line with its time (absolute, since
                            the line before, since the start); several
                            boards (--board 0,1) name their board each line
)",
         {interval, words, timestamp, json},
         true,
         false,
         "",
         {"watch"},
         builders::watch});
    table.push_back({"record",
                     "",
                     Form::any,
                     "record -o FILE [--interval N] [--duration S] [--words FIRST-LAST]",
                     R"(  record -o FILE [--interval N] [--duration S] [--words FIRST-LAST]
         [--format vcd|csv]
                            records the pushed snapshots (global memory words
                            FIRST to LAST, default 0x000-)" +
                         hex0x(globalMemoryBytes - 2, 3) + R"(, and the MFR
                            register) until Ctrl-C or S seconds have passed:
                            FILE.vcd a Value Change Dump (GTKWave, PulseView),
                            FILE.csv one row per change (time_us,address,old,new);
                            -o - writes to standard output in the --format
)",
                     {output, format, interval, duration, words},
                     false,
                     false,
                     "",
                     {"record", "-o", "x.vcd"},
                     builders::record});
    table.push_back(
        {"exporter",
         "",
         Form::any,
         "exporter [--listen HOST:PORT] [--board N | --port NAME | --serial SERIAL | --usb-path "
         "PATH] ... [--interval MS] [--timeout MS] [--word NAME=ADDR] ... [--reg NAME ...] "
         "[--web-config FILE]",
         R"(  exporter [--listen HOST:PORT] [--board N | --port PATH | --serial SERIAL |
           --usb-path PATH]... [--interval MS] [--word NAME=ADDR]... [--reg NAME]...
           [--web-config FILE]
                            serves the boards' figures for Prometheus at
                            /metrics until SIGTERM (pyl71 exporter --help)
)",
         {listen, board, port, serial, usbPath, interval, timeout, word, reg, webConfig, help},
         true,
         true,
         "",
         {"exporter"},
         builders::exporter});
    table.push_back(
        {"serve",
         "",
         Form::any,
         "serve [--listen HOST:PORT] [--board N | --port NAME | --serial SERIAL | --usb-path PATH] "
         "[--allow ADDR[/BITS]] ... [--max-clients N] [--timeout MS] [--status S] [--json]",
         R"(  serve [--listen HOST:PORT] [--board N | --port PATH | --serial SERIAL |
        --usb-path PATH] [--allow ADDR[/BITS]]... [--max-clients N] [--status S]
                            holds one board and serves it to many programs at
                            socket://HOST:PORT until SIGTERM (pyl71 serve --help)
)",
         {listen, board, port, serial, usbPath, timeout, allow, maxClients, status, json, help},
         false,
         true,
         "",
         {"serve"},
         builders::serve});
    table.push_back({"help",
                     "",
                     Form::any,
                     "help [COMMAND]",
                     R"(  help [COMMAND], --help, -h
                            this text, or what COMMAND does and takes
  --version                 the version of the tool and of the library
)",
                     {},
                     false,
                     false,
                     "",
                     {"help"},
                     builders::help});
    return table;
}

bool isRegisterOperand(std::string_view text) {
    return !text.empty() &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// Each option's name column and help, as the help lists them.
std::string optionLines(const std::vector<Opt>& ids) {
    std::string out;
    for (const auto id : ids) {
        const auto& entry = optionSpec(id);
        std::string label = "  " + optionLabel(entry);
        std::string_view help = entry.help;
        bool first = true;
        while (!help.empty() || first) {
            const auto newline = help.find('\n');
            const std::string line(help.substr(0, newline));
            help =
                newline == std::string_view::npos ? std::string_view() : help.substr(newline + 1);
            if (first && label.size() + 2 > 28) {
                out += label + "\n";
                label.clear();
            }
            label.resize(28, ' ');
            out += label + line + "\n";
            label.clear();
            first = false;
        }
    }
    return out;
}

}  // namespace

const std::vector<Opt>& everyCommandOptions() {
    static const std::vector<Opt> options = {Opt::board,   Opt::serial, Opt::usbPath, Opt::port,
                                             Opt::timeout, Opt::trace,  Opt::help,    Opt::version};
    return options;
}

const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table = makeTable();
    return table;
}

const CommandSpec* findCommand(const std::vector<std::string>& operands) {
    if (operands.empty()) {
        return nullptr;
    }
    const std::string first = operands.size() > 1 ? operands[1] : "";
    const CommandSpec* named = nullptr;
    for (const auto& entry : commandTable()) {
        if (entry.name != operands[0]) {
            continue;
        }
        named = named != nullptr ? named : &entry;
        if (!entry.sub.empty() && entry.sub != first) {
            continue;
        }
        if ((entry.form == Form::registerName && !isRegisterOperand(first)) ||
            (entry.form == Form::address && isRegisterOperand(first))) {
            continue;
        }
        return &entry;
    }
    return named;  // a command with a wrong second word: its builder says so
}

std::vector<Opt> optionsOf(const CommandSpec& entry) {
    std::vector<Opt> options = entry.options;
    if (!entry.ownOptions) {
        options.insert(options.end(), everyCommandOptions().begin(), everyCommandOptions().end());
    }
    return options;
}

std::vector<std::string> offeredOptions(const CommandSpec& entry) {
    std::vector<std::string> offered;
    for (const auto id : optionsOf(entry)) {
        const auto& option = optionSpec(id);
        offered.emplace_back(option.name);
        if (!option.shortName.empty()) {
            offered.emplace_back(option.shortName);
        }
    }
    return offered;
}

bool refuseOptions(const CommandArgs& args, const CommandSpec& entry, std::string& error) {
    const auto takes = optionsOf(entry);
    for (const auto& given : args.scanned.options) {
        if (std::find(takes.begin(), takes.end(), given.id) == takes.end()) {
            error = notApplicable(given.spelled, entry.fullName());
            return false;
        }
    }
    if (args.boards.boards.size() > 1 && !entry.severalBoards) {
        error = notApplicable("several boards", entry.fullName());
        return false;
    }
    return true;
}

std::string usageText() {
    std::string commands;
    for (const auto& entry : commandTable()) {
        commands += entry.help;
    }
    std::vector<Opt> options = everyCommandOptions();
    // --help and --version are told among the commands.
    options.resize(options.size() - 2);
    options.insert(options.end(), {Opt::force, Opt::json});
    return R"(Usage: pyl71 [OPTIONS] COMMAND [ARGUMENTS]

Reads and writes the HZP71 chip on a PYL-71USB-QRS board.

Commands:
)" + commands +
           R"(
Options:
)" + optionLines(options) +
           R"(  --                        what follows is no option

pyl71 COMMAND --help (or pyl71 help COMMAND) says what one command takes.

Numbers are decimal, or hex with a 0x prefix; values are printed with 0x so
that they can be given back. Addresses are byte addresses; words live at even
addresses from 0x0000 to )" +
           hex0x(highestWordAddress) + R"(, the low byte at the even address.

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

std::string commandHelp(std::string_view name) {
    std::string usage;
    std::string text;
    std::vector<Opt> own;
    bool found = false;
    bool ownOptions = false;
    for (const auto& entry : commandTable()) {
        if (entry.name != name) {
            continue;
        }
        found = true;
        ownOptions = entry.ownOptions;
        std::string_view forms = entry.synopsis;
        while (!forms.empty()) {
            const auto newline = forms.find('\n');
            usage += (usage.empty() ? "Usage: " : "       ") + std::string("pyl71 ") +
                     (entry.ownOptions ? "" : "[OPTIONS] ") +
                     std::string(forms.substr(0, newline)) + "\n";
            forms =
                newline == std::string_view::npos ? std::string_view() : forms.substr(newline + 1);
        }
        text += entry.help;
        for (const auto id : entry.options) {
            if (std::find(own.begin(), own.end(), id) == own.end()) {
                own.push_back(id);
            }
        }
    }
    if (!found) {
        return {};
    }
    std::string out = usage + "\n" + text;
    if (!own.empty()) {
        out += "\nOptions of " + std::string(name) + ":\n" + optionLines(own);
    }
    if (!ownOptions) {
        out += "\nOptions of every command:\n" + optionLines(everyCommandOptions());
    }
    return out +
           "\nExit status: 0 done, 1 the board or the library reported an error, 2 wrong "
           "command line\n(see pyl71 --help).\n";
}

std::string bashCompletion() {
    // Options that take a value, whose value the loops below step over.
    std::vector<std::string> valued;
    std::string valueCases;
    for (const auto& option : optionTable()) {
        if (option.value.empty()) {
            continue;
        }
        std::string names(option.name);
        valued.emplace_back(option.name);
        if (!option.shortName.empty()) {
            names += " | " + std::string(option.shortName);
            valued.emplace_back(option.shortName);
        }
        valueCases += "        " + names + ")\n";
        std::string_view lines = option.complete;
        while (!lines.empty()) {
            const auto newline = lines.find('\n');
            valueCases += "            " + std::string(lines.substr(0, newline)) + "\n";
            lines =
                newline == std::string_view::npos ? std::string_view() : lines.substr(newline + 1);
        }
        valueCases += "            return\n            ;;\n";
    }
    std::string skip;
    for (const auto& name : valued) {
        skip += (skip.empty() ? "" : " | ") + name;
    }

    std::set<std::string> names;
    for (const auto& entry : commandTable()) {
        names.insert(entry.name);
    }
    const std::vector<std::string> commandNames(names.begin(), names.end());

    // Each command: its options by form, and how its operands are completed.
    std::string commandCases;
    for (const auto& name : commandNames) {
        std::vector<const CommandSpec*> forms;
        for (const auto& entry : commandTable()) {
            if (entry.name == name) {
                forms.push_back(&entry);
            }
        }
        std::vector<std::string> subs;
        std::set<std::string> all;
        for (const auto* entry : forms) {
            if (!entry->sub.empty()) {
                subs.push_back(entry->sub);
            }
            for (auto& option : offeredOptions(*entry)) {
                all.insert(option);
            }
        }
        commandCases += "        " + name + ")\n";
        if (forms.size() == 1) {
            commandCases += "            options=\"" + join(offeredOptions(*forms[0])) + "\"\n";
        } else {
            std::string branches;
            for (const auto* entry : forms) {
                const std::string test = !entry->sub.empty() ? "$form == " + entry->sub
                                         : entry->form == Form::registerName
                                             ? "$form == [A-Za-z]*"
                                             : "-n $form && $form != [A-Za-z]*";
                branches += std::string(branches.empty() ? "            if" : "            elif") +
                            " [[ " + test + " ]]; then\n                options=\"" +
                            join(offeredOptions(*entry)) + "\"\n";
            }
            // Before the form is known: whatever one of its forms takes.
            commandCases += branches + "            else\n                options=\"" +
                            join({all.begin(), all.end()}) + "\"\n            fi\n";
        }
        std::string operands = forms[0]->completeOperands;
        if (!subs.empty()) {
            operands = "((i + 1 == cword)) && COMPREPLY=($(compgen -W \"" + join(subs) +
                       "\" -- \"$cur\"))";
        }
        if (name == "help") {
            operands = "COMPREPLY=($(compgen -W \"" + join(commandNames) + "\" -- \"$cur\"))";
        }
        if (!operands.empty()) {
            commandCases += "            [[ $cur == -* ]] || { " + operands + "; return; }\n";
        }
        commandCases += "            ;;\n";
    }
    // A loop that finds the first word after `from` that is no option nor an
    // option's value.
    const auto findWord = [&](const std::string& variable, const std::string& index,
                              const std::string& from) {
        return "    for ((" + index + " = " + from + "; " + index + " < cword; " + index +
               "++)); do\n        case ${words[" + index + "]} in\n            " + skip + ") ((" +
               index + "++)) ;;\n            -*) ;;\n            *)\n                " + variable +
               "=${words[" + index +
               "]}\n                break\n                ;;\n        esac\n    done\n";
    };
    std::vector<std::string> top;
    for (const auto id : everyCommandOptions()) {
        top.emplace_back(optionSpec(id).name);
    }
    top.emplace_back("--json");

    return R"(# bash completion for pyl71                                 -*- shell-script -*-
# Made from the tool's command table when the tool is built; do not edit.

_pyl71_registers()
{
    # Register and REG.FIELD names from the program's register description;
    # names are case-insensitive, so they are offered in capitals.
    local names
    names=$("${words[0]}" regs --names 2>/dev/null) || names=""
    [[ ${1-} == regs ]] && names=$(grep -v '\.' <<<"$names")
    COMPREPLY=($(compgen -W "$names" -- "${cur^^}"))
}

_pyl71()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    case $prev in
)" + valueCases +
           R"(    esac
    $split && return

    # The command, and its first operand, which chooses its form.
    local command="" form="" i j
)" + findWord("command", "i", "1") +
           findWord("form", "j", "i + 1") + R"(
    local options=")" +
           join(top) + R"("
    case $command in
        "")
            [[ $cur == -* ]] || { COMPREPLY=($(compgen -W ")" +
           join(commandNames) + R"(" -- "$cur")); return; }
            ;;
)" + commandCases +
           R"(    esac
    [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
} &&
    complete -F _pyl71 pyl71

# ex: filetype=sh
)";
}

}  // namespace pyl71cli
