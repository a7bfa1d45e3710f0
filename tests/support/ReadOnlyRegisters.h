// The chip's read-only registers, written out here rather than taken from the
// register table (registers/), so that a table that marks one wrongly is caught.
#pragma once

#include <set>
#include <string_view>

namespace pyl71test {

inline const std::set<std::string_view> kReadOnlyRegisters{"FSR", "MSRR", "RFR",
                                                           "LFR", "MFR",  "DRFR"};

}  // namespace pyl71test
