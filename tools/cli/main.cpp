// pyl71: the board from a shell or a script.
#include "CommandLine.h"
#include "Commands.h"
#include "Exporter.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    pyl71cli::prepareOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "exporter") {
        return pyl71cli::runExporter(std::span(args).subspan(1));
    }
    const auto outcome = pyl71cli::parseCommandLine(args);
    if (!outcome.invocation) {
        if (outcome.error == "unknown command \"exporter\"") {
            std::fputs(
                "pyl71: the exporter takes its options after its name: "
                "pyl71 exporter [OPTIONS] (see pyl71 exporter --help)\n",
                stderr);
            return pyl71cli::exitUsage;
        }
        std::fprintf(stderr, "pyl71: %s (see pyl71 --help)\n", outcome.error.c_str());
        return pyl71cli::exitUsage;
    }
    return pyl71cli::finishOutput(pyl71cli::runCommand(*outcome.invocation));
}
