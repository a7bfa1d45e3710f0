// The wrapper's rules over a chip image, for the fakes that stand in for the
// board: a word read of address 0, or a byte read of address 0 or 1, refills
// the copy of the chip's first 2048 bytes; every other read is answered from
// that copy, so a missing refresh shows up as a stale value. Writes go to the
// chip at once and leave the copy alone; a byte write reads the chip's word
// (not the copy), replaces one byte and writes the word back.
#pragma once

#include <array>
#include <cstdint>

namespace pyl71test {

struct WrapperCache {
    std::array<uint8_t, 2048> chip{};   // the board's memory
    std::array<uint8_t, 2048> cache{};  // the wrapper's copy
    int wordRefreshes = 0;              // refills by a word read of address 0
    int byteRefreshes = 0;              // refills by a byte read of address 0 or 1

    static bool InChip(uint32_t address) { return address + 1 < 2048; }

    uint16_t ReadWord(uint32_t address) {
        if (address == 0) {
            cache = chip;
            ++wordRefreshes;
        }
        return InChip(address) ? static_cast<uint16_t>(cache[address] | cache[address + 1] << 8)
                               : 0;
    }
    uint8_t ReadByte(uint32_t address) {
        if ((address & ~1u) == 0) {
            cache = chip;
            ++byteRefreshes;
        }
        return address < cache.size() ? cache[address] : 0;
    }
    void WriteWord(uint32_t address, uint16_t value) {
        if (!InChip(address)) return;
        chip[address] = static_cast<uint8_t>(value & 0xFF);
        chip[address + 1] = static_cast<uint8_t>(value >> 8);
    }
    void WriteByte(uint32_t address, uint8_t value) {
        const uint32_t even = address & ~1u;
        const uint16_t word = Word(even);
        WriteWord(even, (address & 1) != 0 ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                                           : static_cast<uint16_t>((word & 0xFF00) | value));
    }
    uint16_t Word(uint32_t address) const {
        return InChip(address) ? static_cast<uint16_t>(chip[address] | chip[address + 1] << 8) : 0;
    }
    void SetWord(uint32_t address, uint16_t value) { WriteWord(address, value); }
};

}  // namespace pyl71test
