// pyl71: the board from a shell or a script.
#include "CommandLine.h"
#include "Commands.h"
#include "Report.h"

#include <cstdio>
#include <string>
#include <vector>

// Parses the arguments after the program name; a parse error becomes a usage error, otherwise the
// command runs and report.finish gives the exit status.
int main(int argc, char** argv) {
    pyl71cli::Report report(stdout, stderr);
    report.prepare();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto outcome = pyl71cli::parseCommandLine(args);
    if (!outcome.invocation) {
        return report.usageError(outcome.error + " (see pyl71 --help)");
    }
    return report.finish(pyl71cli::runCommand(*outcome.invocation, report));
}
