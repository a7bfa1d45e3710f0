// The session's account of the answers the board still owes: which requests went
// out and were not yet answered, which of them an answer belongs to, and what a
// closing session leaves for the next one on the same port. Pure bookkeeping: no
// port, no threads, no lock (the session calls it under its registration mutex).
//
// The board answers in the order it was asked, and may lose a request (then that
// answer never comes). So an answer with the code of an owed request is the oldest
// such request's, and the owed requests before it will never be answered. Where
// two owed requests share a code, an answer cannot always be told apart: the count
// then errs high (one answer too many still owed), never low, because a session
// that believes nothing is owed would take a late answer for its own, while one
// that believes too much is owed only makes sure (a sync) at the next open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

// What a session closed owing: how many answers, and the codes of the newest of
// them (oldest first).
struct OwedAnswers {
    static constexpr size_t kKnownCodes = 8;
    uint32_t count = 0;
    uint8_t codes[kKnownCodes] = {};
    size_t known = 0;
};

class AnswerLedger {
public:
    // Opening: the port's carry-over from the session before (none: nothing owed).
    // From now on the ledger speaks for the port: what it owes at close is left
    // for the next session.
    void Join(const OwedAnswers& carried);
    // Closing: what is left for the next session on the port. Nothing when the
    // ledger never joined the port (its open failed before the port was ours): such
    // a session knows nothing of the port and must not overwrite what it owes.
    std::optional<OwedAnswers> Leave() const;

    // A request went out.
    void Sent(uint8_t code);
    // The wait for the newest request gave up.
    void TimedOut();
    // The answers owed before the newest request are taken as lost.
    void KeepNewest();
    // Asked before an answer with the newest request's code fills that request's
    // registration: false when the answer belongs to an older request.
    bool TakesNewest() const;
    // An answer with `code` came. True when the newest request is answered now (or
    // nothing is owed any more).
    bool Answered(uint8_t code);

    // The recovery's requests: an answer with the code of the one in flight that
    // might also be an older owed request's (the count cannot be known) is taken as
    // the recovery's, and the older request stays owed (the count errs high).
    void BeginRecovery() { recovering_ = true; }
    void EndRecovery() { recovering_ = inFlightRecovery_ = false; }

    // The code of a request whose answer cannot be taken for any owed one (0 when
    // nothing is owed, or no candidate will do).
    uint8_t SyncProbe() const;
    // A sync request went out: its answer is taken whatever the count says.
    void BeginSync(uint8_t code);
    // The sync ends; when its answer came, everything owed came (or was lost) before it.
    void EndSync(bool answered);

    uint32_t Owed() const { return owed_; }

private:
    // Among the owed requests, where the oldest with `code` stands (0 = oldest), or
    // -1 when none has it or not every owed request's code is known.
    int OldestOwed(uint8_t code) const;
    void DropOldest(uint32_t n);
    void DropNewest();

    uint32_t owed_ = 0;
    // The codes of the newest `known_` owed requests, oldest first.
    uint8_t codes_[OwedAnswers::kKnownCodes] = {};
    size_t known_ = 0;
    bool timeoutPending_ = false;  // a wait gave up; the next answer only clears this
    bool syncing_ = false;
    bool recovering_ = false;
    bool inFlightRecovery_ = false;  // the newest request is the recovery's, still waited for
    bool joined_ = false;
};

// The carry-over of every port in the process, by port name.
class CarriedAnswers {
public:
    // What the last session on `port` left; the entry is gone afterwards.
    OwedAnswers Take(const std::string& port);
    void Leave(const std::string& port, const OwedAnswers& owed);
    // The process's carry-over (outlives every session).
    static CarriedAnswers& Process();

private:
    std::mutex mutex_;
    std::map<std::string, OwedAnswers> byPort_;
};

}  // namespace PYL71_NS
}  // namespace pyl71
