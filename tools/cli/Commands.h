// Runs one command against the board through the device access library.
#ifndef PYL71_TOOLS_COMMANDS_H
#define PYL71_TOOLS_COMMANDS_H

#include "CommandLine.h"
#include "Report.h"

namespace pyl71cli {

// Prints results through `report` (errors as one line each) and returns the
// exit status.
int runCommand(const Invocation& invocation, Report& report);

}  // namespace pyl71cli

#endif
