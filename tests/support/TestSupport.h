// Small helpers shared by the test programs of every folder.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace pyl71test {

// User and system CPU time this process has used so far, in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
