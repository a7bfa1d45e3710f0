#pragma once
// An in-memory board behind the editors' board calls. Like the wrapper, it
// answers byte reads from a copy of the chip that only a read of address 0
// refreshes, so a missing refresh shows up as a stale value.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BufferEngine.h"

class MemoryBoard : public buffers::BufferBoard {
 public:
  std::array<uint8_t, 2048> chip{};
  std::array<uint8_t, 2048> copy{};
  std::vector<std::pair<int, uint8_t>> writes;
  int wordRefreshes = 0;
  int byteRefreshes = 0;

  uint8_t Read_Byte(int address) override {
    if (address < 2) {
      copy = chip;
      ++byteRefreshes;
    }
    return copy.at(static_cast<size_t>(address));
  }
  void Write_Byte(int address, uint8_t value) override {
    chip.at(static_cast<size_t>(address)) = value;
    writes.emplace_back(address, value);
  }
  std::string Read_WordHex(int address) override {
    if (address == 0) {
      copy = chip;
      ++wordRefreshes;
    }
    const int w = copy.at(static_cast<size_t>(address)) | copy.at(static_cast<size_t>(address) + 1) << 8;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[w >> 12 & 15], kDigits[w >> 8 & 15], kDigits[w >> 4 & 15], kDigits[w & 15]};
  }
};
