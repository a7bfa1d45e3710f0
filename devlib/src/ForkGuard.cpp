#include "ForkGuard.h"

#include <atomic>
#include <mutex>
#include <type_traits>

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

// Constant-initialised and trivially destroyed, so that it is there for a fork at
// any time, and nothing of it is left behind when the library is unloaded.
static_assert(std::is_trivially_destructible_v<Guard>);
constinit Guard gGuard;

Guard& TheGuard() {
    static const bool registered = [] {
        ::pthread_atfork(
            [] {
                gGuard.mutex.lock();
                for (int i = gGuard.count - 1; i >= 0; --i)
                    if (gGuard.parts[i].prepare) gGuard.parts[i].prepare();
            },
            [] {
                for (int i = 0; i < gGuard.count; ++i)
                    if (gGuard.parts[i].parent) gGuard.parts[i].parent();
                gGuard.mutex.unlock();
            },
            [] {
                gGeneration.fetch_add(1, std::memory_order_relaxed);
                for (int i = 0; i < gGuard.count; ++i)
                    if (gGuard.parts[i].child) gGuard.parts[i].child();
                gGuard.mutex.unlock();
            });
        return true;
    }();
    (void)registered;
    return gGuard;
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
