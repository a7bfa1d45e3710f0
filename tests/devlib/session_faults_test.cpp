// Faults of a session shown with a scripted board, through the exported functions
// only: noise on the link with the snapshot stream on and off, answers that an
// earlier request or an earlier session is owed, a late answer that comes in one
// write with the next, forked children, and a receive thread that must sleep
// while a request leads. Every call that fails must still end within its
// time-out and the recovery's tries.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "HeldByOtherProcess.h"
#include "ScriptedBoard.h"
#include "TestSupport.h"
#include "pyl71usbqrs.h"

using namespace pyl71test;

// Set in a forked child just before it exits: a leak checker's report there
// would be about the parent's threads, which the child does not have.
static volatile int gChildExiting = 0;
extern "C" __attribute__((used, visibility("default"))) int __lsan_is_turned_off() {
    return gChildExiting;
}

namespace {

// A failing call may take its time-out and the recovery's three tries of 2000 ms
// each; the rest is room for a loaded machine.
constexpr int kRecoveryMs = 3 * 2000;
constexpr int kSlackMs = 3000;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// An open handle, closed at the end unless the test closed it.
struct Handle {
    PylHandle h = PylOpenHandle(0);
    ~Handle() {
        if (h != PYL_INVALID_HANDLE) PylCloseHandle(h);
    }
    int32_t Close() {
        const int32_t result = PylCloseHandle(h);
        if (result == 1) h = PYL_INVALID_HANDLE;
        return result;
    }
};

bool NewestSnapshotIs(PylHandle h, uint8_t seed) {
    uint8_t gm[512] = {};
    return PylReadGM(h, gm) == 1 && gm[0] == seed && gm[511] == seed;
}

// ---- noise on the link ----

enum class Where { WithAnswer, Alone };

struct NoiseCase {
    const char* name;
    Bytes noise;
    // WithAnswer: in the same write as the answer to the third read; Alone: a write
    // of its own after the third read (with the stream on: between two snapshots).
    Where where;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class Noise : public ::testing::TestWithParam<std::tuple<NoiseCase, bool>> {};

TEST_P(Noise, CostsNoRequest) {
    // (named, not bound: the lambda below captures the case)
    const NoiseCase& c = std::get<0>(GetParam());
    const bool stream = std::get<1>(GetParam());
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Responder responder(board);
    for (uint16_t a = 0x100; a < 0x10A; a += 2) responder.SetWord(a, 0x1000 + a);
    responder.Start([&](size_t, const Frame& request) {
        const bool third = request.command == 0x01 && ScriptedBoard::Address(request) == 0x104;
        return third && c.where == Where::WithAnswer ? c.noise : Bytes{};
    });

    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    if (stream) {
        ASSERT_EQ(PylStartAutoTrans(session.h, 8), 1);
    }
    for (uint16_t a = 0x100; a < 0x10A; a += 2) {
        uint16_t word = 0;
        EXPECT_EQ(PylReadWord(session.h, a, &word), 1)
            << "read of " << a << ": last error " << PylGetLastError();
        EXPECT_EQ(word, 0x1000 + a);
        if (a == 0x104 && c.where == Where::Alone) board.Write(c.noise);
    }
    if (stream) {
        responder.SetSnapshotSeed(0x77);
        EXPECT_TRUE(WaitFor([&] { return NewestSnapshotIs(session.h, 0x77); }, 10000))
            << "no snapshot stored after the noise; last error " << PylGetLastError();
    }
    EXPECT_EQ(session.Close(), 1) << PylGetLastError();
    EXPECT_FALSE(responder.Streaming()) << "the close did not stop the stream";
}

const NoiseCase kNoise[] = {
    {"StrayStartBeforeAnswer", {0x02}, Where::WithAnswer},
    {"StrayStartBetweenFrames", {0x02}, Where::Alone},
    {"GarbageBeforeAnswer",
     {0xFF, 0x02, 0x55, 0x02, 0x02, 0x7E, 0x00, 0x03, 0x02},
     Where::WithAnswer},
    {"GarbageBetweenFrames", {0xFF, 0x02, 0x55, 0x02, 0x02, 0x7E, 0x00, 0x03, 0x02}, Where::Alone},
    {"ImpossibleLength", {0x02, 0x21, 0x7F, 0xFF}, Where::Alone},
    {"UnknownCommand", {0x02, 0x7E, 0x00, 0x02, 0xAA, 0xBB, 0x03}, Where::WithAnswer},
    {"OtherFrameWithWrongEndByte", {0x02, 0x11, 0x00, 0x01, 0x01, 0x04}, Where::WithAnswer},
};

INSTANTIATE_TEST_SUITE_P(Link, Noise,
                         ::testing::Combine(::testing::ValuesIn(kNoise), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Noise::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_StreamOn" : "_StreamOff");
                         });

// ---- answers owed to an earlier session ----

// The answer to the probe with which a session makes sure of what the board owes.
Bytes ProbeAnswer(const Frame& probe) {
    switch (probe.command) {
        case 0x01: return ScriptedBoard::WordAnswer(0x7100);
        case 0x02: return ScriptedBoard::ProtectAnswer(Bytes(8, 0x44));
        default: return ScriptedBoard::DataAnswer({0x12, 0x34});
    }
}

// A read (0x01) or a word write (0x11) of word 0x100 with a time-out of 100 ms, on
// a thread of its own.
std::future<int32_t> TimingOutRequest(PylHandle h, uint8_t command) {
    PylSetTimeOutMs(h, 100);
    return std::async(std::launch::async, [h, command] {
        uint16_t word = 0;
        return command == 0x01 ? PylReadWord(h, 0x100, &word) : PylWriteWord(h, 0x100, 0x1234);
    });
}

// A session reads word 0x100; the board keeps back the answer and the answers to
// the recovery's three writes, and the session is closed while the board owes all
// four (they stay held for Release()).
void CloseOwingFour(ScriptedBoard& board) {
    const ShortRecoveryTries shortTries;  // the board answers none of them in time
    Handle first;
    ASSERT_NE(first.h, PYL_INVALID_HANDLE);
    const auto start = std::chrono::steady_clock::now();
    auto call = TimingOutRequest(first.h, 0x01);
    ASSERT_TRUE(board.Request(10000));
    board.Hold(ScriptedBoard::WordAnswer(0xAAAA));
    for (int i = 0; i < 3; ++i) {
        const auto write = board.Request(10000);
        ASSERT_TRUE(write) << "recovery write " << i;
        EXPECT_EQ(write->command, 0x11);
        board.Hold(ScriptedBoard::StatusAnswer(0x11));
    }
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_FAILED);
    EXPECT_LE(MsSince(start), 100 + kRecoveryMs + kSlackMs);
    EXPECT_EQ(first.Close(), 1);
}

// Session 1's read and the recovery's three writes go unanswered, and it is closed.
// Session 2 reads another word. Either the board then sends everything it owed
// before session 2's answer, or it has forgotten the old requests: session 2 gets
// its own word in both cases.
class ReopenWhileAnswersAreOwed : public ::testing::TestWithParam<bool> {};

TEST_P(ReopenWhileAnswersAreOwed, NewSessionTakesOnlyItsOwnAnswer) {
    const bool boardAnswersLater = GetParam();
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    ASSERT_NO_FATAL_FAILURE(CloseOwingFour(board));
    if (!boardAnswersLater) board.DropHeld();
    auto open = std::async(std::launch::async, [] { return PylOpenHandle(0); });
    // The new session makes sure of the count with a request of its own, whose
    // answer cannot be taken for one of the owed ones.
    const auto probe = board.Request(10000);
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->command, 0x01);
    EXPECT_NE(probe->command, 0x11);
    const Bytes probeAnswer = probe->command == 0x02 ? ScriptedBoard::ProtectAnswer(Bytes(8, 0x44))
                                                     : ScriptedBoard::DataAnswer({0x12, 0x34});
    if (boardAnswersLater)
        board.Hold(probeAnswer);
    else
        board.Write(probeAnswer);
    Handle second;
    second.h = open.get();
    ASSERT_NE(second.h, PYL_INVALID_HANDLE);

