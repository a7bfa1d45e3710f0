// The pyl71-sim program's --fault-after: the faults reach exactly the requests after
// the N-th, even when the requests come back to back in one write.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostLink.h"
#include "support/ChildProcess.h"
#include "pyl71sim/SimBoard.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pyl71sim::SimBoard;

// Generous: only a broken simulator takes this long to answer.
constexpr int kAnswerMs = 10000;

// pyl71-sim as a child process that dies with the test.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]), close(out[1]), close(in[0]), close(in[1]);
            std::vector<char*> argv{const_cast<char*>(PYL71_SIM_PROGRAM)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        stdin_ = in[1];
        out_ = fdopen(out[0], "r");
        // "board 0: /dev/pts/N (identity ...)", then "ready".
        char line[512];
        while (out_ && std::fgets(line, sizeof line, out_)) {
            const std::string text = line;
            if (text.rfind("ready", 0) == 0) break;
            if (path_.empty() && text.rfind("board 0: ", 0) == 0)
                path_ = text.substr(9, text.find_first_of(" \n", 9) - 9);
        }
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
        if (stdin_ >= 0) close(stdin_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& path() const { return path_; }

    // A command line on the simulator's standard input, then "status" as a
    // barrier: once the status line is back, the command has been applied.
    // Returns the status line ("" when none came).
    std::string command(const std::string& line) {
        const std::string text = line + "\nstatus\n";
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
        return readLine("board 0: ", kAnswerMs);
    }
    // The next line of standard output that starts with `prefix`, skipping others.
    std::string readLine(const std::string& prefix, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char line[512];
        while (out_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fileno(out_), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            if (!std::fgets(line, sizeof line, out_)) return "";
            if (std::string(line).rfind(prefix, 0) == 0) return line;
        }
        return "";
    }
    // True while the process runs.
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* out_ = nullptr;
    std::string path_;
};

// Six requests of different commands, so that every answer names its request.
std::vector<Bytes> SixRequests() {
    return {
        SimBoard::frame(0x01, {0x00, 0x00}),                 // read word 0
        SimBoard::frame(0x11, {0x00, 0x10, 0x12, 0x34}),     // write word 0x10
        SimBoard::frame(0x02, {5}),                          // read protection block 5
        SimBoard::frame(0x12, {6, 1, 2, 3, 4, 5, 6, 7, 8}),  // write protection block 6
        SimBoard::frame(0x21, {0x00, 0x00, 0x00, 0x02}),     // read data 0, 2 bytes
        SimBoard::frame(0xC0, {}),                           // stop automatic transfer
    };
}

// Their answers from a chip at rest.
std::vector<Bytes> SixAnswers() {
    return {SimBoard::frame(0x01, {1, 0, 0}),
            SimBoard::frame(0x11, {1}),
            SimBoard::frame(0x02, {1, 0, 0, 0, 0, 0, 0, 0, 0}),
            SimBoard::frame(0x12, {1}),
            SimBoard::frame(0x21, {1, 0, 0}),
            SimBoard::frame(0xC0, {1})};
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

struct FaultCase {
    const char* name;
    std::vector<std::string> fault;
    // What stands where the fourth answer would: the answer itself changed, or bytes
    // before it.
    Bytes (*fourth)(const Bytes& answer);
    enum { kAnswers, kNoMoreAnswers, kHangsUp } after;  // from the fourth request on
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class FaultAfter : public ::testing::TestWithParam<FaultCase> {};

// The first three requests are answered whatever the fault; then the fault meets
// the fourth. A fault that is used up lets a seventh request be answered: its
// answer ends what the host reads, so an extra or missing answer before it shows
// without a timed wait. The requests go in one write, except before a hang-up,
// which takes with it what the host has not read yet (as an unplug does): there
// the host reads the first three answers before it sends the rest.
TEST_P(FaultAfter, ReachesExactlyTheRequestsAfterTheNth) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = {"--scenario", "idle", "--fault-after", "3"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    SimProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    const std::vector<Bytes> requests = SixRequests();
    const std::vector<Bytes> answers = SixAnswers();

    Bytes first, rest, expected;
    for (size_t i = 0; i < requests.size(); ++i) Append(i < 3 ? first : rest, requests[i]);
    for (size_t i = 0; i < 3; ++i) Append(expected, answers[i]);

    switch (c.after) {
        case FaultCase::kAnswers:
            Append(expected, c.fourth(answers[3]));
            Append(expected, answers[4]);
            Append(expected, answers[5]);
            Append(rest, SimBoard::frame(0x01, {0x00, 0x10}));  // read word 0x10: 0x1234
            Append(expected, SimBoard::frame(0x01, {1, 0x12, 0x34}));
            Append(first, rest);
            link.send(first);
            EXPECT_EQ(link.fill(expected.size(), kAnswerMs), expected);
            break;
        case FaultCase::kNoMoreAnswers:
            Append(first, rest);
            link.send(first);
            ASSERT_EQ(link.fill(expected.size(), kAnswerMs), expected);
            // Nothing more comes; a short look can only miss an extra answer, never fail.
            EXPECT_EQ(link.fill(expected.size() + 1, 300), expected);
            break;
        case FaultCase::kHangsUp:
            link.send(first);
            ASSERT_EQ(link.fill(expected.size(), kAnswerMs), expected) << "answers before it";
            link.send(rest);
            EXPECT_TRUE(link.pollFor(POLLHUP, kAnswerMs)) << "the terminal hangs up";
            EXPECT_EQ(link.fill(expected.size() + 1, 300), expected);
            break;
    }
}

Bytes Dropped(const Bytes&) { return {}; }
Bytes WrongEnd(const Bytes& a) {
    Bytes b = a;
    b.back() = 0x04;
    return b;
}
Bytes WrongLength(const Bytes& a) {
    Bytes payload(a.begin() + 4, a.end() - 1);
    payload.push_back(0);
    return SimBoard::frame(a[1], payload);
}
Bytes StrayFirst(const Bytes& a) {
    Bytes b{0x02};
    b.insert(b.end(), a.begin(), a.end());
    return b;
}
Bytes GarbageFirst(const Bytes& a) {
    Bytes b;
    for (unsigned i = 0; i < 5; ++i) b.push_back(static_cast<uint8_t>(0x5A + 37 * i) | 0x80);
    b.insert(b.end(), a.begin(), a.end());
    return b;
}
Bytes Same(const Bytes& a) { return a; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultAfter,
    ::testing::Values(FaultCase{"Drop", {"--drop", "1"}, Dropped, FaultCase::kAnswers},
                      FaultCase{"WrongEnd", {"--wrong-end", "1"}, WrongEnd, FaultCase::kAnswers},
                      FaultCase{
                          "WrongLength", {"--wrong-length", "1"}, WrongLength, FaultCase::kAnswers},
                      FaultCase{"Stray", {"--stray"}, StrayFirst, FaultCase::kAnswers},
                      FaultCase{"Garbage", {"--garbage", "5"}, GarbageFirst, FaultCase::kAnswers},
                      FaultCase{"Silent", {"--silent"}, Same, FaultCase::kNoMoreAnswers},
                      FaultCase{"HangUp", {"--hang-up"}, Same, FaultCase::kHangsUp}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// ---- commands on standard input ----

// A fault given on standard input reaches the next requests: a known request is
// answered as the fault makes it, and a second one (the marker) normally.
struct InputCase {
    const char* name;
    const char* command;
    Bytes (*answer)(const Bytes& answer);
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};
class StandardInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(StandardInput, CommandReachesTheNextRequest) {
    const InputCase& c = GetParam();
    SimProcess sim({"--scenario", "idle"});
    ASSERT_FALSE(sim.path().empty());
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    ASSERT_NE(sim.command(c.command), "") << "no status line after " << c.command;
    Bytes requests = SimBoard::frame(0x11, {0x00, 0x10, 0x12, 0x34});  // write word 0x10
    Append(requests, SimBoard::frame(0x01, {0x00, 0x10}));             // read it back
    link.send(requests);
    Bytes expected = c.answer(SimBoard::frame(0x11, {1}));
    Append(expected, SimBoard::frame(0x01, {1, 0x12, 0x34}));
    EXPECT_EQ(link.fill(expected.size(), kAnswerMs), expected);
}

INSTANTIATE_TEST_SUITE_P(SimProgram, StandardInput,
                         ::testing::Values(InputCase{"Drop", "drop 1", Dropped},
                                           InputCase{"WrongEnd", "wrong-end 1", WrongEnd},
                                           InputCase{"WrongLength", "wrong-length 1", WrongLength},
                                           InputCase{"Stray", "stray", StrayFirst},
                                           InputCase{"Garbage", "garbage 5", GarbageFirst},
                                           // A line that is no command, or a bad number, changes
                                           // nothing and does not end the simulator.
                                           InputCase{"Unknown", "explode 3", Same},
                                           InputCase{"BadNumber", "drop many", Same}),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                             return info.param.name;
                         });

TEST(SimProgram, SilentOnAndOffAndSnapshotAndStatus) {
    SimProcess sim({"--scenario", "idle"});
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    const std::string before = sim.command("silent on");
    EXPECT_NE(before.find(sim.path() + ", automatic transfer 0, 0 requests"), std::string::npos)
        << before;
    link.send(SimBoard::frame(0x01, {0x00, 0x00}));
    // The request is logged, not answered.
    std::string logged;
    // Until the simulator has read it: a deadline, not a count of polls, so that a
    // slow (sanitized, loaded) simulator has its time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (logged.find(", 1 requests") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        logged = sim.command("");
        if (logged.find(", 1 requests") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(logged.find(", 1 requests"), std::string::npos) << logged;
    EXPECT_EQ(link.fill(1, 300).size(), 0u);
    ASSERT_NE(sim.command("silent off"), "");
    link.send(SimBoard::frame(0x01, {0x00, 0x00}));
    const auto answer = link.response(kAnswerMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, (Bytes{1, 0, 0}));
    ASSERT_NE(sim.command("snapshot"), "");
    const auto snapshot = link.frame(kAnswerMs);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->command, 0xA0);
    EXPECT_EQ(snapshot->payload.size(), 520u);
}

// ---- options ----

// A bad number ends the program with status 2 and says which option wanted it.
TEST(SimProgram, BadNumbersEndWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--boards", "two"}, {"--identity", "0x1FFFFFFFF"}, {"--unit-us", ""},
        {"--delay", "-5"},   {"--fault-after", "3x"},       {"--drop", "1.5"},
        {"--garbage", "0x"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{PYL71_SIM_PROGRAM, "--scenario", "idle"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = pyl71test::runChild(argv, {}, 20000);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitStatus, 2) << args[0] << " " << args[1] << ": " << result.err;
        EXPECT_NE(result.err.find(args[0] + " needs a number"), std::string::npos)
            << args[0] << " " << args[1] << ": " << result.err;
        EXPECT_EQ(result.out.find("ready"), std::string::npos) << result.out;
    }
}

// --delay holds every answer back by at least its time (a lower bound: a loaded
// machine only adds to it); the answers still come in order.
TEST(SimProgram, DelayHoldsEveryAnswerBack) {
    SimProcess sim({"--scenario", "idle", "--delay", "300"});
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    for (int i = 0; i < 2; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        link.send(SimBoard::frame(0x01, {0x00, 0x00}));
        const auto answer = link.response(kAnswerMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload, (Bytes{1, 0, 0}));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(290));
    }
}

// --earlier makes snapshots of the chip's 2048 bytes; --unit-us stretches the
// interval unit (the shortest interval, 8, of 12.5 ms: a snapshot every 100 ms at
// most, so few in the time measured, however the machine is loaded).
TEST(SimProgram, EarlierBoardsAndTheIntervalUnit) {
    SimProcess sim({"--scenario", "idle", "--earlier", "--unit-us", "12500"});
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    link.send(SimBoard::frame(0xB0, {0x00, 0x08}));
    const auto started = link.response(kAnswerMs);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, 0xB0);
    const auto from = std::chrono::steady_clock::now();
    int snapshots = 0;
    while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(600)) {
        const auto f = link.frame(kAnswerMs);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->command, 0xA0);
        EXPECT_EQ(f->payload.size(), 2048u);
        ++snapshots;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - from)
                        .count();
    EXPECT_LE(snapshots, ms / 100 + 2) << "in " << ms << " ms";
}

// --scenario busy rewrites the global memory even with START cleared; idle
// leaves it alone.
TEST(SimProgram, BusyRewritesTheGlobalMemory) {
    SimProcess sim({"--scenario", "busy"});
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    link.send(SimBoard::frame(0x11, {0x03, 0x66, 0x00, 0x00}));  // START (bit 8 of 0x366) off
    ASSERT_TRUE(link.response(kAnswerMs));
    const auto readMemory = [&] {
        link.send(SimBoard::frame(0x21, {0x00, 0x00, 0x02, 0x00}));  // 512 bytes from 0
        const auto f = link.response(kAnswerMs);
        return f ? f->payload : Bytes{};
    };
    const Bytes first = readMemory();
    ASSERT_EQ(first.size(), 513u);
    bool changed = false;
    for (int i = 0; i < 200 && !changed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        changed = readMemory() != first;
    }
    EXPECT_TRUE(changed);
}

}  // namespace
