#include "SysEnd.h"

#include "Fonts.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::function<void()> g_sysEnd;
}  // namespace

void SYS_END(int status) {
    Fonts_Remove();
    if (g_sysEnd) {
        g_sysEnd();
        return;
    }
    // End at once: no further unload handler of any window runs.
    std::fflush(nullptr);
    std::_Exit(status);
}

void SetSysEndHandlerForTest(std::function<void()> handler) { g_sysEnd = std::move(handler); }