    uint16_t word = 0;
    auto call = std::async(std::launch::async, [&] { return PylReadWord(second.h, 0x200, &word); });
    const auto read = board.Request(10000);
    ASSERT_TRUE(read);
    EXPECT_EQ(ScriptedBoard::Address(*read), 0x200);
    board.Hold(ScriptedBoard::WordAnswer(0xBBBB));
    board.Release();  // all that was owed, then the answer, in one write
    EXPECT_EQ(call.get(), 1) << PylGetLastError();
    EXPECT_EQ(word, 0xBBBB);
    EXPECT_EQ(second.Close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Link, ReopenWhileAnswersAreOwed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BoardAnswersLater" : "BoardForgotThem";
                         });

// Session 1 is closed while the board still owes its read and the recovery's three
// writes. An open in between fails (another program holds the port for a moment):
// the session after it still knows what the board owes, syncs, and reads its own
// word, not session 1's late one.
TEST(ReopenWhileAnswersAreOwed, AfterAFailedOpenStillSyncs) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    ASSERT_NO_FATAL_FAILURE(CloseOwingFour(board));
    {
        devlibtest::HeldByOtherProcess other(board.path());
        ASSERT_TRUE(other.held());
        EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    }
    auto open = std::async(std::launch::async, [] { return PylOpenHandle(0); });
    const auto probe = board.Request(3000);
    Handle second;
    if (probe) {
        EXPECT_NE(probe->command, 0x01);
        EXPECT_NE(probe->command, 0x11);
        board.Hold(ProbeAnswer(*probe));
    }
    second.h = open.get();
    ASSERT_TRUE(probe) << "the open after the failed one did not sync";
    ASSERT_NE(second.h, PYL_INVALID_HANDLE);
    uint16_t word = 0;
    auto call = std::async(std::launch::async, [&] { return PylReadWord(second.h, 0x120, &word); });
    const auto read = board.Request(10000);
    ASSERT_TRUE(read);
    EXPECT_EQ(ScriptedBoard::Address(*read), 0x120);
    board.Hold(ScriptedBoard::WordAnswer(0xBBBB));
    board.Release();  // all that was owed, the probe's answer, then the read's
    EXPECT_EQ(call.get(), 1) << PylGetLastError();
    EXPECT_EQ(word, 0xBBBB);
}

