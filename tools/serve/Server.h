// pyl71 serve: one board for any number of programs, over TCP in the board's
// own frame protocol.
#ifndef PYL71_TOOLS_SERVE_SERVER_H
#define PYL71_TOOLS_SERVE_SERVER_H

#include "Report.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pyl71serve {

// Reports why the board (the library's `index`, or -1; `who` as messages name
// it; `path` its port when one was given) could not be opened; returns the exit status.
using OpenFailure =
    std::function<int(int32_t index, const std::string& who, const std::string& path)>;

// `args` are the arguments after "serve"; reports through `report` and returns
// the exit status (2 for bad options, 1 when the board cannot be opened).
int runServe(std::span<const std::string> args, pyl71cli::Report& report,
             const OpenFailure& openFailed);

}  // namespace pyl71serve

#endif
