#include "FrameParser.h"

#include <algorithm>
#include <cstring>

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEnd = 0x03;

// The copy of a chunk into the ring, out of line: inlined with the ring's size as
// its bound, the compiler copies with a string instruction, whose stores the
// header and end-byte loads that follow at once cannot take over (a stall of
// about a fifth of the parse time of a chunk of word answers).
[[gnu::noinline]] void CopyIn(uint8_t* to, const uint8_t* from, size_t count) {
    std::memcpy(to, from, count);
}
}  // namespace

void FrameParser::Register(ResponseSlot* slot, void* destination, uint16_t capacity,
                           uint8_t command) {
    slot_ = slot;
    destination_ = destination;
    destinationCapacity_ = destination ? capacity : 0;
    destinationCommand_ = command;
}

void FrameParser::Withdraw() {
    slot_ = nullptr;
    destination_ = nullptr;
    destinationCapacity_ = 0;
}

void FrameParser::ResetAt(uint16_t position) {
    r_ = w_ = position & kRingMask;
    state_ = 0;
}

void FrameParser::Empty() {
    r_ = w_ = 0;
    state_ = 0;
    ++flushes_;
}

void FrameParser::CopyOut(uint32_t position, size_t count, uint8_t* out) const {
    position &= kRingMask;
    const size_t first = std::min<size_t>(count, kRingSize - position);
    std::memcpy(out, ring_ + position, first);
    std::memcpy(out + first, ring_, count - first);
}

void FrameParser::StoreSnapshot(uint32_t s) {
    CopyOut(s + 4u, kRevision.snapshotLength, scratch_);
    snapshots_.Store(scratch_, kRevision.snapshotLength);
}

[[gnu::always_inline]] inline int FrameParser::Classify(uint8_t code, uint32_t length, uint32_t s) {
    const uint16_t dataLength = static_cast<uint16_t>(length - 1);  // 0xFFFF for an empty payload
    const uint8_t status = At(s + 4u);  // the end byte when the payload is empty
    const uint32_t data = s + 5u;
    int frameClass = kNoFrame;
    // Asked only when a registration could take the frame (the check has no effects).
    const auto current = [&] {
        return current_ == nullptr || code == Command::kSnapshot || current_(currentContext_);
    };

    // Data go only into a destination registered for this very command and large
    // enough, so a stray frame can never write past the caller's storage.
    const auto destinationFor = [&](uint8_t command, uint16_t bytes) -> void* {
        if (destination_ == nullptr || command != destinationCommand_ || !current()) return nullptr;
        void* target = (destinationCommand_ == command && bytes <= destinationCapacity_)
                           ? destination_
                           : nullptr;
        destination_ = nullptr;
        destinationCapacity_ = 0;
        return target;
    };
    const auto refusalOrMalformed = [&] { return dataLength == 0 ? kResponse : kMalformed; };

    switch (code) {
        case Command::kReadWord:
            if (status == 1 && dataLength == 2) {
                if (void* target = destinationFor(code, 2)) {
                    const uint16_t word = static_cast<uint16_t>((At(data) << 8) | At(data + 1));
                    std::memcpy(target, &word, sizeof word);
                }
                frameClass = kResponse;
            } else {
                frameClass = status == 1 ? kMalformed : refusalOrMalformed();
            }
            break;
        case Command::kReadProtect:
            if (status == 1 && dataLength == 8) {
                if (void* target = destinationFor(code, 8))
                    CopyOut(data, 8, static_cast<uint8_t*>(target));
                frameClass = kResponse;
            } else {
                frameClass = status == 1 ? kMalformed : refusalOrMalformed();
            }
            break;
        case Command::kReadData:
            if (status == 1 && dataLength >= 1 && dataLength <= kMaxData) {
                if (void* target = destinationFor(code, dataLength))
                    CopyOut(data, dataLength, static_cast<uint8_t*>(target));
                frameClass = kResponse;
            } else {
                frameClass = status == 1 ? kMalformed : refusalOrMalformed();
            }
            break;
        case Command::kWriteWord:
        case Command::kWriteProtect:
        case Command::kWriteData: frameClass = refusalOrMalformed(); break;
        case Command::kStartAuto:
        case Command::kStopAuto:
            if (dataLength == 0) {
                snapshots_.ClearValid();
                frameClass = kResponse;
            } else {
                frameClass = kMalformed;
            }
            break;
        case Command::kSnapshot:
            if (length == kRevision.snapshotLength) {
                StoreSnapshot(s);
                frameClass = kSnapshotFrame;
            } else {
                frameClass = kMalformed;
            }
            break;
        default: frameClass = kNoFrame; break;
    }

    // Only an answer with the command code of the registered request is its answer:
    // any other was owed to an earlier request.
    if ((frameClass == kResponse || frameClass == kMalformed) && code != Command::kSnapshot &&
        slot_ != nullptr && code == destinationCommand_ && current()) {
        slot_->command = code;
        slot_->status = status;
        slot_->length = dataLength;
        slot_ = nullptr;
    }
    return frameClass;
}

