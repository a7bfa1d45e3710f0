// The library at its edges, against the simulated board: handles that always close,
// calls from several threads on one handle, handle values that never come back, a
// link that dies, corrupt answers on a live link, and a privileged program's
// environment.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"
#include "board_fixture.h"
#include "read_tap.h"

using devlibtest::OpenBoard;
using devlibtest::Patiently;
using devlibtest::Stopwatch;
using devlibtest::WaitUntil;

namespace {

constexpr bool kCurrent = PYL71_REVISION == 3;
// What a request gets on a link that failed before: the current revision refuses it
// (11); the earlier one, which has no link-failed state, finds no answer (6).
constexpr int32_t kDeadLinkError = kCurrent ? PYL_ERR_LINK_FAILED : PYL_ERR_RESPONSE;

// The current revision's time-out, where a test is not about time-outs: one
// request that a loaded machine holds up past the default second would fail the
// link and every call after it.
[[maybe_unused]] constexpr int32_t kPatientTimeoutMs = 10000;  // (the earlier revision has none)
void BePatient(PylHandle handle) {
#if PYL71_REVISION == 3
    ASSERT_EQ(PylSetTimeOutMs(handle, kPatientTimeoutMs), 1);
#else
    (void)handle;
#endif
}

pyl71sim::SimOptions Streaming(unsigned unitUs) {
    pyl71sim::SimOptions options;
    options.snapshotUnitUs = unitUs;
    return options;
}

// ---- close always releases the session ----

struct StopFailure {
    const char* name;
    // Leaves the board unable to answer the stop; the second function brings it back.
    void (*breakBoard)(OpenBoard&);
    void (*mendBoard)(OpenBoard&);
    int32_t closeError;  // the stop's last error, which close reports
    friend void PrintTo(const StopFailure& c, std::ostream* os) { *os << c.name; }
};

class CloseWhenTheStopFails : public ::testing::TestWithParam<StopFailure> {};

// The transfer runs and the board cannot answer its stop: close reports the stop's
// error, but the handle is gone all the same (thread ended, port and lock closed),
// so the board opens again.
TEST_P(CloseWhenTheStopFails, ReleasesTheHandle) {
    const StopFailure& c = GetParam();
    const pyl71test::ShortRecoveryTries shortTries;  // the board answers none of them
    OpenBoard open;
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 800); }), 1);
    if (kCurrent) {
        ASSERT_EQ(PylSetTimeOutMs(open.handle, 100), 1);
    }
    const std::weak_ptr<pyl71::BoardSession> session = pyl71::LiveSession(open.handle);
    c.breakBoard(open);
    const PylHandle handle = open.handle;
    EXPECT_EQ(PylCloseHandle(handle), 0);
    EXPECT_EQ(PylGetLastError(), c.closeError);
    open.handle = PYL_INVALID_HANDLE;
    EXPECT_TRUE(WaitUntil([&] { return session.expired(); }, 5000)) << "the session is freed";
    EXPECT_EQ(PylCloseHandle(handle), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    uint16_t word;
    EXPECT_EQ(PylReadWord(handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);

    c.mendBoard(open);
    open.handle = PylOpenHandle(0);
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    EXPECT_EQ(Patiently([&] { return PylReadWord(open.handle, 0, &word); }), 1);
}

void Unplug(OpenBoard& open) {
    open.host.unplug(0);
    open.board.hangUp();
}
// Unplugs, and waits until the library has seen the hang-up.
void UnplugAndWait(OpenBoard& open) {
    Unplug(open);
    uint8_t gm[512];
    EXPECT_TRUE(WaitUntil(
        [&] { return PylReadGM(open.handle, gm) == 0 && PylGetLastError() == kDeadLinkError; },
        5000));
}
void Replug(OpenBoard& open) {
    open.board.replug();
    open.host.plug(0, open.board);
}
void Silence(OpenBoard& open) { open.board.setSilent(true); }
void Unsilence(OpenBoard& open) { open.board.setSilent(false); }

// A silent board costs the current revision its time-out and the recovery's six
// tries (short ones here) before the stop gives up with 10.
INSTANTIATE_TEST_SUITE_P(
    Boards, CloseWhenTheStopFails,
    ::testing::Values(StopFailure{"Unplugged", UnplugAndWait, Replug, kDeadLinkError},
                      StopFailure{"Silent", Silence, Unsilence,
                                  kCurrent ? PYL_ERR_TIMEOUT_FAILED : PYL_ERR_RESPONSE}),
    [](const ::testing::TestParamInfo<StopFailure>& info) { return info.param.name; });

#if PYL71_REVISION == 3
// ---- a byte is written only into a word that was read ----

TEST(WriteByte, RefusedReadWritesNothing) {
    OpenBoard open;
    open.board.setWord(0x0120, 0x1234);
    open.board.clearRequests();
    open.board.refuseRequests(1);
    EXPECT_EQ(PylWriteByte(open.handle, 0x0121, 0xAB), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_RESPONSE);
    EXPECT_EQ(open.board.word(0x0120), 0x1234);
    EXPECT_EQ(open.board.countRequests(0x11), 0u);
    // The handle is still good, and the merge works once the read does.
    EXPECT_EQ(PylWriteByte(open.handle, 0x0121, 0xAB), 1);
    EXPECT_EQ(open.board.word(0x0120), 0xAB34);
}
#endif

// ---- several threads on one handle ----

// Each thread reads its own words (and one a block); every call brings the right
// value. Only in the earlier revision may a call fail, and only when its answer
// came after the fixed window (LateAnswers.h); the next request waits for that
// late answer before it goes out, but only so long (250 ms): an answer later still
// is taken for the next call's, so each such failure may spoil one later call. The
// current revision gets no failure and no wrong value.
TEST(Threads, OneHandleGivesEachCallItsOwnAnswer) {
    OpenBoard open;
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    BePatient(open.handle);
    std::array<uint8_t, 2048> image{};
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    open.board.setMemory(image);
    const auto wordAt = [&](size_t a) {
        return static_cast<uint16_t>(image[a] | image[a + 1] << 8);
    };

    constexpr int kThreads = 3;
    constexpr int kCalls = 300;
    std::atomic<int> wrong{0};
    devlibtest::FailedCalls failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t address = 0x100 + 0x40 * t;
            for (int i = 0; i < kCalls; ++i) {
                uint16_t word = 0;
                pyl71test::LateWatch watch(
                    {&open.board, 0x01, {uint8_t(address >> 8), uint8_t(address)}});
                if (PylReadWord(open.handle, address, &word) != 1)
                    failures.Add(watch);
                else if (word != wordAt(address))
                    ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        uint8_t block[64];
        for (int i = 0; i < kCalls; ++i) {
            pyl71test::LateWatch watch({&open.board, 0x21, {0x06, 0x00}});
            if (PylReadData(open.handle, 0x600, 32, block) != 1)
                failures.Add(watch);
            else if (std::memcmp(block, image.data() + 0x600, sizeof block) != 0)
                ++wrong;
        }
    });
    for (std::thread& t : threads) t.join();
    const int failed = failures.Count();
    EXPECT_EQ(failures.Unexplained(), 0) << failed << " calls failed";
    EXPECT_LE(wrong.load(), failures.Excused());
}

