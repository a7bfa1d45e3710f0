// Hexadecimal digits as the tool prints and reads them: capitals, a fixed
// number of digits, with or without the 0x that makes a value the tool takes
// back.
#ifndef PYL71_TOOLS_HEX_H
#define PYL71_TOOLS_HEX_H

#include <cstdint>
#include <string>

namespace pyl71cli {

// `digits` hex digits of `value` (more when the value needs them).
void appendHex(std::string& out, uint64_t value, int digits);

// "00FF", or with `prefix` "0x00FF".
std::string hexDigits(uint64_t value, int digits, bool prefix = false);

// "0x00FF": a value in the form that the tool takes back.
inline std::string hex0x(uint64_t value, int digits = 4) { return hexDigits(value, digits, true); }

// The value of one hex digit (either case), or -1.
int hexDigitValue(char c);

}  // namespace pyl71cli

#endif