// A stale answer that comes in one write with nothing after it is dropped at open.
TEST(Open, DropsWhatTheBoardStillSends) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    board.Write(ScriptedBoard::WordAnswer(0xAAAA));
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    uint16_t word = 0;
    auto call =
        std::async(std::launch::async, [&] { return PylReadWord(session.h, 0x200, &word); });
    ASSERT_TRUE(board.Request(10000));
    board.Write(ScriptedBoard::WordAnswer(0xBBBB));
    EXPECT_EQ(call.get(), 1) << PylGetLastError();
    EXPECT_EQ(word, 0xBBBB);
}

// ---- a late answer and the recovery's answer in one write ----

struct LateCase {
    const char* name;
    uint8_t command;    // of the request that times out
    bool lost = false;  // its answer never comes: the board answers the recovery only
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateAnswerWithTheRecoverysAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswerWithTheRecoverysAnswer, RecoversWithOneWrite) {
    const LateCase& c = GetParam();
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    const auto start = std::chrono::steady_clock::now();
    auto call = TimingOutRequest(session.h, c.command);
    const auto request = board.Request(10000);
    ASSERT_TRUE(request);
    const auto recovery = board.Request(10000);
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->command, 0x11);
    const Bytes late =
        c.command == 0x01 ? ScriptedBoard::WordAnswer(0xAAAA) : ScriptedBoard::StatusAnswer(0x11);
    board.Write(c.lost ? ScriptedBoard::StatusAnswer(0x11)
                       : ScriptedBoard::Concat({late, ScriptedBoard::StatusAnswer(0x11)}));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_LE(MsSince(start), 100 + kRecoveryMs + kSlackMs);
    // The call has returned: a second recovery write would be in the terminal now.
    EXPECT_FALSE(board.RequestPending(50)) << "the recovery wrote twice";
}

INSTANTIATE_TEST_SUITE_P(Link, LateAnswerWithTheRecoverysAnswer,
                         ::testing::Values(LateCase{"ReadWord", 0x01}, LateCase{"WriteWord", 0x11},
                                           // The board answers in order: an answer to the
                                           // recovery's write means the read's was lost.
                                           LateCase{"ReadWordLost", 0x01, true}),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                             return info.param.name;
                         });

// ---- lost answers before the recovery's answer ----