// A close on one thread while others are inside calls on the handle: the session
// is freed only after the last of them has left (the sanitizers watch), and every
// call after the close is refused.
TEST(Threads, CloseWhileOtherThreadsCall) {
    for (int round = 0; round < 4; ++round) {
        OpenBoard open(Streaming(1000));
        ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
        ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 8); }), 1);
        const PylHandle handle = open.handle;
        const std::vector<std::function<int32_t()>> calls = {
            [&] {
                uint16_t w;
                return PylReadWord(handle, 0x10, &w);
            },
            [&] {
                uint8_t gm[512];
                return PylReadGM(handle, gm);
            },
            [&] {
                uint8_t b[256];
                return PylReadData(handle, 0, 128, b);
            },
            [&] { return PylStopAutoTrans(handle) | PylStartAutoTrans(handle, 8); },
        };
        std::atomic<int> calling{0};
        std::atomic<bool> closed{false};
        std::vector<int32_t> afterClose(calls.size(), -1);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < calls.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int n = 0; !closed; ++n) {
                    calls[t]();
                    if (n == 3) ++calling;
                }
                afterClose[t] = calls[t]();
            });
        }
        ASSERT_TRUE(WaitUntil([&] { return calling == static_cast<int>(calls.size()); }, 20000));
        PylCloseHandle(handle);
        closed = true;
        for (std::thread& t : threads) t.join();
        open.handle = PYL_INVALID_HANDLE;
        for (size_t t = 0; t < calls.size(); ++t) EXPECT_EQ(afterClose[t], 0) << "call " << t;
        EXPECT_EQ(PylCloseHandle(handle), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    }
}

