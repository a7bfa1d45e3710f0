// Runs one command against the board through the device access library.
#ifndef PYL71_TOOLS_COMMANDS_H
#define PYL71_TOOLS_COMMANDS_H

#include "CommandLine.h"

namespace pyl71cli {

// Before anything else: keeps a closed standard output or error from being
// taken by a board's port, and turns a closed pipe into a failed write.
void prepareOutput();

// Prints results on standard output and errors as one line on standard error;
// returns the exit status.
int runCommand(const Invocation& invocation);

// At the end: a write to standard output that failed turns `status` into 1
// with a message.
int finishOutput(int status);

}  // namespace pyl71cli

#endif
