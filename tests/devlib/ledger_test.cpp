// The answer ledger on its own: sequences of requests sent, answered, lost, late,
// carried over to the next session on the port, an open that failed, and a close
// while answers are owed. Each step checks what the ledger says after it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AnswerLedger.h"

using namespace pyl71;

namespace {

enum class Op {
    Send,       // a request with `code` goes out
    TimeOut,    // its wait gives up
    Answer,     // an answer with `code` comes
    Recover,    // the recovery begins (its requests follow as Send)
    Recovered,  // the recovery ends
    Open,       // session `session` opens the port: takes the port's carry-over
    Close,      // session `session` closes: leaves what it owes
    Sync,       // the open's sync: a probe with `code` (0: the ledger's choice) goes out
    Synced,     // the probe's answer came (`code` 1) or not (0)
};

constexpr int kAny = -1;

struct Step {
    Op op;
    int code = 0;
    int session = 0;
    int owed = kAny;   // the count afterwards
    int takes = kAny;  // Answer with the newest request's code: the registration takes it
    int done = kAny;   // Answer: the newest request is answered now
    int probe = kAny;  // Open: the sync probe the ledger picks (0: none needed)
};

Step Send(int code, int owed = kAny) { return {Op::Send, code, 0, owed}; }
Step TimeOut() { return {Op::TimeOut}; }
Step Answer(int code, int takes, int done, int owed) {
    return {Op::Answer, code, 0, owed, takes, done};
}
Step Recover() { return {Op::Recover}; }
Step Recovered() { return {Op::Recovered}; }
Step Open(int session, int owed, int probe) {
    return {Op::Open, 0, session, owed, kAny, kAny, probe};
}
Step Close(int session) { return {Op::Close, 0, session}; }
Step Sync() { return {Op::Sync}; }
Step Synced(bool answered, int owed) { return {Op::Synced, answered ? 1 : 0, 0, owed}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Ledger : public ::testing::TestWithParam<Case> {};

TEST_P(Ledger, Sequence) {
    // Sessions one after the other on one port; steps without a session go to the
    // one opened last (session 0 is open from the start).
    CarriedAnswers port;
    const std::string name = "/dev/ttyACM0";
    std::vector<AnswerLedger> sessions(4);
    sessions[0].Join(port.Take(name));
    AnswerLedger* current = &sessions[0];
    uint8_t lastSent = 0;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        AnswerLedger& ledger = *current;
        switch (step.op) {
            case Op::Send:
                lastSent = static_cast<uint8_t>(step.code);
                ledger.Sent(lastSent);
                break;
            case Op::TimeOut: ledger.TimedOut(); break;
            case Op::Answer:
                // The parser asks only for an answer with the registered request's code.
                if (step.takes != kAny && step.code == lastSent) {
                    EXPECT_EQ(ledger.TakesNewest(), step.takes != 0);
                }
                EXPECT_EQ(ledger.Answered(static_cast<uint8_t>(step.code)), step.done != 0);
                break;
            case Op::Recover: ledger.BeginRecovery(); break;
            case Op::Recovered: ledger.EndRecovery(); break;
            case Op::Open:
                current = &sessions[static_cast<size_t>(step.session)];
                current->Join(port.Take(name));
                EXPECT_EQ(current->SyncProbe(), step.probe);
                break;
            case Op::Close:
                if (auto owed = sessions[static_cast<size_t>(step.session)].Leave())
                    port.Leave(name, *owed);
                break;
            case Op::Sync:
                lastSent = step.code ? static_cast<uint8_t>(step.code) : ledger.SyncProbe();
                ledger.BeginSync(lastSent);
                break;
            case Op::Synced: ledger.EndSync(step.code != 0); break;
        }
        if (step.owed != kAny) {
            EXPECT_EQ(current->Owed(), static_cast<uint32_t>(step.owed));
        }
    }
}

constexpr int kRead = 0x01, kWrite = 0x11, kProtect = 0x02, kBlock = 0x21;

const Case kCases[] = {
    {"AnsweredInTurn",
     {Send(kRead, 1), Answer(kRead, 1, 1, 0), Send(kWrite, 1), Answer(kWrite, 1, 1, 0)}},
    {"LateAnswerOfOtherCodeIsAbsorbed",
     {Send(kRead), TimeOut(), Send(kWrite, 2), Answer(kRead, kAny, 0, 1), Answer(kWrite, 1, 1, 0)}},
    {"LateAnswerOfSameCodeIsNotTaken",
     {Send(kRead), TimeOut(), Send(kRead, 2), Answer(kRead, 0, 0, 1), Answer(kRead, 1, 1, 0)}},
    {"LostAnswerIsDroppedByTheNextAnswer",
     {Send(kRead), TimeOut(), Send(kWrite, 2), Answer(kWrite, 1, 1, 0)}},
    {"StrayAnswerWithNothingOwed",
     {Answer(kWrite, kAny, 1, 0), Send(kRead, 1), Answer(kRead, 1, 1, 0)}},
    {"ClosedOwingNothing", {Send(kRead), Answer(kRead, 1, 1, 0), Close(0), Open(1, 0, 0)}},
    {"ClosedOwingIsCarriedOver",
     {Send(kRead), TimeOut(), Recover(), Send(kWrite), TimeOut(), Send(kWrite), TimeOut(),
      Send(kWrite), TimeOut(), Recovered(), Close(0), Open(1, 4, kProtect),
      // The late answers come during the open's settle, one by one.
      Answer(kRead, kAny, 0, 3), Answer(kWrite, kAny, 0, 2)}},
    {"SyncAnsweredClearsTheCount",
     {Send(kRead), TimeOut(), Close(0), Open(1, 1, kProtect), Sync(), Answer(kRead, kAny, 0, 1),
      Answer(kProtect, 1, 1, 0), Synced(true, 0)}},
    {"SyncUnansweredKeepsTheCount",
     {Send(kRead), TimeOut(), Close(0), Open(1, 1, kProtect), Sync(), Synced(false, 2),
      // The next request's answer comes after everything owed.
      Send(kRead, 3), Answer(kRead, 0, 0, 2), Answer(kProtect, kAny, 0, 1),
      Answer(kRead, 1, 1, 0)}},
    {"AllThreeProbeCodesOwed",
     {Send(kRead), TimeOut(), Send(kProtect), TimeOut(), Send(kBlock), TimeOut(), Close(0),
      Open(1, 3, 0)}},
    // An open whose port fails (another program holds it) closes without having
    // joined the port: what the earlier session left stays for the next open.
    {"OpenFailedKeepsTheCarryOver",
     {Send(kRead), TimeOut(), Recover(), Send(kWrite), TimeOut(), Send(kWrite), TimeOut(),
      Send(kWrite), TimeOut(), Recovered(), Close(0), Close(1), Open(2, 4, kProtect)}},
    {"OpenFailedWithNothingCarried", {Close(1), Open(2, 0, 0)}},
    // The recovery: an answer of its own code.
    {"RecoveryAfterLostRead",
     {Send(kRead), TimeOut(), Recover(), Send(kWrite, 2), Answer(kWrite, 1, 1, 0), Recovered()}},
    {"RecoveryAfterLateRead",
     {Send(kRead), TimeOut(), Recover(), Send(kWrite, 2), Answer(kRead, kAny, 0, 1),
      Answer(kWrite, 1, 1, 0), Recovered()}},
    // A lost write's answer has the recovery's code: the answer is taken as the
    // recovery's, and the write's stays owed (the safe side: at worst one too many).
    {"RecoveryAfterLostWrite",
     {Send(kWrite), TimeOut(), Recover(), Send(kWrite, 2), Answer(kWrite, 1, 1, 1), Recovered(),
      Close(0), Open(1, 1, kRead)}},
    {"RecoveryAfterLateWrite",
     {Send(kWrite), TimeOut(), Recover(), Send(kWrite, 2), Answer(kWrite, 1, 1, 1),
      Answer(kWrite, kAny, 1, 0), Recovered(), Close(0), Open(1, 0, 0)}},
    {"RecoveryAfterLostWriteAndLostFirstRecovery",
     {Send(kWrite), TimeOut(), Recover(), Send(kWrite), TimeOut(), Send(kWrite, 3),
      Answer(kWrite, 1, 1, 2), Recovered()}},
    {"RecoveryAfterLostReadAndLostFirstRecovery",
     {Send(kRead), TimeOut(), Recover(), Send(kWrite), TimeOut(), Send(kWrite, 3),
      // The read before the first recovery write is lost in any case.
      Answer(kWrite, 1, 1, 1), Recovered(), Close(0), Open(1, 1, kRead)}},
    // Outside the recovery the same answer stays the older request's.
    {"SameCodeOutsideTheRecoveryGoesToTheOldest",
     {Send(kWrite), TimeOut(), Send(kWrite, 2), Answer(kWrite, 0, 0, 1)}},
    // More owed than the ledger keeps codes of: answers are counted off.
    {"MoreOwedThanCodesKept",
     {Send(kRead), TimeOut(), Send(kRead), TimeOut(), Send(kRead), TimeOut(), Send(kRead),
      TimeOut(), Send(kRead), TimeOut(), Send(kRead), TimeOut(), Send(kRead), TimeOut(),
      Send(kRead), TimeOut(), Send(kWrite, 9), Answer(kRead, kAny, 0, 8), Answer(kWrite, 1, 1, 0)}},
};

INSTANTIATE_TEST_SUITE_P(Answers, Ledger, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace
