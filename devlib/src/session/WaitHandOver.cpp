// The hand-over design (Windows): the receive thread reads everything and raises
// the response flag on which the requester waits: it spins for a moment, then
// blocks until its deadline. The throttle then pauses only between requests, so
// that an answer is read past it, as in the requester-reads design.
#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

bool BoardSession::CreateWaitSignals() { return requestWaits_.Create(); }

void BoardSession::RunReceiveLoop() { EventLoop(); }

void BoardSession::RequestGoesOut() {}

void BoardSession::RequestSent() {
    owedSinceNs_.store(NowNs(), std::memory_order_release);
    owed_.store(1, std::memory_order_seq_cst);
    // The receive thread pauses for its throttle: it reads this answer at once.
    if (throttleSleeping_.load(std::memory_order_seq_cst)) requestWaits_.Signal();
}

void BoardSession::AwaitAnswer(uint64_t startNs, uint64_t deadlineNs) {
    const auto waiting = [&] { return responseFlag_.load(std::memory_order_acquire) == kWaiting; };
    const uint64_t spinEnd = startNs + uint64_t{kWaitDesign.requesterSpinUs} * 1000u;
    while (waiting() && NowNs() < spinEnd && NowNs() <= deadlineNs) {
    }
    if (!waiting()) return;
    requesterWaiting_.store(1, std::memory_order_seq_cst);
    while (waiting() && NowNs() < deadlineNs) WaitWordUntil(responseFlag_, kWaiting, deadlineNs);
    requesterWaiting_.store(0, std::memory_order_relaxed);
}

bool BoardSession::AnsweredBeforeLock() {
    owed_.store(0, std::memory_order_release);
    return responseFlag_.load(std::memory_order_acquire) == kAnswered;
}

void BoardSession::LeadEnds() {}

bool BoardSession::StepOffPort() { return false; }

WaitResult BoardSession::WaitOnPort(bool portUsable, int waitMs) {
    return WaitPortOrWake(portUsable ? port_.Descriptor() : -1, stop_, waitMs);
}

bool BoardSession::ReadsOnForRequest() const {
    // While a request waits, this thread reads for it without a pause, as a
    // requester that reads its own answer does in the other design: behind a stream
    // faster than the throttle lets through, the answer would otherwise wait behind
    // the snapshots until its time-out.
    return owed_.load(std::memory_order_seq_cst) != 0;
}

bool BoardSession::ThrottlePause(int ms) { return PauseUnlessRequested(ms); }

bool BoardSession::PauseUnlessRequested(int ms) {
    // A request that goes out during the pause ends it: either the requester sees
    // throttleSleeping_ and signals, or this thread sees owed_.
    WaitResult r = WaitResult::kYielded;
    requestWaits_.Clear();
    throttleSleeping_.store(true, std::memory_order_seq_cst);
    if (owed_.load(std::memory_order_seq_cst) == 0) r = WaitWakeOrSignal(stop_, requestWaits_, ms);
    throttleSleeping_.store(false, std::memory_order_relaxed);
    return r == WaitResult::kWoken || r == WaitResult::kFailed || StopRequested();
}

}  // namespace PYL71_NS
}  // namespace pyl71
