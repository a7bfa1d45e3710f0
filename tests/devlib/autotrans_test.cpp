// Automatic snapshot transfer against the simulated board: start and stop rules,
// reads before and after snapshots, the double buffer, and whole snapshots while
// they stream at the shortest interval.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "Handles.h"
#include "board_fixture.h"

using devlibtest::OpenBoard;
using devlibtest::Patiently;

namespace {

constexpr bool kCurrent = PYL71_REVISION == 3;

// Snapshots only when the test pushes one: the board's own interval is minutes.
pyl71sim::SimOptions Manual() {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = 100000;
    return options;
}

std::array<uint8_t, 2048> Pattern(uint8_t seed) {
    std::array<uint8_t, 2048> image;
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(seed + i * 3);
    return image;
}

// Pushes one snapshot of `image` and waits until the library shows it.
bool PushSnapshot(OpenBoard& open, const std::array<uint8_t, 2048>& image) {
    open.board.setMemory(image);
    open.board.sendSnapshot();
    uint8_t gm[512];
    return pyl71test::WaitFor(
        [&] { return PylReadGM(open.handle, gm) == 1 && std::memcmp(gm, image.data(), 512) == 0; });
}

TEST(AutoTransfer, StartAndStopRules) {
    OpenBoard open(Manual());
    EXPECT_EQ(PylStartAutoTrans(open.handle, 7), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    EXPECT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 0x10000 + 800); }),
              1);  // taken as 16 bits
    EXPECT_EQ(open.board.autoTransferInterval(), 800u);
    EXPECT_EQ(PylStartAutoTrans(open.handle, 8), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_AUTO_RUNNING);
    EXPECT_EQ(Patiently([&] { return PylStopAutoTrans(open.handle); }), 1);
    EXPECT_FALSE(open.board.autoTransferRunning());
    open.board.clearRequests();
    if (kCurrent) {
        EXPECT_EQ(PylStopAutoTrans(open.handle), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_AUTO_STOPPED);
        EXPECT_EQ(open.board.requestCount(), 0u);
    } else {  // the earlier revision sends the stop whether or not the transfer runs
        EXPECT_EQ(Patiently([&] { return PylStopAutoTrans(open.handle); }), 1);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
        EXPECT_GE(open.board.requestCount(), 1u);
    }
}

TEST(AutoTransfer, ReadsFollowTheNewestSnapshot) {
    OpenBoard open(Manual());
    uint8_t gm[512];
    uint8_t mfr[8];
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 800); }), 1);
    EXPECT_EQ(PylReadGM(open.handle, gm), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    EXPECT_EQ(PylReadMFR(open.handle, mfr), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);

    const auto session = pyl71::LiveSession(open.handle);
    const uint8_t expectedBuffer[3] = {1, 0, 1};  // B, A, B
    std::array<uint8_t, 2048> image;
    for (uint8_t i = 0; i < 3; ++i) {
        image = Pattern(static_cast<uint8_t>(40 * i + 1));
        ASSERT_TRUE(PushSnapshot(open, image)) << "snapshot " << int(i);
        EXPECT_EQ(session->Snapshots().Latest(), expectedBuffer[i]);
    }
    EXPECT_EQ(PylReadGM(open.handle, gm), 1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
    EXPECT_EQ(0, std::memcmp(gm, image.data(), 512));
    EXPECT_EQ(PylReadMFR(open.handle, mfr), 1);
    EXPECT_EQ(0, std::memcmp(mfr, image.data() + 0x310, 8));
}

// Start and stop answers clear the valid flags: after a stop and a new start the
// reads wait for a fresh snapshot; while stopped they say so.
TEST(AutoTransfer, StopAndStartClearTheSnapshots) {
    OpenBoard open(Manual());
    uint8_t gm[512];
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 800); }), 1);
    ASSERT_TRUE(PushSnapshot(open, Pattern(9)));
    ASSERT_EQ(Patiently([&] { return PylStopAutoTrans(open.handle); }), 1);
    EXPECT_EQ(PylReadGM(open.handle, gm), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_AUTO_STOPPED);
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 800); }), 1);
    EXPECT_EQ(PylReadGM(open.handle, gm), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    ASSERT_TRUE(PushSnapshot(open, Pattern(77)));
}

TEST(AutoTransfer, CloseStopsTheTransfer) {
    OpenBoard open(Manual());
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 800); }), 1);
    ASSERT_TRUE(open.board.autoTransferRunning());
    devlibtest::CloseWhileTransferRuns(open);
    EXPECT_FALSE(open.board.autoTransferRunning());
}

// Snapshots at the shortest interval while another thread reads: every read is one
// whole snapshot (every byte of the chip image is set to the same value at once).
TEST(AutoTransfer, ReadsAreWholeSnapshotsWhileStreaming) {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = 50;
    OpenBoard open(options);
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 8); }), 1);
    const devlibtest::UniformImages changer(open.board, std::chrono::microseconds(200));
    uint8_t gm[512];
    uint8_t mfr[8];
    unsigned whole = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        if (PylReadGM(open.handle, gm) == 1) {
            ++whole;
            for (uint8_t b : gm) ASSERT_EQ(b, gm[0]);
        }
        if (PylReadMFR(open.handle, mfr) == 1) {
            for (uint8_t b : mfr) ASSERT_EQ(b, mfr[0]);
        }
    }
    EXPECT_GT(whole, 0u);
    EXPECT_GT(open.board.snapshotsSent(), 10u);
}

}  // namespace