// Opening, closing, counting and searching boards on one thread while another
// thread keeps using the handle of a different board: the user gets every answer
// right (a failure only where the earlier revision's window explains it), and
// the other thread always finds both boards, opens and closes its own, and sees
// the busy board as held.
TEST(Threads, DiscoveryBesideAnotherHandle) {
    pyl71sim::SimBoard zero(devlibtest::BoardOptions({.identity = 1}));
    pyl71sim::SimBoard one(devlibtest::BoardOptions({.identity = 2}));
    pyl71sim::FakeHost host;
    host.addBoard(zero);
    host.addBoard(one);
    host.setEnvironment();
    const PylHandle busy = PylOpenHandle(1);
    ASSERT_NE(busy, PYL_INVALID_HANDLE);
    BePatient(busy);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    devlibtest::FailedCalls failures(true);  // the discovery calls set the last error too
    std::thread user([&] {
        for (uint16_t i = 0; !stop; ++i) {
            const uint16_t value = static_cast<uint16_t>(0x2000 + i);
            pyl71test::LateWatch write({&one, 0x11, {0x00, 0x60}});
            if (PylWriteWord(busy, 0x0060, value) != 1) {
                failures.Add(write);
                continue;
            }
            uint16_t word = 0;
            pyl71test::LateWatch read({&one, 0x01, {0x00, 0x60}});
            if (PylReadWord(busy, 0x0060, &word) != 1)
                failures.Add(read);
            else if (word != value)
                ++wrong;
        }
    });
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(PylCountDevice(), 2) << round;
        const PylHandle h = PylOpenHandle(0);
        EXPECT_NE(h, PYL_INVALID_HANDLE) << round;
        if (h != PYL_INVALID_HANDLE) {
            EXPECT_EQ(PylCloseHandle(h), 1) << round;
        }
        // The busy board's port is held: a second open of it is refused. (The last
        // error is the process's, which the user thread sets as well.)
        EXPECT_EQ(PylOpenHandle(1), PYL_INVALID_HANDLE) << round;
#if PYL71_REVISION == 3
        uint8_t count = 0;
        uint8_t identities[4] = {};
        EXPECT_EQ(PylSearchBoard(&count, identities), 1) << round;
        EXPECT_EQ(count, 2) << round;
        EXPECT_EQ(identities[0], 1) << round;
        EXPECT_EQ(identities[1], 0x80) << round;  // held by the user thread
#endif
    }
    stop = true;
    user.join();
    EXPECT_EQ(PylCloseHandle(busy), 1);
    const int failed = failures.Count();
    EXPECT_EQ(failures.Unexplained(), 0) << failed << " calls failed";
    EXPECT_LE(wrong.load(), failures.Excused());
}

// ---- handle values ----

