// End to end over a pty against the simulated board: data, protection blocks,
// late responses, closing, a port held elsewhere, a board that hangs up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <thread>

#include "Handles.h"
#include "board_fixture.h"
#include "read_tap.h"
#include "ReadOnlyRegisters.h"
#if PYL71_REVISION == 3
#include "pyl71boards.h"
#endif

using devlibtest::OpenBoard;
using devlibtest::Patiently;
using devlibtest::Stopwatch;

namespace {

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
    const auto before = open.board.memory();
    EXPECT_EQ(
        devlibtest::Patiently([&] { return PylWriteData(open.handle, 0, 1024, image.data()); }), 1);
    image = pyl71test::afterWholeWrite(image, before);  // the read-only registers stay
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
    // A requester that a loaded machine held up past the answer's arrival still
    // takes it (it is in the kernel when the requester looks): the call succeeds
    // with the board's data, and is made again, as a late answer is the subject.
    int32_t result = 1;
    for (int attempt = 1; attempt <= pyl71test::kLateAttempts && result == 1; ++attempt) {
        std::memset(buffer, 0xEE, sizeof buffer);
        result = PylReadData(open.handle, 0, 32, buffer);
        if (result == 1) {
            for (uint8_t b : buffer) ASSERT_EQ(b, 0x77);
            pyl71test::NoteRetry(devlibtest::RunningTest() + " (the answer came in time, attempt " +
                                 std::to_string(attempt) + ")");
        }
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(PylGetLastError(), kCurrent ? PYL_ERR_TIMEOUT_RECOVERED : PYL_ERR_RESPONSE);
    // The late answer goes out; the receive thread has taken it in once a later
    // request was answered (the current revision's recovery was one).
    ASSERT_TRUE(pyl71test::WaitFor([&] {
        bool answered = false;  // the last block read's answer
        for (const auto& r : open.board.requests())
            if (r.command == 0x21) answered = r.answered != std::chrono::steady_clock::time_point{};
        return answered;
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
    const double closeMs = devlibtest::CloseWhileTransferRuns(open);
    EXPECT_LT(closeMs, 2000);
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

#if PYL71_REVISION == 3
// Why the last open failed, as PylLinkEvent tells it.
int32_t LastOpenFailure(std::string& text) {
    char buffer[256] = {};
    const int32_t kind = PylLinkEvent(PYL_INVALID_HANDLE, buffer, sizeof buffer);
    text = buffer;
    return kind;
}
#endif

// A port that another program holds, and one that is not there: the open fails,
// and says which.
TEST(Link, PortHeldByAnotherProcess) {
    OpenBoard open;
    ASSERT_TRUE(open.Close());
    {
        devlibtest::HeldByOtherProcess other(open.board.path());
        ASSERT_TRUE(other.held());
        EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
#if PYL71_REVISION == 3
        std::string text;
        EXPECT_EQ(LastOpenFailure(text), PYL_LINK_BUSY) << text;
        EXPECT_NE(text.find("held by another program"), std::string::npos) << text;
#endif
    }
#if PYL71_REVISION == 3
#ifdef _WIN32
    const char* missing = "COM250";
#else
    const char* missing = "/nonexistent/ttyACM9";
#endif
    EXPECT_EQ(PylOpenPort(missing), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    std::string text;
    EXPECT_EQ(LastOpenFailure(text), PYL_LINK_MISSING) << text;
    EXPECT_NE(text.find(missing), std::string::npos) << text;
#endif
    open.handle = PylOpenHandle(0);
    EXPECT_NE(open.handle, PYL_INVALID_HANDLE);
}

// An unplugged board: the receive thread stops reading instead of spinning on the
// dead port, and requests end without an answer. A spinning thread would want a
// processor all the time (a share near 1), loaded machine or not.
TEST(Link, HungUpPortCostsNoProcessorTime) {
    OpenBoard open;
    open.board.hangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const pyl71test::BusiestThread busiest;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(busiest.Share(), 0.5) << busiest.Name();
    if (!kCurrent) {
        uint16_t word;
        EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    }
    EXPECT_TRUE(open.Close());
}

#if PYL71_REVISION == 3
// A local board unplugged: its link event is a hang-up, not a silent board.
TEST(Link, UnplugIsAHangUp) {
    OpenBoard open;
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    EXPECT_EQ(PylLinkEvent(open.handle, nullptr, 0), PYL_LINK_NONE);
    open.board.hangUp();
    uint16_t word;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    // The failed read may have ended before the receive thread noted the hang-up:
    // the event must come, within a generous bound.
    char text[256] = {};
    EXPECT_TRUE(devlibtest::WaitUntil(
        [&] { return PylLinkEvent(open.handle, text, sizeof text) == PYL_LINK_HANGUP; }, 5000))
        << text;
    EXPECT_NE(std::string(text).find("unplugged"), std::string::npos) << text;
}
#endif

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

// The tests' judge of a failed call (LateAnswers.h) excuses a failure only when
// that call's own answer came after its window: an answer held back by the board
// is late, one that never comes is a fault that stands.
struct Judged {
    const char* name;
    void (*spoil)(pyl71sim::SimBoard&);
    bool late;
    friend void PrintTo(const Judged& c, std::ostream* os) { *os << c.name; }
};
class LateJudge : public ::testing::TestWithParam<Judged> {};

TEST_P(LateJudge, LooksAtTheFailedCallsOwnAnswer) {
    const Judged& c = GetParam();
    OpenBoard open;
    uint16_t word = 0;
    ASSERT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0, &word); }), 1);
    // Think time before the call does not count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    c.spoil(open.board);
    pyl71test::LateWatch watch;
    ASSERT_EQ(PylReadWord(open.handle, 0, &word), 0);
    ASSERT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    EXPECT_EQ(watch.Late(), c.late) << watch.Why();
    open.board.setResponseDelayMs(0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, LateJudge,
    ::testing::Values(Judged{"HeldBack", [](pyl71sim::SimBoard& b) { b.setResponseDelayMs(80); },
                             true},
                      Judged{"Dropped", [](pyl71sim::SimBoard& b) { b.dropResponses(1); }, false}),
    [](const ::testing::TestParamInfo<Judged>& info) { return info.param.name; });
#endif

#if PYL71_REVISION == 3
// The receive thread sleeps the wait time after every run of wait-count reads,
// however fast bytes come: at most count reads per wait time (a wait count of 0
// sleeps after every read). Requests made meanwhile still get their own answers.
struct Throttle {
    const char* name;
    uint32_t ms, count;
    friend void PrintTo(const Throttle& c, std::ostream* os) { *os << c.name; }
};
class ThrottleLimitsReads : public ::testing::TestWithParam<Throttle> {};

TEST_P(ThrottleLimitsReads, WhileSnapshotsStream) {
    const Throttle& c = GetParam();
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = 100;
    devlibtest::ReadTapGuard tap;
    OpenBoard open(options);
    ASSERT_EQ(devlibtest::Patiently([&] { return PylStartAutoTrans(open.handle, 8); }), 1);
    ASSERT_EQ(PylSetWaitTimeMs_WaitCount(open.handle, c.ms, c.count), 1);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(2 * c.ms + 50));  // the run in course ends
    const Stopwatch watch;
    const uint64_t before = tap.Reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const uint64_t reads = tap.Reads() - before;
    // Runs that fit in the time that passed (a loaded machine only makes fewer), and one more.
    const uint64_t runs = static_cast<uint64_t>(watch.Ms()) / c.ms + 2;
    EXPECT_LE(reads, runs * std::max<uint32_t>(c.count, 1)) << "in " << watch.Ms() << " ms";
    // A request's answer is read past the throttle (by the requester itself, or by
    // the receive thread while the request waits): behind a stream faster than the
    // throttle lets through, it would otherwise wait behind the snapshots.
    for (uint16_t i = 0; i < 10; ++i) {
        const uint16_t value = static_cast<uint16_t>(0x7100 + i);
        ASSERT_EQ(PylWriteWord(open.handle, 0x0040, value), 1) << PylGetLastError();
        uint16_t word = 0;
        ASSERT_EQ(PylReadWord(open.handle, 0x0040, &word), 1) << PylGetLastError();
        EXPECT_EQ(word, value);
    }
    ASSERT_EQ(PylSetWaitTimeMs_WaitCount(open.handle, 1, 5000), 1);
}

INSTANTIATE_TEST_SUITE_P(Link, ThrottleLimitsReads,
                         ::testing::Values(Throttle{"EveryRead", 100, 0},
                                           Throttle{"RunsOfThree", 100, 3},
                                           Throttle{"RunsOfTwenty", 50, 20}),
                         [](const ::testing::TestParamInfo<Throttle>& info) {
                             return info.param.name;
                         });
#endif

}  // namespace
