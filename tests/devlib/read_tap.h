// Watching a session's receive thread from a test through the serial port's read
// tap: counts the chunks read, and can hold the thread inside a read until the test
// lets it go. One tap per process; a test installs it for its own duration.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "SerialPort.h"

namespace devlibtest {

// Polls `done` until it holds or `timeoutMs` passed; true when it held.
template <class Pred>
bool WaitUntil(Pred&& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ReadTapGuard {
public:
    ReadTapGuard() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.reads = 0;
        s.holdNext = s.holding = s.released = false;
        pyl71::SetReadTap(&Tap);
    }
    ~ReadTapGuard() {
        Release();
        pyl71::SetReadTap(nullptr);
    }
    ReadTapGuard(const ReadTapGuard&) = delete;
    ReadTapGuard& operator=(const ReadTapGuard&) = delete;

    uint64_t Reads() const { return state().reads.load(); }
    // The next read that returns bytes keeps its thread in the tap until Release().
    void HoldNextRead() {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().holdNext = true;
    }
    bool WaitHeld(int timeoutMs) {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return s.holding; });
    }
    void Release() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = true;
        s.changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::atomic<uint64_t> reads{0};
        bool holdNext = false, holding = false, released = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void Tap(const uint8_t*, long) {
        State& s = state();
        s.reads.fetch_add(1);
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.holdNext) return;
        s.holdNext = false;
        s.holding = true;
        s.changed.notify_all();
        // Bounded, so that a test that fails half-way cannot keep the thread forever.
        s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.released; });
        s.holding = false;
    }
};

}  // namespace devlibtest