TEST(Handles, AClosedHandleNeverNamesALaterSession) {
    OpenBoard open;
    const PylHandle first = open.handle;
    ASSERT_NE(first, PYL_INVALID_HANDLE);
    ASSERT_TRUE(open.Close());
    open.handle = PylOpenHandle(0);
    const PylHandle second = open.handle;
    ASSERT_NE(second, PYL_INVALID_HANDLE);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    uint16_t word;
    EXPECT_EQ(PylReadWord(first, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    EXPECT_EQ(PylCloseHandle(first), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    open.board.setWord(0x0040, 0x4321);
    EXPECT_EQ(Patiently([&] { return PylReadWord(second, 0x0040, &word); }), 1);
    EXPECT_EQ(word, 0x4321);
}

// ---- a link that dies ----

#if PYL71_REVISION == 3
struct HangUpCase {
    const char* name;
    bool transfer;
    friend void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }
};

class HangUpDuringRequest : public ::testing::TestWithParam<HangUpCase> {};

// A request is waiting (its time-out is 5 s) when the board is unplugged: it fails
// at once with 10, without waiting out its time-out and the recovery's tries, and
// later requests fail with 11. A running transfer cannot be stopped any more, so
// close reports 11, and releases the handle all the same.
TEST_P(HangUpDuringRequest, FailsAtOnce) {
    OpenBoard open(Streaming(1000));
    if (GetParam().transfer) {
        ASSERT_EQ(PylStartAutoTrans(open.handle, 100), 1);
    }
    ASSERT_EQ(PylSetTimeOutMs(open.handle, 5000), 1);
    open.board.setResponseDelayMs(60000);
    open.board.clearRequests();
    int32_t result = -1, error = -1;
    double ms = 0;
    std::thread requester([&] {
        uint16_t word;
        result = PylReadWord(open.handle, 0, &word);
        error = PylGetLastError();
    });
    ASSERT_TRUE(open.board.waitForRequests(1, 5000));
    Stopwatch watch;
    Unplug(open);
    requester.join();
    ms = watch.Ms();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, PYL_ERR_TIMEOUT_FAILED);
    EXPECT_LT(ms, 2500);  // the time-out alone is 5000
    uint16_t word;
    EXPECT_EQ(PylWriteWord(open.handle, 0, 1), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    EXPECT_EQ(PylCloseHandle(open.handle), GetParam().transfer ? 0 : 1);
    EXPECT_EQ(PylGetLastError(), GetParam().transfer ? PYL_ERR_LINK_FAILED : PYL_ERR_OK);
    EXPECT_EQ(PylCloseHandle(open.handle), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    open.handle = PYL_INVALID_HANDLE;
}

INSTANTIATE_TEST_SUITE_P(Link, HangUpDuringRequest,
                         ::testing::Values(HangUpCase{"Idle", false},
                                           HangUpCase{"Transferring", true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) {
                             return info.param.name;
                         });
#endif

// After an unplug the snapshot reads stop returning the last snapshot, as soon as
// the receive thread has seen the hang-up, and for good.
TEST(DeadLink, SnapshotReadsEnd) {
    OpenBoard open(Streaming(1000));
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, 20); }), 1);
    uint8_t gm[512];
    ASSERT_TRUE(WaitUntil([&] { return PylReadGM(open.handle, gm) == 1; }, 5000));
    Unplug(open);
    ASSERT_TRUE(WaitUntil([&] { return PylReadGM(open.handle, gm) == 0; }, 5000));
    EXPECT_EQ(PylGetLastError(), kDeadLinkError);
    uint8_t mfr[8];
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(PylReadGM(open.handle, gm), 0);
        EXPECT_EQ(PylReadMFR(open.handle, mfr), 0);
    }
    EXPECT_EQ(PylGetLastError(), kDeadLinkError);
    uint16_t word;
    EXPECT_EQ(PylReadWord(open.handle, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), kDeadLinkError);
}

// ---- corrupt answers on a live link ----

struct Corruption {
    const char* name;
    void (*spoil)(pyl71sim::SimBoard&);  // spoils the answer to the next request
    bool requestSucceeds;                // in the current revision
    // In the earlier revision: the request succeeds, fails (6), or either: a stray
    // start byte that reaches the library together with the answer makes a false
    // header of it, which swallows the answers after it up to the length it names
    // (so there the next request is not looked at).
    enum { kSucceeds, kFails, kEither } earlier;
    friend void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }
};

class CorruptAnswer : public ::testing::TestWithParam<Corruption> {};

