// The busy-polling design (the benchmark's reference build): the receive thread
// never blocks in poll(): it reads back to back and sleeps the wait time after
// each run; the requester spins until its deadline.
#include "BoardSession.h"
#include "AnswerWait.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct AnswerWait::State {
    // The receive thread's loop.
    static void Run(BoardSession& s);
};

AnswerWait::AnswerWait(BoardSession& session)
    : session_(session), state_(std::make_unique<State>()) {}
AnswerWait::~AnswerWait() = default;

bool AnswerWait::CreateSignals() { return true; }

void AnswerWait::RunReceiveLoop() { State::Run(session_); }

void AnswerWait::RequestGoesOut() {}

void AnswerWait::RequestSent() {}

void AnswerWait::AwaitAnswer(uint64_t, uint64_t deadlineNs) {
    while (session_.responseFlag_.load(std::memory_order_acquire) == BoardSession::kWaiting &&
           NowNs() <= deadlineNs) {
    }
}

bool AnswerWait::AnsweredBeforeLock() {
    return session_.responseFlag_.load(std::memory_order_acquire) == BoardSession::kAnswered;
}

void AnswerWait::LeadEnds() {}

bool AnswerWait::RequesterReads() const { return false; }

bool AnswerWait::RequesterSleeps() const { return false; }

// The event loop's hooks (StepOffPort, WaitOnPort and the throttle's) are not
// here: this design runs its own loop, and the event loop is not in its build.

void AnswerWait::State::Run(BoardSession& s) {
    // Reads back to back and sleeps the wait time after each run; the first run is
    // 5000 reads, later runs take the wait count in force when the previous one ended.
    unsigned i = 0;
    unsigned runLength = 5000;
    bool portUsable = true;
    for (;;) {
        int sleepMs = 0;
        if (i >= runLength) {
            sleepMs = static_cast<int>(s.waitTimeMs.load(std::memory_order_relaxed));
            i = 0;
            runLength = s.waitCount.load(std::memory_order_relaxed);
        }
        if (portUsable) {
            const long n = ReadTapped(s.port_, s.chunk_, FrameParser::kMaxChunk);
            if (n > 0) {
                s.Deliver(static_cast<size_t>(n));
            } else if (n < 0) {
                portUsable = false;
                s.MarkDead();
            } else if (s.MidFrame() &&
                       NowNs() - s.frameProgressNs_.load(std::memory_order_relaxed) >=
                           s.StalledFrameGapNs()) {
                s.DropStalledFrame(false);
            }
        }
        if (sleepMs > 0 || !portUsable) {
            const WaitResult r = WaitPortOrWake(-1, s.stop_, portUsable ? sleepMs : -1);
            if (r == WaitResult::kWoken || r == WaitResult::kFailed) return;
        } else if (s.StopRequested()) {
            return;
        }
        ++i;
    }
}

}  // namespace PYL71_NS
}  // namespace pyl71
