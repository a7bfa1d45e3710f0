// Time-outs of the current revision: the link fails, the recovery runs, and every
// later request on the handle is refused. These wait real seconds by design.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"

using devlibtest::OpenBoard;
using devlibtest::Stopwatch;

namespace {

using pyl71test::CpuSeconds;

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

// Half a second on either side of the default 1000 ms, so that a loaded machine
// cannot move an answer across it.
TEST(TimeOut, ResponseInsideAndOutsideTheDefault) {
    OpenBoard open;
    uint16_t word = 0;
    open.board.setResponseDelayMs(500);
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 1);
    open.board.setResponseDelayMs(1500);
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    // The late answer is absorbed; the recovery's own answer comes within its 2000 ms.
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
}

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

// A response that never comes: the board still owes it, so no later answer can be
// paired with a request on this handle and the recovery fails after the default
// 1000 ms and three tries of 2000 ms.
TEST(TimeOut, LostResponseFailsRecovery) {
    OpenBoard open;
    open.board.dropResponses(1);
    Stopwatch watch;
    EXPECT_EQ(PylWriteWord(open.handle, 0, 5), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_FAILED);
    EXPECT_GE(watch.Ms(), 6900);
    EXPECT_LT(watch.Ms(), 10000);
}

// A late response during the recovery is absorbed by the counter: the recovery's
// own answer completes it.
TEST(TimeOut, LateResponseAbsorbedDuringRecovery) {
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.setResponseDelayMs(400);
    uint16_t word = 0xBEEF;
    EXPECT_EQ(PylReadWord(open.handle, 0x0200, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_EQ(word, 0xBEEF);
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

TEST(TimeOut, StartWithoutAnswer) {
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.setResponseDelayMs(300);
    EXPECT_EQ(PylStartAutoTrans(open.handle, 50), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    open.board.setResponseDelayMs(0);
    // The board got the start and the recovery stopped it again.
    EXPECT_FALSE(open.board.autoTransferRunning());
    EXPECT_EQ(open.board.countRequests(0xC0), 1u);
    EXPECT_TRUE(open.Close());
}

// An unplugged board: requests end by time-out, the recovery fails, and the
// receive thread does not spin on the dead port meanwhile.
TEST(TimeOut, HungUpBoard) {
    OpenBoard open;
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    open.board.hangUp();
    const double cpu = CpuSeconds();
    uint16_t word;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    // 10 when the request went out before the receive thread saw the hang-up, 11 when
    // the library already knew the link was dead; never a recovery that waits it out.
    const int32_t error = PylGetLastError();
    EXPECT_TRUE(error == PYL_ERR_TIMEOUT_FAILED || error == PYL_ERR_LINK_FAILED) << error;
    EXPECT_LT(CpuSeconds() - cpu, 3.0);
    EXPECT_EQ(PylBoardID(open.handle), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_TRUE(open.Close());
}

}  // namespace
