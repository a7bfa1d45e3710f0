// Double-buffered snapshots pushed by the board during automatic transfer.
//
// The parsing thread (the receive thread, or a requester reading its own answer)
// stores each snapshot into the buffer that does not hold the newest one and then
// switches the latest index to it. Readers on other threads copy without a lock; a sequence count
// per buffer (odd while the buffer is being written) lets a reader detect that the writer came
// round to its buffer while it was copying, and try again. Every byte travels through atomic words,
// so the copy is free of data races.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

class SnapshotStore {
public:
    static constexpr size_t kBytes = PYL71_CHIP_BYTES;

    // The parsing thread only (one at a time).
    void Store(const uint8_t* payload, size_t length);
    void ClearValid();

    // Any thread. Copies `count` bytes from `offset` of the newest snapshot; false
    // (nothing copied) when that buffer holds no complete snapshot.
    bool Read(size_t offset, size_t count, uint8_t* out) const;

    uint8_t Latest() const { return latest_.load(std::memory_order_acquire); }
    // How many snapshots were stored so far (each store moves one sequence count on
    // by two).
    uint32_t Stored() const {
        return (sequence_[0].load(std::memory_order_acquire) +
                sequence_[1].load(std::memory_order_acquire)) /
               2;
    }
    bool Valid(unsigned buffer) const {
        return valid_[buffer].load(std::memory_order_acquire) != 0;
    }

private:
    static constexpr size_t kWords = kBytes / 8;
    std::array<std::array<std::atomic<uint64_t>, kWords>, 2> words_{};
    std::array<std::atomic<uint32_t>, 2> sequence_{};
    std::array<std::atomic<uint8_t>, 2> valid_{};
    std::atomic<uint8_t> latest_{0};
};

}  // namespace PYL71_NS
}  // namespace pyl71
