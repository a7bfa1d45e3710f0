// The hand-over design (Windows): the receive thread reads everything and raises
// the response flag on which the requester waits: it spins for a moment, then
// blocks until its deadline. The throttle then pauses only between requests, so
// that an answer is read past it, as in the requester-reads design.
#include "BoardSession.h"
#include "AnswerWait.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct AnswerWait::State {
    // A request waits (the receive thread reads for it without a pause), since when,
    // and whether its requester sleeps on the response word.
    std::atomic<uint32_t> owed{0};
    std::atomic<uint64_t> owedSinceNs{0};
    std::atomic<uint32_t> requesterWaiting{0};
    // The receive thread sleeps for its throttle, and the signal that a request went
    // out meanwhile ends that sleep.
    std::atomic<bool> throttleSleeping{false};
    WakeSignal requestWaits;
};

AnswerWait::AnswerWait(BoardSession& session)
    : session_(session), state_(std::make_unique<State>()) {}
AnswerWait::~AnswerWait() = default;

bool AnswerWait::CreateSignals() { return state_->requestWaits.Create(); }

void AnswerWait::RunReceiveLoop() { session_.EventLoop(); }

void AnswerWait::RequestGoesOut() {}

void AnswerWait::RequestSent() {
    state_->owedSinceNs.store(NowNs(), std::memory_order_release);
    state_->owed.store(1, std::memory_order_seq_cst);
    // The receive thread pauses for its throttle: it reads this answer at once.
    if (state_->throttleSleeping.load(std::memory_order_seq_cst)) state_->requestWaits.Signal();
}

void AnswerWait::AwaitAnswer(uint64_t startNs, uint64_t deadlineNs) {
    auto& flag = session_.responseFlag_;
    const auto waiting = [&] {
        return flag.load(std::memory_order_acquire) == BoardSession::kWaiting;
    };
    const uint64_t spinEnd = startNs + uint64_t{kWaitDesign.requesterSpinUs} * 1000u;
    while (waiting() && NowNs() < spinEnd && NowNs() <= deadlineNs) {
    }
    if (!waiting()) return;
    state_->requesterWaiting.store(1, std::memory_order_seq_cst);
    while (waiting() && NowNs() < deadlineNs)
        WaitWordUntil(flag, BoardSession::kWaiting, deadlineNs);
    state_->requesterWaiting.store(0, std::memory_order_relaxed);
}

bool AnswerWait::AnsweredBeforeLock() {
    state_->owed.store(0, std::memory_order_release);
    return session_.responseFlag_.load(std::memory_order_acquire) == BoardSession::kAnswered;
}

void AnswerWait::LeadEnds() {}

bool AnswerWait::RequesterReads() const { return false; }

bool AnswerWait::RequesterSleeps() const {
    return state_->requesterWaiting.load(std::memory_order_seq_cst) != 0;
}

bool AnswerWait::StepOffPort() { return false; }

WaitResult AnswerWait::WaitOnPort(bool portUsable, int waitMs) {
    return WaitPortOrWake(portUsable ? session_.port_.Descriptor() : -1, session_.stop_, waitMs);
}

void AnswerWait::Yielded() {}

bool AnswerWait::ReadNowForRequest() const {
    // While a response is owed, the receive thread may keep reading without blocking
    // for a short while (kWaitDesign.ownedSpinUs), to pick it up without the wake-up
    // delay of a wait on the port.
    return kWaitDesign.ownedSpinUs > 0 && state_->owed.load(std::memory_order_acquire) != 0 &&
           session_.responseFlag_.load(std::memory_order_acquire) == BoardSession::kWaiting &&
           NowNs() - state_->owedSinceNs.load(std::memory_order_acquire) <
               uint64_t{kWaitDesign.ownedSpinUs} * 1000u;
}

bool AnswerWait::ReadsOnForRequest() const {
    // While a request waits, this thread reads for it without a pause, as a
    // requester that reads its own answer does in the other design: behind a stream
    // faster than the throttle lets through, the answer would otherwise wait behind
    // the snapshots until its time-out.
    return state_->owed.load(std::memory_order_seq_cst) != 0;
}

bool AnswerWait::ThrottlePause(int ms) {
    // A request that goes out during the pause ends it: either the requester sees
    // throttleSleeping and signals, or this thread sees owed.
    State& st = *state_;
    WaitResult r = WaitResult::kYielded;
    st.requestWaits.Clear();
    st.throttleSleeping.store(true, std::memory_order_seq_cst);
    if (st.owed.load(std::memory_order_seq_cst) == 0)
        r = WaitWakeOrSignal(session_.stop_, st.requestWaits, ms);
    st.throttleSleeping.store(false, std::memory_order_relaxed);
    return r == WaitResult::kWoken || r == WaitResult::kFailed || session_.StopRequested();
}

}  // namespace PYL71_NS
}  // namespace pyl71