void FrameParser::Report(uint8_t code, int frameClass, uint32_t length, uint32_t s) const {
    if (tap_) {
        const uint32_t start = (s + 4u) & kRingMask;
        const size_t first = std::min<size_t>(length, kRingSize - start);
        tap_(tapContext_, code, ring_ + start, first, ring_, length - first);
    }
    if (observer_) {
        uint32_t hash = 2166136261u;
        for (uint32_t i = 0; i < length; ++i) hash = (hash ^ At(s + 4u + i)) * 16777619u;
        observer_(observerContext_, code, frameClass, static_cast<uint16_t>(length), hash);
    }
}

[[gnu::always_inline]] inline int FrameParser::FindStart(uint16_t r, uint16_t w) const {
    if (r == w) return -1;
    if (ring_[r] == kStart) return r;  // the usual case: frames back to back
    const uint16_t end = r < w ? w : kRingSize;
    if (const void* p = std::memchr(ring_ + r, kStart, end - r))
        return static_cast<int>(static_cast<const uint8_t*>(p) - ring_);
    if (r < w) return -1;
    if (const void* p = std::memchr(ring_, kStart, w))
        return static_cast<int>(static_cast<const uint8_t*>(p) - ring_);
    return -1;
}

int FrameParser::Feed(const uint8_t* chunk, size_t count) {
    if (count > static_cast<size_t>(kRingSize - Used() - 1)) {
        Empty();
        return kNoFrame;
    }
    const size_t first = std::min<size_t>(count, kRingSize - w_);
    if (count) {
        CopyIn(ring_ + w_, chunk, first);
        if (count > first) CopyIn(ring_, chunk + first, count - first);
    }
    const uint16_t w = static_cast<uint16_t>((w_ + count) & kRingMask);
    w_ = w;

    // The positions and the state live in locals while the frames of the chunk are
    // parsed (the callbacks never look at them), and are stored once at the end.
    uint16_t r = r_;
    uint16_t s = s_;
    int state = state_;
    const bool hooks = tap_ != nullptr || observer_ != nullptr;
    int last = kNoFrame;
    bool firstPass = true;
    // One parse pass per turn: find the start byte, check the header as soon as it
    // is in, wait for the whole frame, check its end byte, classify it and step past
    // it. A start byte whose header is impossible, or whose frame does not end in the
    // end byte, was noise: only that byte is dropped and the hunt goes on after it, so
    // that the frames behind it are found whole.
    for (;;) {
        if (state == 0) {
            const int start = FindStart(r, w);
            if (start < 0) break;
            s = static_cast<uint16_t>(start);
            state = 3;
            ++starts_;
        }
        const uint32_t held = (w - s) & kRingMask;
        if (state == 3) {
            if (held <= 3) break;
            state = 4;
        }
        const uint32_t length = (static_cast<uint32_t>(At(s + 2u)) << 8) | At(s + 3u);
        const uint8_t code = At(s + 1u);
        if (!PlausibleHeader(code, length)) {
            r = static_cast<uint16_t>((s + 1u) & kRingMask);
            state = 0;
            ++refusedStarts_;
            continue;
        }
        if (held < length + 5) break;
        if (At(s + 4u + length) != kEnd) {
            r = static_cast<uint16_t>((s + 1u) & kRingMask);
            state = 0;
            ++refusedStarts_;
            continue;
        }
        const int frameClass = Classify(code, length, s);
        if (hooks) Report(code, frameClass, length, s);
        r = static_cast<uint16_t>((s + length + 5) & kRingMask);
        state = 0;

        last = frameClass;
        // Each frame is notified as soon as it is classified, in arrival order, so
        // that the counting of answers that the notification does is up to date
        // when the next frame of the same chunk is judged.
        if (frameClass == kSnapshotFrame && notify_) notify_(notifyContext_, Command::kSnapshot);
        if (frameClass == kResponse && notify_) notify_(notifyContext_, code);
        // After a snapshot or a dropped frame in the first pass the rest of the chunk
        // waits for the next chunk (the session parses on at once); after a response
        // everything held is parsed now.
        const bool goOn = (kRevision.notifyInOrder || !firstPass) ? ((w - r) & kRingMask) != 0
                                                                  : frameClass == kResponse;
        firstPass = false;
        if (!goOn) break;
    }
    r_ = r;
    s_ = s;
    state_ = state;
    return last;
}

bool FrameParser::PlausibleHeader(uint8_t code, uint32_t length) {
    switch (code) {
        case Command::kReadWord:
        case Command::kWriteWord:
        case Command::kReadProtect:
        case Command::kWriteProtect:
        case Command::kReadData:
        case Command::kWriteData:
        case Command::kStartAuto:
        case Command::kStopAuto: return length <= kMaxFrameLength;
        case Command::kSnapshot: return length == kRevision.snapshotLength;
        default: return false;
    }
}

int FrameParser::DropStalledStart() {
    if (!MidFrame()) return kNoFrame;
    r_ = static_cast<uint16_t>((s_ + 1) & kRingMask);
    state_ = 0;
    return Feed(nullptr, 0);
}

}  // namespace PYL71_NS
}  // namespace pyl71
