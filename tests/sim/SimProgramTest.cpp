// The pyl71-sim program's --fault-after: the faults reach exactly the requests after
// the N-th, even when the requests come back to back in one write.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "HostLink.h"
#include "pyl71sim/SimBoard.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pyl71sim::SimBoard;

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

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* out_ = nullptr;
    std::string path_;
};

// Six requests of different commands, so that every answer names its request.
Bytes SixRequests() {
    Bytes all;
    const std::vector<Bytes> frames = {
        SimBoard::frame(0x01, {0x00, 0x00}),                 // read word 0
        SimBoard::frame(0x11, {0x00, 0x10, 0x12, 0x34}),     // write word 0x10
        SimBoard::frame(0x02, {5}),                          // read protection block 5
        SimBoard::frame(0x12, {6, 1, 2, 3, 4, 5, 6, 7, 8}),  // write protection block 6
        SimBoard::frame(0x21, {0x00, 0x00, 0x00, 0x02}),     // read data 0, 2 bytes
        SimBoard::frame(0xC0, {}),                           // stop automatic transfer
    };
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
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

TEST_P(FaultAfter, ReachesExactlyTheRequestsAfterTheNth) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = {"--scenario", "idle", "--fault-after", "3"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    SimProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    HostLink link(sim.path());
    ASSERT_TRUE(link.ok());
    link.send(SixRequests());

    const std::vector<Bytes> answers = SixAnswers();
    Bytes expected;
    for (size_t i = 0; i < answers.size(); ++i) {
        const Bytes part = i == 3 ? c.fourth(answers[i]) : answers[i];
        if (c.after != FaultCase::kAnswers && i >= 3) break;
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // Waits a little past the expected bytes, so that an extra answer would show.
    const Bytes got = link.fill(expected.size() + 1, 1000);
    if (c.after == FaultCase::kHangsUp) {
        // A hang-up takes with it what the host has not read yet, as an unplug does:
        // some of the three answers may be lost, but never is a fourth one there.
        EXPECT_LE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
        EXPECT_TRUE(link.pollFor(POLLHUP, 5000)) << "the terminal hangs up";
    } else {
        EXPECT_EQ(got, expected);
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

}  // namespace
