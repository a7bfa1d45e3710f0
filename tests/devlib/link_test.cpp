// End to end over a pty against the simulated board: data, protection blocks,
// late responses, closing, a port held elsewhere, a board that hangs up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "Handles.h"
#include "board_fixture.h"
#include "read_tap.h"

using devlibtest::OpenBoard;
using devlibtest::Patiently;
using devlibtest::Stopwatch;

namespace {

using pyl71test::CpuSeconds;

constexpr bool kCurrent = PYL71_REVISION == 3;

TEST(Link, WordsAndBlocks) {
    OpenBoard open;
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylWriteWord(open.handle, 0x0366, 0x1A2B); }), 1);
    EXPECT_EQ(open.board.word(0x0366), 0x1A2B);
    uint16_t word = 0;
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0x0366, &word); }), 1);
    EXPECT_EQ(word, 0x1A2B);

    std::array<uint8_t, 2048> image;
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(
        devlibtest::Patiently([&] { return PylWriteData(open.handle, 0, 1024, image.data()); }), 1);
    EXPECT_EQ(open.board.memory(), image);
    std::array<uint8_t, 2048> back{};
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadData(open.handle, 0, 1024, back.data()); }),
              1);
    EXPECT_EQ(back, image);
    uint8_t part[6] = {};
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadData(open.handle, 0x0400, 3, part); }), 1);
    EXPECT_EQ(0, std::memcmp(part, image.data() + 0x400, 6));
    // Bytes in address order: the word at an even address has its low byte first.
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0x0400, &word); }), 1);
    EXPECT_EQ(word, image[0x400] | image[0x401] << 8);
}

TEST(Link, ProtectionBlocks) {
    OpenBoard open;
    const uint8_t block[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    EXPECT_EQ(devlibtest::Patiently([&] { return PylWriteProtect(open.handle, 63, block); }), 1);
    const std::array<uint8_t, 8> stored = open.board.protect(63);
    EXPECT_EQ(0, std::memcmp(stored.data(), block, 8));
    open.board.setProtect(7, {9, 8, 7, 6, 5, 4, 3, 2});
    uint8_t read[8] = {};
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadProtect(open.handle, 7, read); }), 1);
    const uint8_t expected[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(0, std::memcmp(read, expected, 8));
}

#if PYL71_REVISION == 3
TEST(Link, BytesOfWords) {
    OpenBoard open;
    open.board.setWord(0x0120, 0xA1B2);
    uint8_t byte = 0;
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadByte(open.handle, 0x0121, &byte); }), 1);
    EXPECT_EQ(byte, 0xA1);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadByte(open.handle, 0x0120, &byte); }), 1);
    EXPECT_EQ(byte, 0xB2);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylWriteByte(open.handle, 0x0121, 0x3C); }), 1);
    EXPECT_EQ(open.board.word(0x0120), 0x3CB2);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylWriteByte(open.handle, 0x0120, 0x1FF); }), 1);
    EXPECT_EQ(open.board.word(0x0120), 0x3CFF);
}
#endif

// A response that comes after the request gave up must not land in the caller's
// buffer, which the caller may already use for something else.
TEST(Link, LateResponseLeavesCallerBufferUntouched) {
    OpenBoard open;
    std::array<uint8_t, 2048> image;
    image.fill(0x77);
    open.board.setMemory(image);
    uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    if (kCurrent) {
        PylSetTimeOutMs(open.handle, 100);
        open.board.setResponseDelayMs(300);
    } else {
        open.board.setResponseDelayMs(60);  // the earlier revision waits 20 ms
    }
    EXPECT_EQ(PylReadData(open.handle, 0, 32, buffer), 0);
    EXPECT_EQ(PylGetLastError(), kCurrent ? PYL_ERR_TIMEOUT_RECOVERED : PYL_ERR_RESPONSE);
    // The late answer goes out; the receive thread has taken it in once a later
    // request was answered (the current revision's recovery was one).
    ASSERT_TRUE(pyl71test::WaitFor([&] {
        for (const auto& r : open.board.requests())
            if (r.command == 0x21) return r.answered != std::chrono::steady_clock::time_point{};
        return false;
    }));
    open.board.setResponseDelayMs(0);
    uint16_t word = 0;
    if (kCurrent) {
        EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    } else {
        EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0, &word); }), 1);
        EXPECT_EQ(word, 0x7777);
    }
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xEE);
}