// One request meets the fault. A stray start byte or garbage before the answer
// costs nothing in the current revision (the frame that never completes is given
// up after a quiet gap, and the answer behind it is found). An answer that is lost
// or malformed times the request out; the board answers the recovery's write in
// order after it, so the recovery succeeds (9: the lost answer cannot hold the
// recovery's), and the link stays failed (11). In the earlier revision a lost or malformed answer
// fails the request (6), the others cost nothing either (a late answer aside, LateAnswers.h), and
// the next request gets the right value.
TEST_P(CorruptAnswer, CostsAtMostTheRequestItMeets) {
    const Corruption& c = GetParam();
    OpenBoard open;
    open.board.setWord(0x0120, 0x5AC3);
    if (kCurrent) {
        ASSERT_EQ(PylSetTimeOutMs(open.handle, 500), 1);
    }
    uint16_t word = 0;
    ASSERT_EQ(Patiently([&] { return PylReadWord(open.handle, 0x0120, &word); }), 1);
    word = 0;
    c.spoil(open.board);
    pyl71test::LateWatch late;
    const int32_t result = PylReadWord(open.handle, 0x0120, &word);
    const int32_t error = PylGetLastError();
    if (result == 1) {
        EXPECT_EQ(word, 0x5AC3);
    }
    if (kCurrent) {
        EXPECT_EQ(result, c.requestSucceeds ? 1 : 0);
        EXPECT_EQ(error, c.requestSucceeds ? PYL_ERR_OK : PYL_ERR_TIMEOUT_RECOVERED);
        if (!c.requestSucceeds) {
            EXPECT_EQ(PylReadWord(open.handle, 0x0120, &word), 0);
            EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
        }
    } else {
        if (result == 0) {
            // A success that was due may fail only when its own answer came late.
            if (c.earlier == Corruption::kSucceeds) {
                EXPECT_TRUE(late.Late()) << late.Why();
            }
            EXPECT_EQ(error, PYL_ERR_RESPONSE);
        } else {
            EXPECT_NE(c.earlier, Corruption::kFails);
            EXPECT_EQ(error, PYL_ERR_OK);
        }
        if (c.earlier != Corruption::kEither) {
            word = 0;
            EXPECT_EQ(
                devlibtest::Patiently([&] { return PylReadWord(open.handle, 0x0120, &word); }), 1);
            EXPECT_EQ(word, 0x5AC3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CorruptAnswer,
    ::testing::Values(Corruption{"Dropped", [](pyl71sim::SimBoard& b) { b.dropResponses(1); },
                                 false, Corruption::kFails},
                      Corruption{"WrongLength",
                                 [](pyl71sim::SimBoard& b) { b.wrongLengthResponses(1); }, false,
                                 Corruption::kFails},
                      Corruption{"WrongEndByte",
                                 [](pyl71sim::SimBoard& b) { b.wrongEndByteResponses(1); }, false,
                                 Corruption::kFails},
                      Corruption{"StrayStartByte", [](pyl71sim::SimBoard& b) { b.sendRaw({0x02}); },
                                 true, Corruption::kEither},
                      Corruption{"Garbage",
                                 [](pyl71sim::SimBoard& b) {
                                     std::vector<uint8_t> junk(64);
                                     for (size_t i = 0; i < junk.size(); ++i)
                                         junk[i] = static_cast<uint8_t>(0x81 + i * 5);
                                     b.sendRaw(junk);
                                 },
                                 true, Corruption::kSucceeds}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.name; });

// ---- requests and a fast snapshot stream ----

// Snapshots every 0.8 ms while requests go back and forth: every request gets its
// own answer (the receive thread parses on after each snapshot), and snapshots keep
// coming. In the earlier revision a call may fail only when its answer came late,
// and that late answer may go to the next request. Its snapshots are 2048 bytes
// (a real link carries one in about 180 ms): every 8 ms rather than 0.8, so that
// the pty's backlog of snapshots does not hold its answers past their 20 ms.
TEST(Stream, RequestsBetweenSnapshots) {
    OpenBoard open(Streaming(100));
    BePatient(open.handle);
    ASSERT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, kCurrent ? 8 : 80); }), 1);
    const uint64_t before = open.board.snapshotsSent();
    int wrong = 0;
    devlibtest::FailedCalls failures;
    for (uint16_t i = 0; i < 200; ++i) {
        const uint32_t address = 0x0100 + 2 * (i % 64);
        const uint16_t value = static_cast<uint16_t>(0x3000 + i * 17);
        pyl71test::LateWatch write;
        if (PylWriteWord(open.handle, address, value) != 1) {
            failures.Add(write);
            continue;
        }
        uint16_t word = 0;
        pyl71test::LateWatch read;
        if (PylReadWord(open.handle, address, &word) != 1)
            failures.Add(read);
        else if (word != value)
            ++wrong;
    }
    const int failed = failures.Count();
    EXPECT_EQ(failures.Unexplained(), 0) << failed << " calls failed";
    EXPECT_LE(wrong, failed);
    EXPECT_GT(open.board.snapshotsSent(), before);
    uint8_t gm[512];
    EXPECT_TRUE(WaitUntil([&] { return PylReadGM(open.handle, gm) == 1; }, 5000));
    EXPECT_EQ(Patiently([&] { return PylStopAutoTrans(open.handle); }), 1);
}

