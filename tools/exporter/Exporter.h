// pyl71 exporter: the boards' figures for Prometheus over HTTP.
#ifndef PYL71_TOOLS_EXPORTER_H
#define PYL71_TOOLS_EXPORTER_H

#include "Report.h"

#include <span>
#include <string>

namespace pyl71cli {

// `args` are the arguments after "exporter"; reports through `report` and
// returns the exit status.
int runExporter(std::span<const std::string> args, Report& report);

}  // namespace pyl71cli

#endif
