#pragma once
// An in-memory board behind the buffer editors' board calls, with the wrapper's
// copy of the chip (WrapperCache.h).

#include <string>
#include <utility>
#include <vector>

#include "BufferEngine.h"
#include "WrapperCache.h"

class MemoryBoard : public buffers::BufferBoard, public pyl71test::WrapperCache {
public:
    std::vector<std::pair<int, uint8_t>> writes;

    uint8_t Read_Byte(int address) override { return ReadByte(static_cast<uint32_t>(address)); }
    void Write_Byte(int address, uint8_t value) override {
        WriteByte(static_cast<uint32_t>(address), value);
        writes.emplace_back(address, value);
    }
    std::string Read_WordHex(int address) override {
        const unsigned w = ReadWord(static_cast<uint32_t>(address));
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return {kDigits[w >> 12 & 15], kDigits[w >> 8 & 15], kDigits[w >> 4 & 15], kDigits[w & 15]};
    }
};