// The board loses the answer to the request that times out and the answers to the
// first `lostRecoveryWrites` recovery writes, then answers the next recovery
// write. The recovery worked. When the lost answer had the recovery's own code (a
// word write), nothing tells whether the answer that came is the recovery's or the
// write's, late: the library takes it as the recovery's, and still counts the
// write's answer as owed, so the session after this one syncs before it trusts an
// answer.
struct LostCase {
    const char* name;
    uint8_t command;  // of the request that times out
    int lostRecoveryWrites;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class RecoveryAfterLostAnswers : public ::testing::TestWithParam<LostCase> {};

TEST_P(RecoveryAfterLostAnswers, RecoversAndTheNextSessionSyncs) {
    const LostCase& c = GetParam();
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    {
        Handle session;
        ASSERT_NE(session.h, PYL_INVALID_HANDLE);
        const auto start = std::chrono::steady_clock::now();
        auto call = TimingOutRequest(session.h, c.command);
        ASSERT_TRUE(board.Request(10000));
        for (int i = 0; i < c.lostRecoveryWrites; ++i) {
            const auto lost = board.Request(10000);
            ASSERT_TRUE(lost) << "recovery write " << i;
            EXPECT_EQ(lost->command, 0x11);
        }
        const auto recovery = board.Request(10000);
        ASSERT_TRUE(recovery) << "no recovery write after the lost ones";
        EXPECT_EQ(recovery->command, 0x11);
        board.Write(ScriptedBoard::StatusAnswer(0x11));
        EXPECT_EQ(call.get(), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
        EXPECT_LE(MsSince(start), 100 + kRecoveryMs + kSlackMs);
        EXPECT_FALSE(board.RequestPending(50)) << "the recovery wrote again after its answer";
        EXPECT_EQ(session.Close(), 1);
    }
    // What the board may still owe: the next session makes sure with a probe.
    auto open = std::async(std::launch::async, [] { return PylOpenHandle(0); });
    const auto probe = board.Request(10000);
    ASSERT_TRUE(probe) << "the next session did not sync";
    EXPECT_NE(probe->command, 0x11) << "a probe whose answer may be an owed one";
    board.Write(ProbeAnswer(*probe));
    Handle next;
    next.h = open.get();
    ASSERT_NE(next.h, PYL_INVALID_HANDLE);
    uint16_t word = 0;
    auto call = std::async(std::launch::async, [&] { return PylReadWord(next.h, 0x120, &word); });
    ASSERT_TRUE(board.Request(10000));
    board.Write(ScriptedBoard::WordAnswer(0xBBBB));
    EXPECT_EQ(call.get(), 1) << PylGetLastError();
    EXPECT_EQ(word, 0xBBBB);
}

INSTANTIATE_TEST_SUITE_P(Link, RecoveryAfterLostAnswers,
                         ::testing::Values(LostCase{"WriteWordLost", 0x11, 0},
                                           LostCase{"WriteWordAndFirstRecoveryLost", 0x11, 1},
                                           LostCase{"ReadWordAndFirstRecoveryLost", 0x01, 1}),
                         [](const ::testing::TestParamInfo<LostCase>& info) {
                             return info.param.name;
                         });

// ---- forked children ----

enum class ChildDoes { Close, Exit, Exec };

// The descriptor of this process that names `path`, or -1.
int DescriptorOf(const std::string& path) {
    int found = -1;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && path == std::string(target, static_cast<size_t>(n)))
                found = std::atoi(entry->d_name);
        }
        ::closedir(dir);
    }
    return found;
}

size_t CountLines(const std::string& file, const std::string& part) {
    std::ifstream in(file);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) ++count;
    return count;
}

class ForkedChild : public ::testing::TestWithParam<ChildDoes> {};

TEST_P(ForkedChild, LeavesTheParentsSessionAlone) {
    char trace[] = "/tmp/pyl71-fork-trace-XXXXXX";
    const int traceFd = ::mkstemp(trace);
    ASSERT_GE(traceFd, 0);
    ::close(traceFd);
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Responder responder(board);
    responder.SetWord(0x100, 0x1234);
    responder.Start();

    ::setenv("PYL71_TRACE", trace, 1);
    Handle session;
    ::unsetenv("PYL71_TRACE");
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    ASSERT_EQ(PylStartAutoTrans(session.h, 8), 1);
    uint16_t word = 0;
    ASSERT_EQ(PylReadWord(session.h, 0x100, &word), 1);
    const int portFd = DescriptorOf(board.path());
    ASSERT_GE(portFd, 0);
    const std::string check = "test ! -e /proc/self/fd/" + std::to_string(portFd);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        switch (GetParam()) {
            case ChildDoes::Close: {
                const auto start = std::chrono::steady_clock::now();
                const bool closed = PylCloseHandle(session.h) == 1;
                ::_exit(closed && MsSince(start) < 1500 ? 0 : 1);
            }
            case ChildDoes::Exit: gChildExiting = 1; std::exit(0);
            case ChildDoes::Exec:
                // The port is not handed on to another program.
                ::execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
        }
        ::_exit(126);
    }
    int status = -1;
    const bool ended = WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    // The parent's requests, snapshots and close all still work.
    EXPECT_EQ(PylReadWord(session.h, 0x100, &word), 1) << PylGetLastError();
    EXPECT_EQ(word, 0x1234);
    responder.SetSnapshotSeed(0x66);
    EXPECT_TRUE(WaitFor([&] { return NewestSnapshotIs(session.h, 0x66); }, 10000))
        << "no snapshot stored after the child; last error " << PylGetLastError();
    EXPECT_EQ(session.Close(), 1) << PylGetLastError();
    EXPECT_FALSE(responder.Streaming());
    // Every traced request once: the child wrote none of the parent's lines.
    EXPECT_EQ(CountLines(trace, " tx 01 "), 2u);
    EXPECT_EQ(CountLines(trace, " tx B0 "), 1u);
    ::unlink(trace);
}

