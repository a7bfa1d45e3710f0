// Time-outs of the current revision: the link fails, the recovery runs, and every
// later request on the handle is refused. These wait real seconds by design.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"

using devlibtest::OpenBoard;
using devlibtest::Stopwatch;

namespace {

// The default time-out of 1000 ms, a recovery that works (9), and then 11 for every
// request, whatever else is wrong with its arguments; the handle still closes.
TEST(TimeOut, DefaultThenRecoveredThenLinkFailed) {
    OpenBoard open;
    open.board.setResponseDelayMs(1200);
    uint16_t word = 0xBEEF;
    Stopwatch watch;
    EXPECT_EQ(PylReadWord(open.handle, 0x0100, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_GE(watch.Ms(), 950);
    EXPECT_EQ(word, 0xBEEF);
    // The late answer was absorbed; the recovery's first write of SCR succeeded.
    EXPECT_EQ(open.board.countRequests(0x11), 1u);
    open.board.setResponseDelayMs(0);

    uint8_t buffer[2048];
    const std::vector<std::pair<std::string, std::function<int32_t()>>> calls = {
        {"ReadWord bad", [&] { return PylReadWord(open.handle, 1, nullptr); }},
        {"WriteWord", [&] { return PylWriteWord(open.handle, 0, 1); }},
        {"ReadProtect bad", [&] { return PylReadProtect(open.handle, 64, buffer); }},
        {"WriteProtect", [&] { return PylWriteProtect(open.handle, 0, buffer); }},
        {"ReadData bad", [&] { return PylReadData(open.handle, 0, 0, buffer); }},
        {"WriteData", [&] { return PylWriteData(open.handle, 0, 1, buffer); }},
        {"StartAutoTrans bad", [&] { return PylStartAutoTrans(open.handle, 7); }},
        {"StopAutoTrans", [&] { return PylStopAutoTrans(open.handle); }},
        {"ReadGM no buffer", [&] { return PylReadGM(open.handle, nullptr); }},
        {"ReadMFR", [&] { return PylReadMFR(open.handle, buffer); }},
        {"ReadByte", [&] { return PylReadByte(open.handle, 3, buffer); }},
        {"WriteByte", [&] { return PylWriteByte(open.handle, 3, 1); }},
    };
    open.board.clearRequests();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), 0) << name;
        EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED) << name;
    }
    EXPECT_EQ(PylBoardID(open.handle), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_EQ(open.board.requestCount(), 0u);
    EXPECT_TRUE(open.Close());
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
}

// One answer comes after the time-out (the default 1000 ms, or one set): the call
// fails, the recovery absorbs the late answer and completes with its own (9), the
// caller's buffer stays untouched, and the call took at least its time-out. Only
// the first answer is late, so the recovery's own answer comes right behind it,
// well inside its 2000 ms on any machine.
struct LateAnswer {
    const char* name;
    int32_t timeoutMs;  // 0: the default
    unsigned delayMs;   // of the call's answer; always more than the time-out
    uint8_t command;    // the call's request
    std::function<int32_t(PylHandle, uint16_t&)> call;
    friend void PrintTo(const LateAnswer& c, std::ostream* os) { *os << c.name; }
};
class LateAnswerAbsorbed : public ::testing::TestWithParam<LateAnswer> {};

TEST_P(LateAnswerAbsorbed, ByTheRecovery) {
    const LateAnswer& c = GetParam();
    OpenBoard open;
    if (c.timeoutMs > 0) {
        ASSERT_EQ(PylSetTimeOutMs(open.handle, c.timeoutMs), 1);
    }
    open.board.clearRequests();
    open.board.setResponseDelayMs(c.delayMs);
    open.board.afterRequest(1, [&board = open.board] { board.setResponseDelayMs(0); });
    uint16_t word = 0xBEEF;
    const Stopwatch watch;
    EXPECT_EQ(c.call(open.handle, word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_GE(watch.Ms(), (c.timeoutMs > 0 ? c.timeoutMs : 1000) - 50);
    EXPECT_EQ(word, 0xBEEF);
    const auto requests = open.board.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().command, c.command);
    // A start that the board carried out is stopped again by the recovery.
    EXPECT_FALSE(open.board.autoTransferRunning());
    EXPECT_EQ(open.board.countRequests(0xC0), c.command == 0xB0 ? 1u : 0u);
    EXPECT_TRUE(open.Close());
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, LateAnswerAbsorbed,
    ::testing::Values(LateAnswer{"DefaultWindow", 0, 1500, 0x01,
                                 [](PylHandle h, uint16_t& w) { return PylReadWord(h, 0, &w); }},
                      LateAnswer{
                          "SetWindow", 100, 400, 0x01,
                          [](PylHandle h, uint16_t& w) { return PylReadWord(h, 0x0200, &w); }},
                      LateAnswer{"StartAutoTrans", 100, 300, 0xB0,
                                 [](PylHandle h, uint16_t&) { return PylStartAutoTrans(h, 50); }}),
    [](const ::testing::TestParamInfo<LateAnswer>& info) { return info.param.name; });

// The time-out is taken as given: 0 and any negative value end every request at
// once (a time-out; the recovery then waits its own 2000 ms and succeeds), the
// largest value waits as long as the answer takes. None of them hangs or wraps.
struct TimeOutValue {
    const char* name;
    int32_t ms;
    bool answered;  // the request gets its answer
};
class TimeOutValues : public ::testing::TestWithParam<TimeOutValue> {};

TEST_P(TimeOutValues, AreTakenAsGiven) {
    const TimeOutValue& c = GetParam();
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, c.ms), 1);
    open.board.setWord(0x0040, 0x6D2C);
    open.board.setResponseDelayMs(200);
    uint16_t word = 0;
    const Stopwatch watch;
    const int32_t result = PylReadWord(open.handle, 0x0040, &word);
    const int32_t error = PylGetLastError();
    if (c.answered) {
        EXPECT_EQ(result, 1) << error;
        EXPECT_EQ(word, 0x6D2C);
        EXPECT_GE(watch.Ms(), 190);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, PYL_ERR_TIMEOUT_RECOVERED);
        EXPECT_EQ(word, 0);
    }
    // A generous bound: a wait turned endless would stop here.
    EXPECT_LT(watch.Ms(), 10000);
    EXPECT_TRUE(open.Close());
}

