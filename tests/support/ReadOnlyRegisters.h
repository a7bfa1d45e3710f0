// The chip's read-only registers, written out here rather than taken from the
// register table (registers/), so that a table that marks one wrongly is caught.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

namespace pyl71test {

inline const std::set<std::string_view> kReadOnlyRegisters{"FSR", "MSRR", "RFR",
                                                           "LFR", "MFR",  "DRFR"};

// Their bytes in the chip's image, first and last: RFR, LFR, MFR, DRFR; MSRR; FSR.
inline constexpr std::array<std::pair<uint16_t, uint16_t>, 3> kReadOnlyBytes{
    {{0x300, 0x31F}, {0x342, 0x343}, {0x354, 0x355}}};

// What a board holds after `image` was written over all of `before`: a chip
// keeps its read-only registers as they were.
template <size_t N>
std::array<uint8_t, N> afterWholeWrite(std::array<uint8_t, N> image,
                                       const std::array<uint8_t, N>& before) {
    for (const auto& [first, last] : kReadOnlyBytes) {
        for (size_t a = first; a <= last && a < N; ++a) image[a] = before[a];
    }
    return image;
}

}  // namespace pyl71test
