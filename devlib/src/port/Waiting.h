// Waits and wake-ups of the receive thread and the requester: a wake signal the
// thread can block on together with the port, and a word-sized wait with a deadline.
#pragma once

#include <atomic>
#include <cstdint>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

// Monotonic clock in nanoseconds.
uint64_t NowNs();

// Milliseconds (rounded up) from `now` until `until`; 0 once it passed.
inline int MsUntil(uint64_t now, uint64_t until) {
    return until <= now ? 0 : static_cast<int>((until - now + 999999u) / 1000000u);
}
// Milliseconds in the clock's nanoseconds.
inline uint64_t Ms(int ms) { return static_cast<uint64_t>(ms) * 1000000u; }

// A level-triggered signal that can sit in a poll set (an eventfd; on Windows an event):
// set by Signal() until Clear().
class WakeSignal {
public:
    WakeSignal() = default;
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Create();
    void Signal();
    // Takes a signal back (a signal that is only a hint, not the stop).
    void Clear();
#ifdef _WIN32
    void* Handle() const { return event_; }  // a manual-reset event

private:
    void* event_ = nullptr;
#else
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
#endif
};

enum class WaitResult { kReadable, kHangUp, kWoken, kYielded, kTimedOut, kFailed };

// Blocks until the port (skipped when portFd < 0) has bytes or hung up, or the wake
// signal is set, or timeoutMs passed (-1: no limit). The wake signal wins.
WaitResult WaitPortOrWake(int portFd, const WakeSignal& wake, int timeoutMs);

// The requester-reads design's waits (defined where it is built: not on Windows).
// As WaitPortOrWake, and also ends (kYielded) when `yield` is set: another thread
// wants the port. The wake signal wins, then the yield.
WaitResult WaitPortYieldOrWake(int portFd, const WakeSignal& wake, const WakeSignal& yield,
                               int timeoutMs);
// Blocks until the port has bytes or hung up, or the clock (NowNs) reaches deadlineNs.
WaitResult WaitPortUntil(int portFd, uint64_t deadlineNs);

// The hand-over design's wait (defined where it is built: Windows). Blocks until
// the wake signal (kWoken) or `other` (kYielded) is set, or timeoutMs passed. The
// wake signal wins.
WaitResult WaitWakeOrSignal(const WakeSignal& wake, const WakeSignal& other, int timeoutMs);

// Blocks while `word` holds `expected`, at most until deadlineNs (NowNs clock).
// May return early; callers re-check the word.
void WaitWordUntil(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs);
void WakeWordWaiters(std::atomic<uint32_t>& word);

}  // namespace PYL71_NS
}  // namespace pyl71
