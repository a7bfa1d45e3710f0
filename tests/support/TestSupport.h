// Small helpers shared by the test programs of every folder.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace pyl71test {

// ./test.sh and CI install every tool that a test needs (PYL71_REQUIRE_TOOLS=1,
// CI=true): there a missing tool fails the test, which run by hand skips it.
inline bool ToolsRequired() {
    const char* required = std::getenv("PYL71_REQUIRE_TOOLS");
    const char* ci = std::getenv("CI");
    return (required != nullptr && std::string(required) == "1") ||
           (ci != nullptr && std::string(ci) == "true");
}

// The library waits 2000 ms for each of its recovery's tries after a time-out; a
// test whose subject is not that time (a board that cannot answer them, whose
// recovery must fail) sets a short try through the library's test-only
// PYL71_TEST_RECOVERY_TRY_MS: for its own process while a ShortRecoveryTries
// lives, or for a child through RecoveryTryEnv().
inline constexpr char kRecoveryTryVariable[] = "PYL71_TEST_RECOVERY_TRY_MS";
inline constexpr char kShortRecoveryTryMs[] = "100";
inline std::pair<std::string, std::string> RecoveryTryEnv() {
    return {kRecoveryTryVariable, kShortRecoveryTryMs};
}
class ShortRecoveryTries {
public:
    ShortRecoveryTries() { ::setenv(kRecoveryTryVariable, kShortRecoveryTryMs, 1); }
    ~ShortRecoveryTries() { ::unsetenv(kRecoveryTryVariable); }
    ShortRecoveryTries(const ShortRecoveryTries&) = delete;
    ShortRecoveryTries& operator=(const ShortRecoveryTries&) = delete;
};

// User and system CPU time this process has used so far, in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How busy the busiest thread of this process was since this object was made:
// the share of that time it spent running or ready to run and waiting for a
// processor (the kernel's schedstat). A thread that spins is always one or the
// other, however loaded the machine, so it shows a share near 1; a thread that
// sleeps between wake-ups shows far less. Processor time cannot tell them apart
// on a loaded machine, where a spinning thread gets little of it. (Linux only:
// elsewhere the share is 0.)
class BusiestThread {
public:
    BusiestThread() : start_(Clock::now()), before_(Sample()) {}
    double Share() const {
        const double span = std::chrono::duration<double, std::nano>(Clock::now() - start_).count();
        double most = 0;
        for (const auto& [tid, busy] : Sample()) {
            const auto was = before_.find(tid);
            const int64_t spent = busy - (was == before_.end() ? 0 : was->second);
            if (span > 0 && spent / span > most) {
                most = spent / span;
                name_ = tid;
            }
        }
        return most;
    }
    // The name of the thread that Share() found busiest.
    const std::string& Name() const { return name_; }

private:
    using Clock = std::chrono::steady_clock;
    static std::map<std::string, int64_t> Sample() {
        std::map<std::string, int64_t> out;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream stat(task.path() / "schedstat");
            int64_t running = 0, waiting = 0;
            if (!(stat >> running >> waiting)) continue;
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out[task.path().filename().string() + " (" + name + ")"] = running + waiting;
        }
        return out;
    }
    Clock::time_point start_;
    std::map<std::string, int64_t> before_;
    mutable std::string name_;
};

// Looks at done every few milliseconds until it holds or timeoutMs has passed;
// returns whether it held.
template <class Condition>
bool WaitFor(Condition&& done, int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace pyl71test
