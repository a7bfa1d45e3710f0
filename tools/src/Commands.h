// Runs one command against the board through the device access library.
#ifndef PYL71_TOOLS_COMMANDS_H
#define PYL71_TOOLS_COMMANDS_H

#include "CommandLine.h"

namespace pyl71cli {

// Prints results on standard output and errors as one line on standard error;
// returns the exit status.
int runCommand(const Invocation& invocation);

}  // namespace pyl71cli

#endif
