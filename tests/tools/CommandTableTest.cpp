// The command table against what is made of it: the parser, each command's
// help and the options the completion offers.
#include "CommandTable.h"
#include "ExporterCore.h"
#include "ServeCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

// The command line `example` with one option (and a value it takes) added.
std::vector<std::string> withOption(std::vector<std::string> example, std::string_view name,
                                    const OptionSpec& option) {
    example.emplace_back(name);
    if (!option.value.empty()) {
        example.emplace_back(option.sample);
    }
    return example;
}

// Taken: the command line is carried out, or refused for another reason than
// the option itself.
bool taken(bool parsed, const std::string& error) {
    return parsed || (error.find("does not apply") == std::string::npos &&
                      error.find("unknown option") == std::string::npos);
}

bool acceptedBy(const CommandSpec& entry, const std::vector<std::string>& args) {
    if (entry.ownOptions && entry.name == "serve") {
        const auto outcome = pyl71serve::parseServeArgs(std::span(args).subspan(1));
        return taken(outcome.options.has_value(), outcome.error);
    }
    if (entry.ownOptions) {
        const auto outcome = parseExporterArgs(std::span(args).subspan(1));
        return taken(outcome.options.has_value(), outcome.error);
    }
    const auto outcome = parseCommandLine(args);
    return taken(outcome.invocation.has_value(), outcome.error);
}

}  // namespace

TEST(CommandTable, EachExampleIsItsOwnEntry) {
    for (const auto& entry : commandTable()) {
        EXPECT_EQ(findCommand(entry.example), &entry) << entry.synopsis;
        if (!entry.ownOptions && entry.name != "help") {
            const auto outcome = parseCommandLine(entry.example);
            EXPECT_TRUE(outcome.invocation) << entry.synopsis << ": " << outcome.error;
        }
    }
}

// What the completion offers a command is what the command takes, form by
// form (write ADDR --verify, write REG --force), the exporter too.
TEST(CommandTable, EveryOfferedOptionIsTakenAndEveryTakenOneOffered) {
    for (const auto& entry : commandTable()) {
        if (entry.name == "help") {
            continue;  // help takes no options of its own: it prints
        }
        const auto offered = offeredOptions(entry);
        for (const auto& option : optionTable()) {
            for (const auto name : {option.name, option.shortName}) {
                if (name.empty()) {
                    continue;
                }
                const bool isOffered =
                    std::find(offered.begin(), offered.end(), name) != offered.end();
                EXPECT_EQ(acceptedBy(entry, withOption(entry.example, name, option)), isOffered)
                    << entry.synopsis << " with " << name << (isOffered ? " (offered)" : "");
            }
        }
    }
}

// pyl71 CMD --help and pyl71 help CMD: what that command does, by its name,
// with each option it takes.
TEST(CommandTable, EachCommandsHelpNamesItAndItsOptions) {
    for (const auto& entry : commandTable()) {
        for (const auto& args :
             std::vector<std::vector<std::string>>{{entry.name, "--help"}, {"help", entry.name}}) {
            const auto outcome = parseCommandLine(args);
            if (entry.ownOptions) {
                break;  // the exporter reads its own --help
            }
            ASSERT_TRUE(outcome.invocation) << args[0] << " " << args[1];
            const auto* help = std::get_if<HelpCommand>(&outcome.invocation->command);
            ASSERT_NE(help, nullptr) << args[0] << " " << args[1];
            EXPECT_EQ(help->command, entry.name);
        }
        const std::string text = !entry.ownOptions       ? commandHelp(entry.name)
                                 : entry.name == "serve" ? pyl71serve::serveUsage()
                                                         : exporterUsage();
        const std::string first = entry.synopsis.substr(0, entry.synopsis.find('\n'));
        EXPECT_NE(text.find("pyl71 " + std::string(entry.ownOptions ? "" : "[OPTIONS] ") +
                            (entry.ownOptions ? entry.name : first)),
                  std::string::npos)
            << text;
        for (const auto id : optionsOf(entry)) {
            EXPECT_NE(text.find(optionSpec(id).name), std::string::npos)
                << entry.synopsis << " " << optionSpec(id).name;
        }
    }
    EXPECT_EQ(commandHelp("frobnicate"), "");
}

// Every program refuses the board options' values alike, in the same words.
TEST(CommandTable, TheExporterAndTheCommandsShareTheBoardOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--board", "-1"},       {"--board", "0,"},
        {"--port", "host:2000"}, {"--port", "socket://lab-pc"},
        {"--serial", ""},        {"--usb-path", ""},
        {"--timeout", "0"},      {"--bogus"},
    };
    for (const auto& options : cases) {
        std::vector<std::string> cli = options;
        cli.emplace_back("list");
        const auto command = parseCommandLine(cli);
        const auto exporter = parseExporterArgs(options);
        const auto server = pyl71serve::parseServeArgs(options);
        ASSERT_FALSE(command.invocation) << options[0];
        ASSERT_FALSE(exporter.options) << options[0];
        ASSERT_FALSE(server.options) << options[0];
        EXPECT_EQ(command.error, exporter.error);
        EXPECT_EQ(command.error, server.error);
    }
    const auto taken = parseExporterArgs(std::vector<std::string>{
        "--board",
        "0,1",
        "--serial",
        "A1",
        "--usb-path",
        "1-2",
        "--port",
        "socket://lab:4000",
        "--",
    });
    ASSERT_TRUE(taken.options) << taken.error;
    ASSERT_EQ(taken.options->targets.size(), 5u);
    EXPECT_EQ(taken.options->targets[1].board, 1);
    EXPECT_EQ(taken.options->targets[2].serial, "A1");
    EXPECT_EQ(taken.options->targets[3].usbPath, "1-2");
    EXPECT_EQ(taken.options->targets[4].port, "socket://lab:4000");
}
