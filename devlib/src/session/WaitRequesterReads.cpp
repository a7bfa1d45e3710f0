// The requester-reads design (Linux): while a request is outstanding the
// requesting thread leads: it reads the port itself, with its deadline, and parses
// its own answer, which thus never crosses threads; the receive thread steps off
// the port (woken off it through the yield signal) and takes it back a moment after
// the last request, for snapshots and late answers.
#include <algorithm>

#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

bool BoardSession::CreateWaitSignals() { return yield_.Create() && leadEnded_.Create(); }

void BoardSession::RunReceiveLoop() { EventLoop(); }

void BoardSession::RequestGoesOut() {
    leadStartNs_.store(NowNs(), std::memory_order_release);
    leading_.store(true, std::memory_order_seq_cst);
}

void BoardSession::RequestSent() {
    // The receive thread sits on the port: it steps off for the lead.
    if (receiverOnPort_.load(std::memory_order_seq_cst)) yield_.Signal();
}

void BoardSession::AwaitAnswer(uint64_t, uint64_t deadlineNs) { Lead(deadlineNs); }

bool BoardSession::AnsweredBeforeLock() { return false; }

void BoardSession::LeadEnds() {
    leadEndNs_.store(NowNs(), std::memory_order_release);
    leading_.store(false, std::memory_order_seq_cst);
    // The receive thread sleeps off the port until the lead ends.
    if (receiverOffPort_.load(std::memory_order_seq_cst)) leadEnded_.Signal();
}

WaitResult BoardSession::WaitOnPort(bool portUsable, int waitMs) {
    if (!portUsable) return WaitPortOrWake(-1, stop_, waitMs);
    // A requester that starts to lead after this store sees it and signals the
    // yield; one that started before is seen here (and the port is left to it).
    receiverOnPort_.store(true, std::memory_order_seq_cst);
    if (leading_.load(std::memory_order_seq_cst)) {
        receiverOnPort_.store(false, std::memory_order_relaxed);
        return WaitResult::kYielded;
    }
    const WaitResult result = WaitPortYieldOrWake(port_.Descriptor(), stop_, yield_, waitMs);
    receiverOnPort_.store(false, std::memory_order_relaxed);
    return result;
}

bool BoardSession::ReadsOnForRequest() const { return false; }

bool BoardSession::ThrottlePause(int ms) {
    const WaitResult r = WaitPortOrWake(-1, stop_, ms);
    return r == WaitResult::kWoken || r == WaitResult::kFailed;
}

bool BoardSession::StepOffPort() {
    const uint64_t linger = uint64_t{kWaitDesign.leadLingerUs} * 1000u;
    for (;;) {
        const bool leading = leading_.load(std::memory_order_seq_cst);
        const uint64_t now = NowNs();
        const uint64_t lingerEnd = leadEndNs_.load(std::memory_order_acquire) + linger;
        if (!leading && now >= lingerEnd) return false;
        WaitResult r = WaitResult::kFailed;
        if (leading && now - leadStartNs_.load(std::memory_order_acquire) >= linger) {
            // A long lead (an answer that is slow or does not come): sleeps without a
            // time-out until the requester signals the end of its lead, which it does
            // when it sees this thread waiting for it. A signal left from an earlier
            // lead is taken back first; one that comes after stays set.
            leadEnded_.Clear();
            receiverOffPort_.store(true, std::memory_order_seq_cst);
            if (leading_.load(std::memory_order_seq_cst)) {
                r = WaitPortYieldOrWake(-1, stop_, leadEnded_, -1);
            } else {
                r = WaitResult::kTimedOut;  // it ended meanwhile
            }
            receiverOffPort_.store(false, std::memory_order_relaxed);
        } else {
            // Requests back to back: the thread looks again after the linger, so a
            // request costs no wake-up of this thread.
            r = WaitPortOrWake(-1, stop_, MsUntil(now, leading ? now + linger : lingerEnd));
        }
        if (r == WaitResult::kWoken || r == WaitResult::kFailed) return true;
    }
}

bool BoardSession::Lead(uint64_t deadlineNs) {
    constexpr uint64_t kSliceNs = uint64_t{SerialPort::kReadSliceMs} * 1000000u;
    for (;;) {
        const uint32_t flag = responseFlag_.load(std::memory_order_acquire);
        if (flag != kWaiting) return flag == kAnswered;
        const uint64_t now = NowNs();
        if (now >= deadlineNs) {
            // A requester that was held up past its deadline still takes an answer
            // that is already in the kernel.
            if (ReadAndParse(true, kLeadChunk) < 0) MarkDead();
            return responseFlag_.load(std::memory_order_acquire) == kAnswered;
        }
        const bool midFrame = MidFrame();
        // Most of the wait: in the read itself, a slice at a time, as long as a whole
        // slice ends before the deadline and no frame waits for its rest.
        if (!midFrame && port_.CanReadSlice() && deadlineNs - now > kSliceNs) {
            const long n = ReadSliceAndParse();
            if (n < 0) DrainAndMarkDead(true, kLeadChunk);
            continue;
        }
        // The last stretch before the deadline, and a frame that has begun (it waits
        // for its rest only up to the gap): poll() with the exact time.
        uint64_t until = deadlineNs;
        if (midFrame)
            until = std::min(
                until, frameProgressNs_.load(std::memory_order_relaxed) + StalledFrameGapNs());
        switch (WaitPortUntil(port_.Descriptor(), until)) {
            case WaitResult::kReadable:
                if (ReadAndParse(true, kLeadChunk) < 0) MarkDead();
                break;
            case WaitResult::kHangUp: DrainAndMarkDead(true, kLeadChunk); break;
            case WaitResult::kTimedOut:
                if (midFrame) DropStalledFrame(true);
                break;
            default:
                // poll() itself failed: no busy loop, look again in a moment.
                WaitWordUntil(responseFlag_, kWaiting, std::min(deadlineNs, now + 1000000u));
                break;
        }
    }
}

long BoardSession::ReadSliceAndParse() {
    // Only the leader reads the port while it leads (the receive thread looks at
    // leading_ under the registration mutex before it reads), so the read itself,
    // which may block for a slice, runs outside the mutex; what it read is parsed
    // under it, before anything else is read.
    const long n = ReadSliceTapped(port_, leadChunk_, kLeadChunk);
    if (n > 0) ParseAndNotify(true, [&] { FeedRead(leadChunk_, n); });
    return n;
}

}  // namespace PYL71_NS
}  // namespace pyl71
