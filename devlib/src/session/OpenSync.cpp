// At open, before the receive thread runs: what the board still sends to an
// earlier user of the port is read and dropped, and when the session before this
// one on the same port was closed owing answers, one request whose answer cannot
// be mistaken for an owed one makes sure of the count.
#include <algorithm>

#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

void BoardSession::Settle() {
    if (kRevision.linkFailure) {
        const OwedAnswers owed = CarriedAnswers::Process().Take(path_);
        std::lock_guard<std::mutex> guard(registration_);
        ledger_.Join(owed);
    }
    // No registration: answers that come now are counted and dropped, snapshots kept.
    const uint64_t limit = NowNs() + Ms(kSettleLimitMs);
    uint64_t quietFrom = NowNs();
    for (;;) {
        const uint64_t now = NowNs();
        const uint64_t until = std::min(quietFrom + Ms(kSettleQuietMs), limit);
        if (now >= until) break;
        const WaitResult r = WaitPortOrWake(port_.Descriptor(), stop_, MsUntil(now, until));
        if (r == WaitResult::kTimedOut) continue;
        if (r != WaitResult::kReadable) return;  // a hang-up: the receive thread finds it
        const long n = ReadAndParse(true, kLeadChunk);
        if (n < 0) return;
        if (n > 0) quietFrom = NowNs();
    }
    uint8_t probe;
    {
        std::lock_guard<std::mutex> guard(registration_);
        probe = ledger_.SyncProbe();
    }
    // A request whose answer differs in its command from every owed one that is
    // known: what comes before its answer was owed, and the count starts afresh.
    if (probe != 0) Sync(probe);
}

bool BoardSession::Sync(uint8_t probe) {
    ResponseSlot slot;
    uint8_t scratch[8] = {};
    uint8_t payload[4] = {};
    uint16_t payloadLength = 0;
    switch (probe) {
        case Command::kReadWord:  // the identification register
            payload[0] = static_cast<uint8_t>(PYL71_IDR >> 8);
            payload[1] = static_cast<uint8_t>(PYL71_IDR & 0xFF);
            payloadLength = 2;
            break;
        case Command::kReadProtect: payloadLength = 1; break;  // block 0
        default: payload[3] = 2; payloadLength = 4;            // 2 bytes from address 0
    }
    {
        std::lock_guard<std::mutex> guard(registration_);
        parser_.Register(&slot, scratch, sizeof scratch, probe);
        ledger_.BeginSync(probe);
    }
    const uint64_t deadline = NowNs() + Ms(kSyncWaitMs);
    const size_t size = BuildFrame(parser_.SendBuffer(), probe, payload, payloadLength);
    trace_.Sent(parser_.SendBuffer(), size);
    bool answered = port_.Write(parser_.SendBuffer(), size, MsUntil(NowNs(), deadline));
    while (answered) {
        {
            std::lock_guard<std::mutex> guard(registration_);
            if (!parser_.SlotRegistered()) break;
        }
        const uint64_t now = NowNs();
        if (now >= deadline) {
            answered = false;
            break;
        }
        const WaitResult r = WaitPortOrWake(port_.Descriptor(), stop_, MsUntil(now, deadline));
        if (r == WaitResult::kTimedOut) continue;
        answered = r == WaitResult::kReadable && ReadAndParse(true, kLeadChunk) >= 0;
    }
    std::lock_guard<std::mutex> guard(registration_);
    answered = answered && !parser_.SlotRegistered() && slot.command == probe;
    parser_.Withdraw();
    ledger_.EndSync(answered);
    answerDue_ = false;
    responseFlag_.store(kWaiting, std::memory_order_release);
    return answered;
}

}  // namespace PYL71_NS
}  // namespace pyl71
