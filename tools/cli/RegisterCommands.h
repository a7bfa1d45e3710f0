// pyl71 regs, read REG and write REG against an open board.
#ifndef PYL71_TOOLS_REGISTER_COMMANDS_H
#define PYL71_TOOLS_REGISTER_COMMANDS_H

#include "CommandLine.h"

#include <pyl71usbqrs.h>

#include <functional>
#include <string>

namespace pyl71cli {

// How a command reports: results on standard output, a failed board request
// (the message gets the library's last error; returns the exit status).
struct CommandOutput {
    std::function<void(const std::string&)> print;
    std::function<int(const std::string&)> deviceError;
};

// A register's value as the board holds it / written whole; false when the
// board request failed.
bool readRegisterValue(PylHandle handle, const Register& reg, uint64_t& value);
bool writeRegisterValue(PylHandle handle, const Register& reg, uint64_t value);

int runRegs(PylHandle handle, const RegsCommand& regs, bool json, const CommandOutput& out);
int runNamedRead(PylHandle handle, const NamedReadCommand& read, bool json,
                 const CommandOutput& out);
// A write the rules refuse prints why on standard error and sends nothing;
// exit status 2.
int runNamedWrite(PylHandle handle, const NamedWriteCommand& write, const CommandOutput& out);

}  // namespace pyl71cli

#endif
