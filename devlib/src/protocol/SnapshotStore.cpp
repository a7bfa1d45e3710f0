/*
 * Keeps two snapshot buffers so readers can copy the newest one without a lock. Store() writes
 * into the buffer that is not the newest, making its sequence count odd until the words and valid
 * flag are out, and only then points latest_ at it. Read() keeps a copy only when that count was
 * even and unchanged across the copy, and otherwise tries again.
 */
#include "SnapshotStore.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace pyl71 {
inline namespace PYL71_NS {

void SnapshotStore::Store(const uint8_t* payload, size_t length) {
    length = std::min(length, kBytes);
    // With latest_ at 0 the store goes to buffer 1, and the other way round.
    const unsigned target = latest_.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    auto& seq = sequence_[target];
    const uint32_t start = seq.load(std::memory_order_relaxed);
    seq.store(start + 1, std::memory_order_relaxed);
    // Release on every word: a reader that sees any new word also sees the odd count.
    auto& words = words_[target];
    for (size_t i = 0; i * 8 < length; ++i) {
        uint64_t word = 0;
        // The last word may be partial: for length 13, i=1 copies 5 bytes and the other 3 stay
        // zero.
        std::memcpy(&word, payload + i * 8, std::min<size_t>(8, length - i * 8));
        words[i].store(word, std::memory_order_release);
    }
    valid_[target].store(1, std::memory_order_release);
    seq.store(start + 2, std::memory_order_release);
    latest_.store(static_cast<uint8_t>(target), std::memory_order_release);
}

void SnapshotStore::ClearValid() {
    valid_[0].store(0, std::memory_order_release);
    valid_[1].store(0, std::memory_order_release);
}

bool SnapshotStore::Read(size_t offset, size_t count, uint8_t* out) const {
    if (offset + count > kBytes) return false;
    const size_t firstWord = offset / 8;
    // Rounds up to whole words: offset 5 and count 6 read words 0 and 1.
    const size_t lastWord = (offset + count + 7) / 8;
    uint64_t copy[kWords];
    for (unsigned attempt = 0;; ++attempt) {
        const unsigned index = latest_.load(std::memory_order_acquire);
        const auto& seq = sequence_[index];
        const uint32_t before = seq.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            const bool valid = valid_[index].load(std::memory_order_acquire) != 0;
            if (valid) {
                for (size_t i = firstWord; i < lastWord; ++i)
                    copy[i] = words_[index][i].load(std::memory_order_acquire);
            }
            if (seq.load(std::memory_order_acquire) == before) {
                if (!valid) return false;
                std::memcpy(out, reinterpret_cast<const uint8_t*>(copy) + offset, count);
                return true;
            }
        }
        // The writer is on this buffer: it finishes within one copy time.
        if (attempt > 64) std::this_thread::yield();
    }
}

}  // namespace PYL71_NS
}  // namespace pyl71
