#include "ForkGuard.h"

#include <atomic>
#include <mutex>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

std::atomic<uint32_t> gGeneration{0};

#ifndef _WIN32
constexpr int kMaxParts = 4;

struct Guard {
    // Held from the prepare step to the parent's or the child's: no part is added
    // while a fork runs the steps.
    std::mutex mutex;
    ForkSteps parts[kMaxParts] = {};
    int count = 0;
};

Guard& TheGuard() {
    static Guard* guard = [] {
        auto* made = new Guard;  // outlives every user
        ::pthread_atfork(
            [] {
                Guard& g = TheGuard();
                g.mutex.lock();
                for (int i = g.count - 1; i >= 0; --i)
                    if (g.parts[i].prepare) g.parts[i].prepare();
            },
            [] {
                Guard& g = TheGuard();
                for (int i = 0; i < g.count; ++i)
                    if (g.parts[i].parent) g.parts[i].parent();
                g.mutex.unlock();
            },
            [] {
                gGeneration.fetch_add(1, std::memory_order_relaxed);
                Guard& g = TheGuard();
                for (int i = 0; i < g.count; ++i)
                    if (g.parts[i].child) g.parts[i].child();
                g.mutex.unlock();
            });
        return made;
    }();
    return *guard;
}

// Registered when the library is loaded, so that every fork is counted.
[[maybe_unused]] const bool gRegistered = (TheGuard(), true);
#endif

}  // namespace

void OnFork(const ForkSteps& steps) {
#ifndef _WIN32
    Guard& g = TheGuard();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.count < kMaxParts) g.parts[g.count++] = steps;
#else
    (void)steps;
#endif
}

uint32_t ForkGeneration() { return gGeneration.load(std::memory_order_relaxed); }

}  // namespace PYL71_NS
}  // namespace pyl71
