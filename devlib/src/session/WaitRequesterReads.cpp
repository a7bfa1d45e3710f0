// The requester-reads design (Linux): while a request is outstanding the
// requesting thread leads: it reads the port itself, with its deadline, and parses
// its own answer, which thus never crosses threads; the receive thread steps off
// the port (woken off it through the yield signal) and takes it back a moment after
// the last request, for snapshots and late answers.
#include <algorithm>

#include "BoardSession.h"
#include "AnswerWait.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct AnswerWait::State {
    // A requester reads the port (set and cleared under the registration mutex); the
    // receive thread sits in a poll() that watches the port; when the last request
    // ended; when the current one began to lead.
    std::atomic<bool> leading{false};
    std::atomic<bool> receiverOnPort{false};
    std::atomic<uint64_t> leadEndNs{0};
    std::atomic<uint64_t> leadStartNs{0};
    // The receive thread sleeps off the port until a long lead ends (set around
    // that sleep); the requester then signals leadEnded.
    std::atomic<bool> receiverOffPort{false};
    WakeSignal yield;  // a request leads: the receive thread leaves the port
    WakeSignal leadEnded;
    // Where a leading requester's blocking reads land (only the leader touches it).
    uint8_t leadChunk[BoardSession::kLeadChunk] = {};

    // The requester: reads and parses the port until the answer came (true), or the
    // deadline passed or the port died (false).
    bool Lead(BoardSession& s, uint64_t deadlineNs);
    // Lead's wait in the read itself: one read slice on the port's blocking
    // descriptor, parsed as ReadAndParse.
    long ReadSliceAndParse(BoardSession& s);
};

AnswerWait::AnswerWait(BoardSession& session)
    : session_(session), state_(std::make_unique<State>()) {}
AnswerWait::~AnswerWait() = default;

bool AnswerWait::CreateSignals() { return state_->yield.Create() && state_->leadEnded.Create(); }

void AnswerWait::RunReceiveLoop() { session_.EventLoop(); }

void AnswerWait::RequestGoesOut() {
    state_->leadStartNs.store(NowNs(), std::memory_order_release);
    state_->leading.store(true, std::memory_order_seq_cst);
}

void AnswerWait::RequestSent() {
    // The receive thread sits on the port: it steps off for the lead.
    if (state_->receiverOnPort.load(std::memory_order_seq_cst)) state_->yield.Signal();
}

void AnswerWait::AwaitAnswer(uint64_t, uint64_t deadlineNs) { state_->Lead(session_, deadlineNs); }

bool AnswerWait::AnsweredBeforeLock() { return false; }

void AnswerWait::LeadEnds() {
    state_->leadEndNs.store(NowNs(), std::memory_order_release);
    state_->leading.store(false, std::memory_order_seq_cst);
    // The receive thread sleeps off the port until the lead ends.
    if (state_->receiverOffPort.load(std::memory_order_seq_cst)) state_->leadEnded.Signal();
}

bool AnswerWait::RequesterReads() const { return state_->leading.load(std::memory_order_relaxed); }

bool AnswerWait::RequesterSleeps() const { return false; }

WaitResult AnswerWait::WaitOnPort(bool portUsable, int waitMs) {
    BoardSession& s = session_;
    if (!portUsable) return WaitPortOrWake(-1, s.stop_, waitMs);
    // A requester that starts to lead after this store sees it and signals the
    // yield; one that started before is seen here (and the port is left to it).
    state_->receiverOnPort.store(true, std::memory_order_seq_cst);
    if (state_->leading.load(std::memory_order_seq_cst)) {
        state_->receiverOnPort.store(false, std::memory_order_relaxed);
        return WaitResult::kYielded;
    }
    const WaitResult result =
        WaitPortYieldOrWake(s.port_.Descriptor(), s.stop_, state_->yield, waitMs);
    state_->receiverOnPort.store(false, std::memory_order_relaxed);
    return result;
}

void AnswerWait::Yielded() { state_->yield.Clear(); }

bool AnswerWait::ReadNowForRequest() const { return false; }

bool AnswerWait::ReadsOnForRequest() const { return false; }

bool AnswerWait::ThrottlePause(int ms) {
    const WaitResult r = WaitPortOrWake(-1, session_.stop_, ms);
    return r == WaitResult::kWoken || r == WaitResult::kFailed;
}

