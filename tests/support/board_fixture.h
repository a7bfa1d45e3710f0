// A simulated board on a pty, found through a fake host tree, opened by index 0.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "HeldByOtherProcess.h"
#include "LateAnswers.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71usbqrs.h"

namespace devlibtest {

inline pyl71sim::SimOptions BoardOptions(pyl71sim::SimOptions options = {}) {
    options.earlierGeneration = pyl71::kRevision.snapshotLength == 2048;
    return options;
}

struct OpenBoard : pyl71sim::HostedBoard {
    PylHandle handle = PYL_INVALID_HANDLE;

    explicit OpenBoard(pyl71sim::SimOptions options = {}) : HostedBoard(BoardOptions(options)) {
        handle = PylOpenHandle(0);
    }
    ~OpenBoard() {
        if (handle != PYL_INVALID_HANDLE) PylCloseHandle(handle);
    }
    // Closes now; true when the close succeeded.
    bool Close() {
        const bool closed = PylCloseHandle(handle) == 1;
        if (closed) handle = PYL_INVALID_HANDLE;
        return closed;
    }
};

static_assert(pyl71::kRevision.fixedWaitMs == 0 ||
                  pyl71::kRevision.fixedWaitMs == pyl71test::kAnswerWindow.count(),
              "the judge's window is the library's fixed answer window");

// True when a call failed in a way that the earlier revision's fixed answer
// window explains (the answer missing); LateAnswers.h decides whether it was late.
inline bool FailedOnAnswer(int32_t result) {
    return result == 0 && pyl71::kRevision.fixedWaitMs > 0 && PylGetLastError() == PYL_ERR_RESPONSE;
}

// The running test's name, for the retry lines.
inline std::string RunningTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : "a call";
}

// A call meant to succeed: repeated only when the earlier revision's fixed answer
// window ran out before that call's own answer came (LateAnswers.h); printed.
template <class Call>
int32_t Patiently(Call&& call, const pyl71test::CallRequest& known = {}) {
    return pyl71test::RepeatWhileLate(RunningTest(), call, FailedOnAnswer, known);
}

// The failed calls of a loop (any thread), each judged on its own once the loop
// is over: Unexplained() counts those whose own answer is not proven late (every
// one in the current revision, and every one that did not fail for a missing
// answer); Excused() those that are.
//   LateWatch watch({&board, 0x01, {0x01, 0x00}}); if (Call() != 1) failures.Add(watch);
class FailedCalls {
public:
    // With `lastErrorShared`, other threads set the process-wide last error at the
    // same time, so a failure of the earlier revision is judged by its answer's
    // lateness alone.
    explicit FailedCalls(bool lastErrorShared = false) : lastErrorShared_(lastErrorShared) {}
    // Right after the call failed, on its thread (reads the last error).
    void Add(pyl71test::LateWatch& watch) {
        const bool onAnswer =
            lastErrorShared_ ? pyl71::kRevision.fixedWaitMs > 0 : FailedOnAnswer(0);
        watch.Failed();
        std::lock_guard lock(mu_);
        (onAnswer ? waitFor_ : other_).push_back(watch);
    }
    int Count() {
        std::lock_guard lock(mu_);
        return static_cast<int>(waitFor_.size() + other_.size());
    }
    // Failures that no late answer of their own explains, each judgement printed.
    int Unexplained() {
        Judge();
        std::lock_guard lock(mu_);
        return static_cast<int>(other_.size() + waitFor_.size()) - excused_;
    }
    // Failures proven late (in the earlier revision each may leave an answer later
    // than the next call's wait for it to that call, which then takes it for its own).
    int Excused() {
        Judge();
        std::lock_guard lock(mu_);
        return excused_;
    }

private:
    void Judge() {
        std::lock_guard lock(mu_);
        if (judged_) return;
        judged_ = true;
        for (pyl71test::LateWatch& watch : waitFor_) {
            const bool late = watch.Late();
            std::printf("[ %s ] %s: a failed call, %s\n", late ? "LATE    " : "NOT LATE",
                        RunningTest().c_str(), watch.Why().c_str());
            if (late) ++excused_;
        }
    }

    const bool lastErrorShared_;
    std::mutex mu_;
    std::vector<pyl71test::LateWatch> waitFor_, other_;
    bool judged_ = false;
    int excused_ = 0;
};

// Closes a board whose automatic transfer runs; returns how long the close took,
// in ms. The earlier revision's stop may miss its 20 ms window (behind the
// stream), only when its answer came late: the close then reports 6, and releases
// the handle all the same. The handle is refused afterwards.
inline double CloseWhileTransferRuns(OpenBoard& open) {
    const auto started = std::chrono::steady_clock::now();
    pyl71test::LateWatch late({&open.board, 0xC0, {}});
    const int32_t closed = PylCloseHandle(open.handle);
    const int32_t error = PylGetLastError();
    const double closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (closed != 1) {
        EXPECT_GT(pyl71::kRevision.fixedWaitMs, 0) << "last error " << error;
        EXPECT_EQ(error, PYL_ERR_RESPONSE);
        // Late, or still queued behind the stream when the library gave up and
        // closed the port (then it never leaves the board).
        const bool queued = [&] {
            for (const auto& r : open.board.requests())
                if (r.command == 0xC0) return r.answered == std::chrono::steady_clock::time_point{};
            return false;
        }();
        EXPECT_TRUE(queued || late.Late()) << late.Why();
    } else {
        EXPECT_EQ(error, PYL_ERR_OK);
    }
    EXPECT_EQ(PylCloseHandle(open.handle), 0);
    open.handle = PYL_INVALID_HANDLE;
    return closeMs;
}

class Stopwatch {
public:
    double Ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Sets the board's whole chip image every `period`, one value in every byte at a
// time, until it goes: a snapshot or a block read that holds two values is torn.
class UniformImages {
public:
    UniformImages(pyl71sim::SimBoard& board, std::chrono::microseconds period)
        : thread_([this, &board, period] {
              std::array<uint8_t, 2048> image;
              for (uint8_t k = 0; !stop_; ++k) {
                  image.fill(k);
                  board.setMemory(image);
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~UniformImages() {
        stop_ = true;
        thread_.join();
    }
    UniformImages(const UniformImages&) = delete;
    UniformImages& operator=(const UniformImages&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace devlibtest
