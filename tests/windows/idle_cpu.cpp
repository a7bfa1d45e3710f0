// pyl71-idle-cpu: processor time of this process while board 0 is open and idle.
//   pyl71-idle-cpu SECONDS [MAX_PERCENT]
// Prints "idle cpu: P % of a core over S s" and fails when P exceeds MAX_PERCENT
// (default 5, a generous bound; the goal is under 1).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "pyl71usbqrs.h"

namespace {
double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}
}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double limit = argc > 2 ? std::atof(argv[2]) : 5.0;
    const PylHandle handle = PylOpenHandle(0);
    if (handle == PYL_INVALID_HANDLE) {
        std::fprintf(stderr, "pyl71-idle-cpu: cannot open board 0 (last error %d)\n",
                     PylGetLastError());
        return 1;
    }
    uint16_t word = 0;
    if (PylReadWord(handle, 0, &word) != 1) {
        std::fprintf(stderr, "pyl71-idle-cpu: read failed (last error %d)\n", PylGetLastError());
        return 1;
    }
    const double before = CpuSeconds();
    const ULONGLONG start = GetTickCount64();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const double wall = static_cast<double>(GetTickCount64() - start) / 1000.0;
    const double percent = 100.0 * (CpuSeconds() - before) / wall;
    const bool closed = PylCloseHandle(handle) == 1;
    std::printf("idle cpu: %.2f %% of a core over %.1f s\n", percent, wall);
    if (!closed)
        std::fprintf(stderr, "pyl71-idle-cpu: close failed (last error %d)\n", PylGetLastError());
    return closed && percent <= limit ? 0 : 1;
}
