// getrusage for the shared test sources on Windows: the process's user and
// kernel time from GetProcessTimes.
#pragma once
#include <windows.h>
#include <sys/time.h>

#define RUSAGE_SELF 0
struct rusage {
    struct timeval ru_utime;
    struct timeval ru_stime;
};
inline int getrusage(int, struct rusage* usage) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    const auto toTimeval = [](const FILETIME& t) {
        const unsigned long long ticks =
            (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        timeval tv;
        tv.tv_sec = static_cast<long>(ticks / 10000000u);
        tv.tv_usec = static_cast<long>(ticks % 10000000u / 10u);
        return tv;
    };
    usage->ru_utime = toTimeval(user);
    usage->ru_stime = toTimeval(kernel);
    return 0;
}