bool AnswerWait::StepOffPort() {
    State& st = *state_;
    BoardSession& s = session_;
    const uint64_t linger = uint64_t{kWaitDesign.leadLingerUs} * 1000u;
    for (;;) {
        const bool leading = st.leading.load(std::memory_order_seq_cst);
        const uint64_t now = NowNs();
        const uint64_t lingerEnd = st.leadEndNs.load(std::memory_order_acquire) + linger;
        if (!leading && now >= lingerEnd) return false;
        WaitResult r = WaitResult::kFailed;
        if (leading && now - st.leadStartNs.load(std::memory_order_acquire) >= linger) {
            // A long lead (an answer that is slow or does not come): sleeps without a
            // time-out until the requester signals the end of its lead, which it does
            // when it sees this thread waiting for it. A signal left from an earlier
            // lead is taken back first; one that comes after stays set.
            st.leadEnded.Clear();
            st.receiverOffPort.store(true, std::memory_order_seq_cst);
            if (st.leading.load(std::memory_order_seq_cst)) {
                r = WaitPortYieldOrWake(-1, s.stop_, st.leadEnded, -1);
            } else {
                r = WaitResult::kTimedOut;  // it ended meanwhile
            }
            st.receiverOffPort.store(false, std::memory_order_relaxed);
        } else {
            // Requests back to back: the thread looks again after the linger, so a
            // request costs no wake-up of this thread.
            r = WaitPortOrWake(-1, s.stop_, MsUntil(now, leading ? now + linger : lingerEnd));
        }
        if (r == WaitResult::kWoken || r == WaitResult::kFailed) return true;
    }
}

bool AnswerWait::State::Lead(BoardSession& s, uint64_t deadlineNs) {
    constexpr uint64_t kSliceNs = uint64_t{SerialPort::kReadSliceMs} * 1000000u;
    for (;;) {
        const uint32_t flag = s.responseFlag_.load(std::memory_order_acquire);
        if (flag != BoardSession::kWaiting) return flag == BoardSession::kAnswered;
        const uint64_t now = NowNs();
        if (now >= deadlineNs) {
            // A requester that was held up past its deadline still takes an answer
            // that is already in the kernel.
            if (s.ReadAndParse(true, BoardSession::kLeadChunk) < 0) s.MarkDead();
            return s.responseFlag_.load(std::memory_order_acquire) == BoardSession::kAnswered;
        }
        const bool midFrame = s.MidFrame();
        // Most of the wait: in the read itself, a slice at a time, as long as a whole
        // slice ends before the deadline and no frame waits for its rest.
        if (!midFrame && s.port_.CanReadSlice() && deadlineNs - now > kSliceNs) {
            const long n = ReadSliceAndParse(s);
            if (n < 0) s.DrainAndMarkDead(true, BoardSession::kLeadChunk);
            continue;
        }
        // The last stretch before the deadline, and a frame that has begun (it waits
        // for its rest only up to the gap): poll() with the exact time.
        uint64_t until = deadlineNs;
        if (midFrame)
            until = std::min(
                until, s.frameProgressNs_.load(std::memory_order_relaxed) + s.StalledFrameGapNs());
        switch (WaitPortUntil(s.port_.Descriptor(), until)) {
            case WaitResult::kReadable:
                if (s.ReadAndParse(true, BoardSession::kLeadChunk) < 0) s.MarkDead();
                break;
            case WaitResult::kHangUp: s.DrainAndMarkDead(true, BoardSession::kLeadChunk); break;
            case WaitResult::kTimedOut:
                if (midFrame) s.DropStalledFrame(true);
                break;
            default:
                // poll() itself failed: no busy loop, look again in a moment.
                WaitWordUntil(s.responseFlag_, BoardSession::kWaiting,
                              std::min(deadlineNs, now + 1000000u));
                break;
        }
    }
}

long AnswerWait::State::ReadSliceAndParse(BoardSession& s) {
    // Only the leader reads the port while it leads (the receive thread looks at
    // `leading` under the registration mutex before it reads), so the read itself,
    // which may block for a slice, runs outside the mutex; what it read is parsed
    // under it, before anything else is read.
    const long n = ReadSliceTapped(s.port_, leadChunk, BoardSession::kLeadChunk);
    if (n > 0) s.ParseAndNotify(true, [&] { s.FeedRead(leadChunk, n); });
    return n;
}

}  // namespace PYL71_NS
}  // namespace pyl71
