/*
 * Parses the board's byte stream in a ring buffer. A frame is a start byte, a command code, a
 * two-byte big-endian length, that many payload bytes (status first) and an end byte. Feed appends
 * a chunk and runs ParseOne until a stop rule. ParseOne finds a start, waits for the header and
 * then the whole frame, and checks the end byte. Classify then copies read answers into the
 * destination that Register set up, stores snapshots, fills the registered slot once, and reports
 * codes through the notify callback. Withdraw drops the registration.
 */
#include "FrameParser.h"

#include <algorithm>
#include <cstring>

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEnd = 0x03;
}  // namespace

void FrameParser::Register(ResponseSlot* slot, void* destination, uint16_t capacity,
                           uint8_t command) {
    slot_ = slot;
    destination_ = destination;
    // A missing destination gets capacity 0, so the size check in Classify can never pass for it.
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

// The position is masked first; at kRingSize - 3 with count 8, three bytes come from the ring's
// end and five from its start.
void FrameParser::CopyOut(uint32_t position, size_t count, uint8_t* out) const {
    position &= kRingMask;
    const size_t first = std::min<size_t>(count, kRingSize - position);
    std::memcpy(out, ring_ + position, first);
    std::memcpy(out + first, ring_, count - first);
}

int FrameParser::Feed(const uint8_t* chunk, size_t count) {
    // One byte of the ring stays unused. A chunk that does not fit is lost, and every byte held
    // before it is discarded too.
    if (count > static_cast<size_t>(kRingSize - Used() - 1)) {
        Empty();
        return kNoFrame;
    }
    const size_t first = std::min<size_t>(count, kRingSize - w_);
    if (count) {
        std::memcpy(ring_ + w_, chunk, first);
        std::memcpy(ring_, chunk + first, count - first);
    }
    w_ = static_cast<uint16_t>((w_ + count) & kRingMask);

    // With notifyInOrder, parsing goes on while bytes are held. Otherwise the first pass goes on
    // only after a response, and later passes go on while bytes are held. An incomplete frame
    // always stops the loop.
    int last = kNoFrame;
    size_t pending = 0;
    bool firstPass = true;
    for (;;) {
        uint8_t code = 0;
        const int frameClass = ParseOne(code);
        if (frameClass < 0) break;
        last = frameClass;
        if (frameClass == kSnapshotFrame && notify_) notify_(notifyContext_, Command::kSnapshot);
        if (frameClass == kResponse) {
            if (kRevision.notifyInOrder) {
                if (notify_) notify_(notifyContext_, code);
            } else {
                pendingCodes_[pending++] = code;
            }
        }
        // After a snapshot or a dropped frame the rest of the chunk waits for the next
        // chunk; after a response everything held is parsed now.
        const bool goOn =
            (kRevision.notifyInOrder || !firstPass) ? Used() > 0 : frameClass == kResponse;
        firstPass = false;
        if (!goOn) break;
    }
    // Responses of one chunk are notified last first.
    while (pending > 0) {
        --pending;
        if (notify_) notify_(notifyContext_, pendingCodes_[pending]);
    }
    return last;
}

int FrameParser::DropStalledStart() {
    if (!MidFrame()) return kNoFrame;
    // Skips the start byte of the frame in progress, so a start byte whose frame never completes
    // stops blocking the stream. Parsing then resumes from the next byte.
    r_ = static_cast<uint16_t>((s_ + 1) & kRingMask);
    state_ = 0;
    return Feed(nullptr, 0);
}

int FrameParser::ParseOne(uint8_t& code) {
    if (state_ == 0) {
        // The search does not advance r_: bytes with no start byte stay held until the room rule
        // empties the ring.
        for (uint16_t p = r_; p != w_; p = (p + 1) & kRingMask) {
            if (ring_[p] == kStart) {
                s_ = p;
                state_ = 3;
                break;
            }
        }
        if (state_ == 0) return -1;
    }
    const uint32_t held = (w_ - s_) & kRingMask;
    if (state_ == 3) {
        // Four bytes (start, code and both length bytes) are needed before the length can be read.
        if (held <= 3) return -1;
        state_ = 4;
    }
    // Length bytes 0x00 0x03 mean a three-byte payload, status and two data bytes, in an
    // eight-byte frame.
    const uint32_t length = (static_cast<uint32_t>(At(s_ + 2u)) << 8) | At(s_ + 3u);
    if (state_ == 4) {
        // In 32 bits: a length that can never fit stays incomplete until the room rule
        // empties the ring.
        if (held < length + 5) return -1;
        // A wrong end byte empties the whole ring, and any frames held after it go too.
        if (At(s_ + 4u + length) != kEnd) {
            Empty();
            return -1;
        }
        state_ = 5;
    }
    code = At(s_ + 1u);
    const int frameClass = Classify(code, length);
    // r_ moves past the end byte: start, code, two length bytes, payload and end make length + 5.
    r_ = static_cast<uint16_t>((s_ + length + 5) & kRingMask);
    state_ = 0;
    return frameClass;
}

int FrameParser::Classify(uint8_t code, uint32_t length) {
    const uint16_t dataLength = static_cast<uint16_t>(length - 1);  // 0xFFFF for an empty payload
    const uint8_t status = At(s_ + 4u);  // the end byte when the payload is empty
    const uint32_t data = s_ + 5u;
    int frameClass = kNoFrame;
    // The current_ callback decides whether a response belongs to the request now outstanding.
    // Snapshots are always taken.
    const bool current =
        current_ == nullptr || code == Command::kSnapshot || current_(currentContext_);

    // Data go only into a destination registered for this very command and large
    // enough, so a stray frame can never write past the caller's storage.
    const auto destinationFor = [&](uint8_t command, uint16_t bytes) -> void* {
        if (!current) return nullptr;
        void* target = (destinationCommand_ == command && bytes <= destinationCapacity_)
                           ? destination_
                           : nullptr;
        // The destination is used up by the first frame that asks for it, matched or not, so a
        // registration is filled at most once.
        destination_ = nullptr;
        destinationCapacity_ = 0;
        return target;
    };
    // A payload of only the status byte is a response even when it is a refusal; anything longer
    // is malformed.
    const auto refusalOrMalformed = [&] { return dataLength == 0 ? kResponse : kMalformed; };

    switch (code) {
        case Command::kReadWord:
            if (status == 1 && dataLength == 2) {
                if (void* target = destinationFor(code, 2)) {
                    // The frame carries the word big-endian; memcpy stores it in host order with
                    // no alignment need.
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
                // A start or stop acknowledgement makes the stored snapshots invalid.
                snapshots_.ClearValid();
                frameClass = kResponse;
            } else {
                frameClass = kMalformed;
            }
            break;
        case Command::kSnapshot:
            if (length == kRevision.snapshotLength) {
                // The whole payload from its first byte is copied out, so wrapped data is made
                // contiguous.
                CopyOut(s_ + 4u, length, scratch_);
                snapshots_.Store(scratch_, length);
                frameClass = kSnapshotFrame;
            } else {
                frameClass = kMalformed;
            }
            break;
        default: frameClass = kNoFrame; break;
    }

    if ((frameClass == kResponse || frameClass == kMalformed) && code != Command::kSnapshot &&
        slot_ != nullptr && current) {
        // The slot is filled only for the request's own frames and then let go, so a later frame
        // cannot overwrite it.
        slot_->command = code;
        slot_->status = status;
        slot_->length = dataLength;
        slot_ = nullptr;
    }

    if (tap_) {
        const uint32_t start = (s_ + 4u) & kRingMask;
        // The payload may wrap, so the tap gets it in two pieces.
        const size_t first = std::min<size_t>(length, kRingSize - start);
        tap_(tapContext_, code, ring_ + start, first, ring_, length - first);
    }
    if (observer_) {
        // The observer gets a 32-bit FNV-1a hash of the payload.
        uint32_t hash = 2166136261u;
        for (uint32_t i = 0; i < length; ++i) hash = (hash ^ At(s_ + 4u + i)) * 16777619u;
        observer_(observerContext_, code, frameClass, static_cast<uint16_t>(length), hash);
    }
    return frameClass;
}

}  // namespace PYL71_NS
}  // namespace pyl71