INSTANTIATE_TEST_SUITE_P(TimeOut, TimeOutValues,
                         ::testing::Values(TimeOutValue{"Zero", 0, false},
                                           TimeOutValue{"MinusOne", -1, false},
                                           TimeOutValue{"Lowest", INT32_MIN, false},
                                           TimeOutValue{"Highest", INT32_MAX, true}),
                         [](const ::testing::TestParamInfo<TimeOutValue>& info) {
                             return info.param.name;
                         });

// After the first time-out every wait is 2000 ms whatever was set before: three
// unanswered recovery tries take six seconds, and the result is 10.
TEST(TimeOut, SilentBoardFailsRecoveryWithTwoSecondWaits) {
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.setSilent(true);
    uint16_t word;
    Stopwatch watch;
    EXPECT_EQ(PylWriteWord(open.handle, 0, 5), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_FAILED);
    EXPECT_GE(watch.Ms(), 5900);
    EXPECT_LT(watch.Ms(), 9000);
    EXPECT_EQ(open.board.countRequests(0x11), 4u);
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
}

// A write's answer that never comes: the recovery's own write (same command)
// is answered, and the recovery takes that answer as its own after the default
// 1000 ms, without waiting out its tries of 2000 ms. (The write's answer stays
// counted as owed, so the next session on the port makes sure before it trusts an
// answer.)
TEST(TimeOut, LostWriteResponseStillRecovers) {
    OpenBoard open;
    open.board.dropResponses(1);
    Stopwatch watch;
    EXPECT_EQ(PylWriteWord(open.handle, 0, 5), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_GE(watch.Ms(), 900);
    EXPECT_LT(watch.Ms(), 1000 + 2000);
}

// Automatic transfer on, slow (every 100 ms) or fast (every 0.8 ms, the recovery's
// answers queued behind snapshots): the recovery also stops it, and the handle closes.
struct Stream {
    unsigned unitUs;
    unsigned interval;
};
class RecoveryDuringTransfer : public ::testing::TestWithParam<Stream> {};

TEST_P(RecoveryDuringTransfer, StopsIt) {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = GetParam().unitUs;
    OpenBoard open(options);
    ASSERT_EQ(PylStartAutoTrans(open.handle, GetParam().interval), 1);
    ASSERT_TRUE(open.board.autoTransferRunning());
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.setResponseDelayMs(300);
    uint16_t word;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    open.board.setResponseDelayMs(0);
    EXPECT_FALSE(open.board.autoTransferRunning());
    EXPECT_EQ(PylReadGM(open.handle, reinterpret_cast<uint8_t*>(&word)), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_TRUE(open.Close());
}

INSTANTIATE_TEST_SUITE_P(TimeOut, RecoveryDuringTransfer,
                         ::testing::Values(Stream{1000, 100}, Stream{100, 8}),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                             return info.param.unitUs == 100 ? "Fast" : "Slow";
                         });

// An unplugged board: requests end by time-out and the recovery fails at once.
// (That the receive thread does not spin on the dead port: link_test.)
TEST(TimeOut, HungUpBoard) {
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.hangUp();
    uint16_t word;
    const Stopwatch watch;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    // 10 when the request went out before the receive thread saw the hang-up, 11 when
    // the library already knew the link was dead; never a recovery that waits it out
    // (three tries of 2000 ms): the dead port fails it at once.
    const int32_t error = PylGetLastError();
    EXPECT_TRUE(error == PYL_ERR_TIMEOUT_FAILED || error == PYL_ERR_LINK_FAILED) << error;
    EXPECT_LT(watch.Ms(), 4000);
    EXPECT_EQ(PylBoardID(open.handle), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_TRUE(open.Close());
}

}  // namespace