TEST(Link, CloseWhileSnapshotsStream) {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = 100;
    OpenBoard open(options);
    ASSERT_EQ(devlibtest::Patiently([&] { return PylStartAutoTrans(open.handle, 8); }), 1);
    ASSERT_TRUE(open.board.waitForRequests(1, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Stopwatch watch;
    // The earlier revision's stop may miss its 20 ms window behind the stream: the
    // close then reports 6, and releases the handle all the same.
    const int32_t closed = PylCloseHandle(open.handle);
    const int32_t error = PylGetLastError();
    EXPECT_TRUE(closed == 1 || (!kCurrent && error == PYL_ERR_RESPONSE))
        << closed << ", last error " << error;
    EXPECT_EQ(PylCloseHandle(open.handle), 0);
    open.handle = PYL_INVALID_HANDLE;
    EXPECT_LT(watch.Ms(), 2000);
    EXPECT_FALSE(open.board.autoTransferRunning());
}

// A receive thread that does not end in time is not freed under its feet: close
// returns after its wait, the session lives on while the thread is stuck, and the
// thread frees it, port and lock included, when it ends.
TEST(Link, CloseWithStuckReceiveThread) {
    devlibtest::ReadTapGuard tap;
    OpenBoard open;
    const std::weak_ptr<pyl71::BoardSession> session = pyl71::LiveSession(open.handle);
    ASSERT_FALSE(session.expired());
    tap.HoldNextRead();
    open.board.sendSnapshot();
    ASSERT_TRUE(tap.WaitHeld(5000));
    Stopwatch watch;
    EXPECT_TRUE(open.Close());
    EXPECT_GE(watch.Ms(), 1900);  // it waited for the thread before giving up on it
    EXPECT_FALSE(session.expired());
    EXPECT_EQ(PylCloseHandle(open.handle), 0);  // the handle is gone all the same
    tap.Release();
    EXPECT_TRUE(devlibtest::WaitUntil([&] { return session.expired(); }, 10000));
    open.handle = PylOpenHandle(0);
    EXPECT_NE(open.handle, PYL_INVALID_HANDLE);
}

TEST(Link, PortHeldByAnotherProcess) {
    OpenBoard open;
    ASSERT_TRUE(open.Close());
    const std::string device = open.host.devRoot() + "/ttyACM0";
    {
        devlibtest::HeldByOtherProcess other(device);
        ASSERT_TRUE(other.held());
        EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    }
    open.handle = PylOpenHandle(0);
    EXPECT_NE(open.handle, PYL_INVALID_HANDLE);
}

// An unplugged board: the receive thread stops reading instead of spinning on the
// dead port, and requests end without an answer.
TEST(Link, HungUpPortCostsNoProcessorTime) {
    OpenBoard open;
    open.board.hangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(CpuSeconds() - cpu, 0.3);
    if (!kCurrent) {
        uint16_t word;
        EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    }
    EXPECT_TRUE(open.Close());
}

#if PYL71_REVISION == 1
TEST(Link, MissingResponseFailsAfterTheFixedWait) {
    OpenBoard open;
    open.board.dropResponses(1);
    uint16_t word;
    Stopwatch watch;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0, &word); }), 1);
}
#endif

#if PYL71_REVISION == 3
// Wait count 0 with 100 ms: at most about ten reads a second however fast bytes come.
TEST(Link, ThrottleLimitsReads) {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = 100;
    devlibtest::ReadTapGuard tap;
    OpenBoard open(options);
    ASSERT_EQ(devlibtest::Patiently([&] { return PylStartAutoTrans(open.handle, 8); }), 1);
    ASSERT_EQ(PylSetWaitTimeMs_WaitCount(open.handle, 100, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint64_t before = tap.Reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(tap.Reads() - before, 13u);
    ASSERT_EQ(PylSetWaitTimeMs_WaitCount(open.handle, 1, 5000), 1);
}
#endif

}  // namespace
