// pyl71 regs, read REG and write REG against an open board.
#ifndef PYL71_TOOLS_REGISTER_COMMANDS_H
#define PYL71_TOOLS_REGISTER_COMMANDS_H

#include "CommandLine.h"
#include "Report.h"

#include <pyl71usbqrs.h>

#include <string>

namespace pyl71cli {

// A register's value as the board holds it / written whole; false when the
// board request failed.
bool readRegisterValue(PylHandle handle, const Register& reg, uint64_t& value);
bool writeRegisterValue(PylHandle handle, const Register& reg, uint64_t value);

int runRegs(PylHandle handle, const RegsCommand& regs, bool json, Report& out);
int runNamedRead(PylHandle handle, const NamedReadCommand& read, bool json, Report& out);
// A write the rules refuse is said on the error sink and nothing is sent;
// exit status 2.
int runNamedWrite(PylHandle handle, const NamedWriteCommand& write, Report& out);

}  // namespace pyl71cli

#endif
