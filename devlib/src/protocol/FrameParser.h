// The board's frame protocol: request frames are built in the send buffer; the
// receive side cuts incoming bytes into frames, checks them and delivers what they
// carry. A frame is 0x02, command, length N (high byte first), N payload bytes, 0x03.
//
// One FrameParser per BoardSession. Feed() runs on one thread at a time: the
// receive thread, or a requester that reads its own answer; the registration of a
// response slot and destination is made by the requesting thread while no other
// thread is inside Feed() (the BoardSession guards both with one mutex). Nothing
// is allocated after construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Config.h"
#include "SnapshotStore.h"

namespace pyl71 {
inline namespace PYL71_NS {

// Filled by the first response frame after it was registered. Status is preset to
// 2 by the requester so that an untouched slot never reads as success.
struct ResponseSlot {
    uint8_t command = 0;
    uint8_t status = 2;
    uint16_t length = 0;
};

namespace Command {
inline constexpr uint8_t kReadWord = 0x01;
inline constexpr uint8_t kWriteWord = 0x11;
inline constexpr uint8_t kReadProtect = 0x02;
inline constexpr uint8_t kWriteProtect = 0x12;
inline constexpr uint8_t kReadData = 0x21;
inline constexpr uint8_t kWriteData = 0x22;
inline constexpr uint8_t kStartAuto = 0xB0;
inline constexpr uint8_t kStopAuto = 0xC0;
inline constexpr uint8_t kSnapshot = 0xA0;
}  // namespace Command

// Frame classes, as Feed() reports them.
enum FrameClass : int {
    kNoFrame = 1,    // no complete frame, or a frame with an unknown command (dropped)
    kResponse = 2,   // a good response: notified
    kMalformed = 3,  // a response with the wrong content: fills the slot, not notified
    kSnapshotFrame = 4,
};

class FrameParser {
public:
    static constexpr uint16_t kSendCapacity = 4096;
    static constexpr uint16_t kRingSize = 8192;
    static constexpr uint16_t kRingMask = 0x1FFF;
    static constexpr size_t kMaxChunk = 2048;
    static constexpr size_t kMaxData = 2048;
    // The longest payload a board sends: a 2048-byte data block answer with its status
    // byte. A header that announces more is noise.
    static constexpr uint32_t kMaxFrameLength = kMaxData + 1;

    using NotifyFn = void (*)(void* context, uint8_t code);
    // Called for every classified frame (tests and fuzzing); payloadHash is FNV-1a.
    using FrameObserver = void (*)(void* context, uint8_t code, int frameClass, uint16_t length,
                                   uint32_t payloadHash);

    FrameParser() = default;
    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    void SetNotify(NotifyFn fn, void* context) {
        notify_ = fn;
        notifyContext_ = context;
    }
    void SetObserver(FrameObserver fn, void* context) {
        observer_ = fn;
        observerContext_ = context;
    }
    // Called for every complete frame with its payload, which may wrap around the
    // ring and then comes in two pieces (the frame trace).
    using FrameTap = void (*)(void* context, uint8_t code, const uint8_t* first, size_t firstLength,
                              const uint8_t* second, size_t secondLength);
    void SetTap(FrameTap fn, void* context) {
        tap_ = fn;
        tapContext_ = context;
    }
    // Asked before a response reaches the registration: false means the response
    // belongs to an earlier request that was given up, and it is left out.
    using CurrentFn = bool (*)(void* context);
    void SetCurrentCheck(CurrentFn fn, void* context) {
        current_ = fn;
        currentContext_ = context;
    }

    // Registers the caller's slot and, optionally, where the data of a response to
    // `command` go (at most `capacity` bytes; a read word response stores a uint16_t).
    void Register(ResponseSlot* slot, void* destination, uint16_t capacity, uint8_t command);
    // Forgets the registration: no later frame writes into the caller's storage.
    void Withdraw();
    bool SlotRegistered() const { return slot_ != nullptr; }
    bool DestinationRegistered() const { return destination_ != nullptr; }

    // One chunk of received bytes (at most kMaxChunk from the receive thread; a
    // requester reading its own answer reads up to one largest frame). Returns the
    // class of the last frame handled, or kNoFrame.
    int Feed(const uint8_t* chunk, size_t count);
    // True while a frame has begun (start byte seen) but is not complete.
    bool MidFrame() const { return state_ == 3 || state_ == 4; }
    // A frame that stopped half-way is given up by its start byte alone (a stray
    // 0x02 whose length field swallowed what followed); the bytes after it are
    // hunted through again, as by Feed(). Returns Feed()'s class.
    int DropStalledStart();

    uint8_t* SendBuffer() { return send_; }
    SnapshotStore& Snapshots() { return snapshots_; }
    const SnapshotStore& Snapshots() const { return snapshots_; }

    // Inspection and placement for tests.
    uint16_t ReadPosition() const { return r_; }
    uint16_t WritePosition() const { return w_; }
    uint16_t Used() const { return static_cast<uint16_t>((w_ - r_) & kRingMask); }
    int State() const { return state_; }
    // Empties the ring and puts both positions at `position`.
    void ResetAt(uint16_t position);
    // How many times the ring was emptied by the room rule.
    uint32_t Flushes() const { return flushes_; }
    // How many start bytes were taken as noise: an impossible header (unknown
    // command, a length no frame has) or a frame without its end byte.
    uint32_t RefusedStarts() const { return refusedStarts_; }
    // Counts the start bytes found: a frame that is still assembling began anew when
    // this changed (the session times each frame from its start).
    uint32_t FramesBegun() const { return starts_; }
    // Whether a header can begin a frame from the board: a known command, a length
    // no larger than the largest frame, and a snapshot exactly of the snapshot's
    // length.
    static bool PlausibleHeader(uint8_t code, uint32_t length);

private:
    uint8_t At(uint32_t position) const { return ring_[position & kRingMask]; }
    void CopyOut(uint32_t position, size_t count, uint8_t* out) const;
    void Empty();
    // Where the next start byte from r up to w is, or -1.
    int FindStart(uint16_t r, uint16_t w) const;
    // The class of the complete frame that starts at s; delivers what it carries.
    int Classify(uint8_t code, uint32_t length, uint32_t s);
    [[gnu::noinline]] void StoreSnapshot(uint32_t s);
    // The tap and the observer, when set, see the classified frame.
    [[gnu::noinline]] void Report(uint8_t code, int frameClass, uint32_t length, uint32_t s) const;

    uint8_t send_[kSendCapacity] = {};
    uint8_t ring_[kRingSize] = {};
    uint16_t r_ = 0;
    uint16_t w_ = 0;
    int state_ = 0;
    uint16_t s_ = 0;

    ResponseSlot* slot_ = nullptr;
    void* destination_ = nullptr;
    uint16_t destinationCapacity_ = 0;
    uint8_t destinationCommand_ = 0;

    SnapshotStore snapshots_;
    uint8_t scratch_[SnapshotStore::kBytes] = {};

    NotifyFn notify_ = nullptr;
    void* notifyContext_ = nullptr;
    CurrentFn current_ = nullptr;
    void* currentContext_ = nullptr;
    FrameObserver observer_ = nullptr;
    void* observerContext_ = nullptr;
    FrameTap tap_ = nullptr;
    void* tapContext_ = nullptr;
    uint32_t flushes_ = 0;
    uint32_t refusedStarts_ = 0;
    uint32_t starts_ = 0;
};

}  // namespace PYL71_NS
}  // namespace pyl71
