// pyl71: the board from a shell or a script.
#include "CommandLine.h"
#include "Commands.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    pyl71cli::prepareOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto outcome = pyl71cli::parseCommandLine(args);
    if (!outcome.invocation) {
        std::fprintf(stderr, "pyl71: %s (see pyl71 --help)\n", outcome.error.c_str());
        return pyl71cli::exitUsage;
    }
    return pyl71cli::finishOutput(pyl71cli::runCommand(*outcome.invocation));
}
