// Text that the tool prints. Plain functions, tested directly.
#ifndef PYL71_TOOLS_FORMAT_H
#define PYL71_TOOLS_FORMAT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pyl71cli {

// Lines of "AAAA: WWWW WWWW ..." with eight words a line, from `address` on.
std::string formatWords(uint16_t address, std::span<const uint16_t> words);

// Lines of "AAAA: BB BB ... BB  text" with sixteen bytes a line; bytes outside
// printable ASCII show as '.'.
std::string hexDump(uint16_t address, std::span<const uint8_t> bytes);

// "block N: BB BB BB BB BB BB BB BB"
std::string formatProtect(unsigned block, std::span<const uint8_t, 8> bytes);

// One line "AAAA: OO -> NN" for each byte that differs between the two images,
// which start at `address`.
std::string formatChanges(uint16_t address, std::span<const uint8_t> before, std::span<const uint8_t> after);

// "board N: identity I", "board N: busy", or a line that tells why neither is known.
struct BoardState {
    enum Kind { known, busy, unreadable } kind = known;
    int32_t identity = 0;    // 0 to 3 when kind is identity
    int32_t lastError = 0;   // when kind is unreadable
};
std::string formatBoardLine(int32_t index, const BoardState& state);

// "pyl71: WHAT: last error N (MEANING)"
std::string deviceErrorLine(std::string_view what, int32_t lastError);

// "0x0010", the form in which addresses appear in messages.
std::string hexAddress(uint32_t address);

}  // namespace pyl71cli

#endif
