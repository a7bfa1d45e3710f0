// The builders of the command table's entries (CommandLine.cpp): each turns a
// scanned command line into its command, or says why it cannot.
#ifndef PYL71_TOOLS_COMMAND_BUILDERS_H
#define PYL71_TOOLS_COMMAND_BUILDERS_H

#include "CommandTable.h"

namespace pyl71cli::builders {

using Result = std::optional<Command>;
Result help(const CommandArgs& args, std::string& error);
Result list(const CommandArgs& args, std::string& error);
Result read(const CommandArgs& args, std::string& error);
Result write(const CommandArgs& args, std::string& error);
Result regs(const CommandArgs& args, std::string& error);
Result save(const CommandArgs& args, std::string& error);
Result restore(const CommandArgs& args, std::string& error);
Result diff(const CommandArgs& args, std::string& error);
Result dump(const CommandArgs& args, std::string& error);
Result protect(const CommandArgs& args, std::string& error);
Result watch(const CommandArgs& args, std::string& error);
Result record(const CommandArgs& args, std::string& error);
Result exporter(const CommandArgs& args, std::string& error);
Result serve(const CommandArgs& args, std::string& error);

}  // namespace pyl71cli::builders

#endif
