// The tests' judge of a failed call (LateAnswers.h) on facts written out by hand:
// it excuses a failure only when that call's own request, on its own board, was
// answered by the board after the window, and counts nothing after the failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LateAnswers.h"

namespace {

using pyl71test::CallRequest;
using pyl71test::Clock;
using pyl71test::TraceLine;
using Ms = std::chrono::duration<double, std::milli>;

const Clock::time_point t0 = Clock::now();
// Converts a millisecond offset from t0, which may be fractional or negative, to a Clock point;
// -0.0009 lands 0.9 microseconds before t0, inside the call's first microsecond but ahead of its
// traced start.
Clock::time_point At(double ms) { return t0 + std::chrono::duration_cast<Clock::duration>(Ms(ms)); }
// A request the library sent: its command code and its payload as hex text, so k0040 appears as
// "0040".
TraceLine Tx(double ms, unsigned code, std::string payload) {
    return {At(ms), false, code, std::move(payload)};
}
// An answer the library took in with the given code; the payload is always "01".
TraceLine Rx(double ms, unsigned code) { return {At(ms), true, code, "01"}; }
// A request as a board logged it; answered < 0: no answer yet, "dropped": none will come.
pyl71sim::Request Logged(uint8_t code, std::vector<uint8_t> payload, double received,
                         double answered, bool dropped = false) {
    pyl71sim::Request r;
    r.command = code;
    r.payload = std::move(payload);
    r.received = At(received);
    // A negative answered time leaves answered unset, meaning no answer has come yet.
    if (answered >= 0) r.answered = At(answered);
    r.unanswered = dropped;
    return r;
}

struct Row {
    const char* name;
    std::vector<TraceLine> trace;
    std::vector<std::vector<pyl71sim::Request>> boards;
    CallRequest known;  // its board: 1 + index, in `board`
    int board = 0;      // 0: not named
    // The verdict the judge must give: true when the failure is excused as the call's own late
    // answer.
    bool late;
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

class Judge : public ::testing::TestWithParam<Row> {};

// The call starts at 0 and fails at 25 ms.
TEST_P(Judge, ExcusesOnlyTheCallsOwnLateAnswer) {
    const Row& row = GetParam();
    // The call spans 0 to 25 ms. An answer logged at 40 ms comes after the failure, while answers
    // at 2, 3 or 4 ms come within it.
    const pyl71test::CallFacts facts{At(0), At(25), row.trace, row.boards};
    // A board value of 0 is passed as no board; otherwise board - 1 indexes boards, so 1 names the
    // first board's log.
    const auto j = pyl71test::Judge(
        facts, row.known, row.board ? std::optional<size_t>(row.board - 1) : std::nullopt);
    EXPECT_EQ(j.late, row.late) << j.why;
    // The judge must give a reason with either verdict.
    EXPECT_FALSE(j.why.empty());
}

const std::vector<uint8_t> k0040{0x00, 0x40}, k0060{0x00, 0x60};

INSTANTIATE_TEST_SUITE_P(
    Table, Judge,
    ::testing::Values(
        Row{"OwnAnswerHeldBackByTheBoard",
            {Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, 40)}},
            {},
            0,
            true},
        Row{"TheBoardReadTheRequestOnlyAfterTheFailure",
            {Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 30, 31)}},
            {},
            0,
            true},
        Row{"SentInTheCallsFirstMicrosecondTracedBeforeItsStart",
            {Tx(-0.0009, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, 40)}},
            {},
            0,
            true},
        Row{"OwnAnswerInTime",
            {Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, 3)}},
            {},
            0,
            false},
        Row{"BoardOnTimeLibraryTookItInLate",
            {Tx(1, 0x01, "0040"), Rx(24, 0x01)},
            {{Logged(0x01, k0040, 1.2, 3)}},
            {},
            0,
            false},
        Row{"InTimeStrayAnswerOfAnotherCode",
            {Tx(1, 0x11, "00401234"), Rx(2, 0x01), Rx(3, 0x11)},
            {{Logged(0x01, k0040, -1, 2), Logged(0x11, {0x00, 0x40, 0x12, 0x34}, 1.2, 3)}},
            {},
            0,
            false},
        Row{"AnotherThreadsLateAnswerIsNotTheCalls",
            {Tx(1, 0x01, "0060"), Tx(2, 0x01, "0040")},
            {{Logged(0x01, k0060, 1.2, 40), Logged(0x01, k0040, 2.2, 4)}},
            {nullptr, 0x01, k0040},
            0,
            false},
        Row{"AnotherThreadsInTimeAnswerDoesNotHideTheCallsLateOne",
            {Tx(1, 0x01, "0040"), Tx(2, 0x01, "0060")},
            {{Logged(0x01, k0040, 1.2, 40), Logged(0x01, k0060, 2.2, 4)}},
            {nullptr, 0x01, k0040},
            0,
            true},
        Row{"AnotherBoardsLateAnswerIsNotTheCalls",
            {Tx(1, 0x01, "0040"), Tx(2, 0x01, "0040")},
            {{Logged(0x01, k0040, 2.2, 4)}, {Logged(0x01, k0040, 1.2, 40)}},
            {nullptr, 0x01, k0040},
            1,
            false},
        Row{"TheSameRequestOnTwoBoardsUnnamed",
            {Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, 40)}, {Logged(0x01, k0040, 1.3, 40)}},
            {},
            0,
            false},
        Row{"TheCallsEarlierRequestLateItsLastInTime",
            {Tx(1, 0x21, "00000400"), Tx(12, 0x01, "0040")},
            {{Logged(0x21, {0x00, 0x00, 0x04, 0x00}, 1.2, 30), Logged(0x01, k0040, 12.2, 13)}},
            {},
            0,
            false},
        Row{"ALateAnswerAfterTheFailureDoesNotCount",
            {Tx(1, 0x01, "0040"), Tx(30, 0x01, "0060")},
            {{Logged(0x01, k0040, 1.2, 3), Logged(0x01, k0060, 30.2, 80)}},
            {},
            0,
            false},
        Row{"TheSameRequestAgainAfterTheFailureIsNotTheCalls",
            {Tx(1, 0x01, "0040"), Tx(30, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, 3), Logged(0x01, k0040, 30.2, 80)}},
            {},
            0,
            false},
        Row{"AnEarlierIdenticalRequestStillOnItsWayComesFirst",
            {Tx(-10, 0x01, "0040"), Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 2, 3), Logged(0x01, k0040, 2.5, 40)}},
            {},
            0,
            true},
        Row{"AnIdenticalRequestToABoardGoneSinceIsNotAhead",
            {Tx(-500, 0xB0, "0008"), Tx(-300, 0xC0, "-"), Tx(1, 0xB0, "0008")},
            {{Logged(0xB0, {0x00, 0x08}, 1.2, 40)}},
            {},
            0,
            true},
        Row{"AnswerDropped",
            {Tx(1, 0x01, "0040")},
            {{Logged(0x01, k0040, 1.2, -1, true)}},
            {},
            0,
            false},
        Row{"NoBoardGotTheRequest", {Tx(1, 0x01, "0040")}, {{}}, {}, 0, false},
        Row{"NoTrace", {}, {{Logged(0x01, k0040, 1.2, 40)}}, {}, 0, false},
        Row{"SnapshotsAreNoRequests",
            {Tx(1, 0x01, "0040"), Tx(2, 0xA0, "-")},
            {{Logged(0x01, k0040, 1.2, 40)}},
            {},
            0,
            true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
