// fork() as the library sees it: one pthread_atfork registration for the whole
// library, through which each part that holds a lock a child would find locked
// for good takes it for the fork and lets it go after, and the count of forks by
// which a session tells that it was inherited (it then belongs to the parent).
// Windows has no fork(): nothing is registered there, and the count stays 0.
#pragma once

#include <cstdint>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct ForkSteps {
    void (*prepare)();  // before the fork, in the forking thread
    void (*parent)();   // after it, in the parent
    void (*child)();    // after it, in the child
};

// Adds a part's steps (at most a few parts; each adds its steps once). As
// pthread_atfork: the prepare steps run in the reverse order of their adding,
// the parent and child steps in that order.
void OnFork(const ForkSteps& steps);

// How many times this process came out of fork() as the child.
uint32_t ForkGeneration();

}  // namespace PYL71_NS
}  // namespace pyl71