// Snapshots every 0.8 ms while the chip image changes all the time and requests
// (words and whole blocks) go back and forth on another thread, so that snapshots
// arrive both while a request waits for its answer and between requests: every
// snapshot the board sent is stored, and every one read is whole (each image has
// one value in every byte). Where the requester reads its own answer, the port
// changes hands between it and the receive thread, and no snapshot may be lost
// there; where the receive thread reads everything (Windows), it must store the
// snapshots that come before an answer and still hand the answer over.
TEST(Stream, EverySnapshotStoredWhileRequestsRun) {
    OpenBoard open(Streaming(100));
    const auto session = pyl71::LiveSession(open.handle);
    ASSERT_NE(session, nullptr);
    const devlibtest::UniformImages changer(open.board, std::chrono::microseconds(300));
    std::atomic<bool> stop{false};
    std::atomic<unsigned> torn{0}, whole{0};
    std::thread reader([&] {
        uint8_t gm[512];
        while (!stop) {
            if (PylReadGM(open.handle, gm) != 1) continue;
            ++whole;
            for (uint8_t b : gm)
                if (b != gm[0]) {
                    ++torn;
                    break;
                }
        }
    });
    const uint32_t storedBefore = session->Snapshots().Stored();
    const uint64_t sentBefore = open.board.snapshotsSent();
    BePatient(open.handle);
    // The earlier revision's snapshots are 2048 bytes: every 8 ms rather than 0.8,
    // so that the stream leaves the link room for the answers within 20 ms.
    EXPECT_EQ(Patiently([&] { return PylStartAutoTrans(open.handle, kCurrent ? 8 : 80); }), 1);
    int tornBlocks = 0;
    devlibtest::FailedCalls failures;
    static uint8_t block[2048];
    // At least 300 pairs, and on until 50 snapshots went out while they ran (at most
    // 3000: a transfer that did not start sends none).
    int calls = 0;
    for (int i = 0; i < 300 || (open.board.snapshotsSent() - sentBefore < 50 && i < 3000); ++i) {
        calls += 2;
        uint16_t word = 0;
        pyl71test::LateWatch read;
        if (PylReadWord(open.handle, 0x0100, &word) != 1) failures.Add(read);
        pyl71test::LateWatch blockRead;
        if (PylReadData(open.handle, 0, 1024, block) != 1) {
            failures.Add(blockRead);
        } else if (std::memcmp(block, block + 1, sizeof block - 1) != 0) {
            ++tornBlocks;
        }
    }
    const int32_t stopped = Patiently([&] { return PylStopAutoTrans(open.handle); });
    stop = true;
    reader.join();
    ASSERT_EQ(stopped, 1);
    // The stop's answer came after every snapshot sent before it.
    const uint64_t sent = open.board.snapshotsSent() - sentBefore;
    EXPECT_EQ(session->Snapshots().Stored() - storedBefore, sent);
    EXPECT_GT(whole.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(tornBlocks, 0);
    // The current revision fails no call. In the earlier revision, whose answers
    // wait behind 2048-byte snapshots here, each failure is judged and printed; a
    // loaded machine can make answers late in runs that outlast this judge's view
    // of them, so the bound there is that most calls succeed.
    if (kCurrent) {
        EXPECT_EQ(failures.Unexplained(), 0) << failures.Count() << " calls failed";
    } else {
        failures.Unexplained();
        EXPECT_LT(failures.Count(), calls / 2) << "of " << calls;
    }
}

// ---- environment of a privileged program ----

// A set-group-ID program that links the library does not let its caller's
// environment point discovery at another device tree.
TEST(Environment, PrivilegedProgramIgnoresDeviceTreeVariables) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a set-group-ID program for another group needs root";
    std::vector<std::unique_ptr<pyl71sim::SimBoard>> boards;
    pyl71sim::FakeHost host;
    for (int i = 0; i < 2; ++i) {
        boards.push_back(std::make_unique<pyl71sim::SimBoard>(devlibtest::BoardOptions()));
        host.addBoard(*boards.back());
    }
    host.setEnvironment();
    const auto run = [](const std::string& program) {
        std::string out;
        if (FILE* p = popen(program.c_str(), "r")) {
            char buffer[64];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    };
    EXPECT_EQ(run(PYL71_ENV_PROBE), "2\n");
    const std::string copy = host.dir() + "/env_probe";
    std::filesystem::copy_file(PYL71_ENV_PROBE, copy);
    ASSERT_EQ(chown(copy.c_str(), static_cast<uid_t>(-1), 65534), 0);
    ASSERT_EQ(chmod(copy.c_str(), 02755), 0);
    const std::string secure = run(copy);
    EXPECT_FALSE(secure.empty());
    EXPECT_NE(secure, "2\n");
}

}  // namespace
