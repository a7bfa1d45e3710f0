// The busy-polling design (the benchmark's reference build): the receive thread
// never blocks in poll(): it reads back to back and sleeps the wait time after
// each run; the requester spins until its deadline.
#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

bool BoardSession::CreateWaitSignals() { return true; }

void BoardSession::RunReceiveLoop() { BusyPollLoop(); }

void BoardSession::RequestGoesOut() {}

void BoardSession::RequestSent() {
    owedSinceNs_.store(NowNs(), std::memory_order_release);
    owed_.store(1, std::memory_order_seq_cst);
}

void BoardSession::AwaitAnswer(uint64_t, uint64_t deadlineNs) {
    while (responseFlag_.load(std::memory_order_acquire) == kWaiting && NowNs() <= deadlineNs) {
    }
}

bool BoardSession::AnsweredBeforeLock() {
    owed_.store(0, std::memory_order_release);
    return responseFlag_.load(std::memory_order_acquire) == kAnswered;
}

void BoardSession::LeadEnds() {}

void BoardSession::BusyPollLoop() {
    // Reads back to back and sleeps the wait time after each run; the first run is
    // 5000 reads, later runs take the wait count in force when the previous one ended.
    unsigned i = 0;
    unsigned runLength = 5000;
    bool portUsable = true;
    for (;;) {
        int sleepMs = 0;
        if (i >= runLength) {
            sleepMs = static_cast<int>(waitTimeMs.load(std::memory_order_relaxed));
            i = 0;
            runLength = waitCount.load(std::memory_order_relaxed);
        }
        if (portUsable) {
            const long n = ReadTapped(port_, chunk_, FrameParser::kMaxChunk);
            if (n > 0) {
                Deliver(static_cast<size_t>(n));
            } else if (n < 0) {
                portUsable = false;
                MarkDead();
            } else if (MidFrame() && NowNs() - frameProgressNs_.load(std::memory_order_relaxed) >=
                                         StalledFrameGapNs()) {
                DropStalledFrame(false);
            }
        }
        if (sleepMs > 0 || !portUsable) {
            const WaitResult r = WaitPortOrWake(-1, stop_, portUsable ? sleepMs : -1);
            if (r == WaitResult::kWoken || r == WaitResult::kFailed) return;
        } else if (StopRequested()) {
            return;
        }
        ++i;
    }
}

}  // namespace PYL71_NS
}  // namespace pyl71
