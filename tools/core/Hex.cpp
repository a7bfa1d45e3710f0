/*
 * Converts between values and capital hex digits; appendHex pads with leading zeros to `digits`
 * digits, capped at 16.
 */
#include "Hex.h"

#include <algorithm>

namespace pyl71cli {

void appendHex(std::string& out, uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    int needed = 1;
    // needed counts significant digits: 0x1A3 needs 3, so digits 2 prints 1A3 and digits 4 prints
    // 01A3.
    while (needed < 16 && (value >> (4 * needed)) != 0) {
        ++needed;
    }
    for (int shift = 4 * (std::max(needed, std::min(digits, 16)) - 1); shift >= 0; shift -= 4) {
        out += hex[(value >> shift) & 0xF];
    }
}

std::string hexDigits(uint64_t value, int digits, bool prefix) {
    std::string out = prefix ? "0x" : "";
    appendHex(out, value, digits);
    return out;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace pyl71cli
