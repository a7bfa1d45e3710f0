// The earlier revision of the device library gives up on each answer after a
// fixed 20 ms, which a loaded machine can exceed: the board's thread or the
// library's receive thread waits for a processor. A test on a simulated board
// may repeat a call, or a whole test, only when that happened during it: a
// board logged a late answer, or the threads of this process were kept
// waiting for a processor (the kernel's run-queue time). Any other failure
// stands, so a fault that fails a request on an idle machine is still seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pyl71sim/SimBoard.h"

namespace pyl71test {

// Half the window: the library's receive thread needs the other half to take
// an answer in.
inline constexpr std::chrono::milliseconds kLateAnswer{10};
inline constexpr int kLateAttempts = 5;

// Nanoseconds that the threads of this process have spent ready to run but
// waiting for a processor (0 where the kernel does not count it).
inline int64_t WaitedForProcessorNs() {
    int64_t sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        int64_t running = 0, waiting = 0;
        if (stat >> running >> waiting) sum += waiting;
    }
    return sum;
}

// Taken before a call; Late() tells whether the call may have failed only
// because the machine was loaded. A request can reach the board after the
// call gave up (the kernel's terminal worker waits for a processor too), so
// Late() waits up to a second for the board's late answer.
class LateWatch {
public:
    bool Late() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            if (pyl71sim::SimBoard::anyAnsweredLate(start_, kLateAnswer) ||
                WaitedForProcessorNs() - waited_ >= std::chrono::nanoseconds(kLateAnswer).count())
                return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int64_t waited_ = WaitedForProcessorNs();
};

// Runs action; runs it again (kLateAttempts in all) while failed(result) holds
// and the attempt was Late().
template <class Action, class Failed>
auto RepeatWhileLate(Action&& action, Failed&& failed) {
    for (int attempt = 1;; ++attempt) {
        const LateWatch watch;
        auto result = action();
        if (attempt == kLateAttempts || !failed(result) || !watch.Late()) return result;
        // The late answer has been written; the library's receive thread takes it
        // in before the next attempt, so that it cannot be taken for that one's.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace pyl71test