INSTANTIATE_TEST_SUITE_P(Process, ForkedChild,
                         ::testing::Values(ChildDoes::Close, ChildDoes::Exit, ChildDoes::Exec),
                         [](const ::testing::TestParamInfo<ChildDoes>& info) {
                             switch (info.param) {
                                 case ChildDoes::Close: return "ChildCloses";
                                 case ChildDoes::Exit: return "ChildExits";
                                 default: return "ChildExecs";
                             }
                         });

// A handle inherited by a child is refused there: its calls would take the
// parent's answers.
TEST(ForkedChildCalls, AreRefused) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint16_t word = 0;
        const bool refused =
            PylReadWord(session.h, 0x100, &word) == 0 && PylGetLastError() == PYL_ERR_ARGUMENT;
        ::_exit(refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(board.RequestPending(50)) << "the child sent a request";
}

// ---- the receive thread while a request leads ----

std::set<std::string> Tasks() {
    std::set<std::string> tasks;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') tasks.insert(entry->d_name);
        ::closedir(dir);
    }
    return tasks;
}

long VoluntarySwitches(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

TEST(LeadingRequest, ReceiveThreadSleepsUntilTheLeadEnds) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    const std::set<std::string> before = Tasks();
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    // The receive thread (and any helper thread of a sanitizer's runtime).
    std::set<std::string> added;
    for (const std::string& t : Tasks())
        if (!before.count(t)) added.insert(t);
    ASSERT_FALSE(added.empty());
    const auto switches = [&] {
        long sum = 0;
        for (const std::string& t : added) sum += std::max(0L, VoluntarySwitches(t));
        return sum;
    };

    uint16_t word = 0;
    auto call =
        std::async(std::launch::async, [&] { return PylReadWord(session.h, 0x100, &word); });
    ASSERT_TRUE(board.Request(10000));
    const long first = switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const long second = switches();
    board.Write(ScriptedBoard::WordAnswer(0x5555));
    EXPECT_EQ(call.get(), 1) << PylGetLastError();
    EXPECT_EQ(word, 0x5555);
    // Woken every 2 ms it would switch about 200 times.
    EXPECT_LT(second - first, 40) << "the receive thread woke while the request led";
}

// A request waits for its answer in reads of at most a tenth of a second each:
// the wait still ends at the time-out (the recovery's write comes no earlier,
// and does come), and an unplug in the middle of one ends the
// request at once, not at a time-out a minute away. (An answer that comes after
// several such reads: TimeOutValues.)
TEST(LeadingRequest, KeepsItsTimeOutAcrossReads) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    ASSERT_EQ(PylSetTimeOutMs(session.h, 350), 1);
    uint16_t word = 0;
    const auto start = std::chrono::steady_clock::now();
    auto call =
        std::async(std::launch::async, [&] { return PylReadWord(session.h, 0x100, &word); });
    ASSERT_TRUE(board.Request(10000));
    const auto recovery = board.Request(10000);
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->command, 0x11);
    EXPECT_GE(MsSince(start), 350) << "the recovery came before the time-out";
    EXPECT_LE(MsSince(start), 350 + kSlackMs);
    board.Write(ScriptedBoard::StatusAnswer(0x11));
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
}

TEST(LeadingRequest, SeesAnUnplugAtOnce) {
    ScriptedBoard board;
    ASSERT_TRUE(board.ok());
    Handle session;
    ASSERT_NE(session.h, PYL_INVALID_HANDLE);
    ASSERT_EQ(PylSetTimeOutMs(session.h, 60000), 1);
    uint16_t word = 0;
    auto call =
        std::async(std::launch::async, [&] { return PylReadWord(session.h, 0x100, &word); });
    ASSERT_TRUE(board.Request(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a read or two in
    const auto unplugged = std::chrono::steady_clock::now();
    board.HangUp();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the request waits for its time-out on an unplugged board";
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_FAILED);
    EXPECT_LE(MsSince(unplugged), kSlackMs);
}

}  // namespace
