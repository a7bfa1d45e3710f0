// Included first into the shared test sources when they are built for Windows:
// the few POSIX calls they name. Processor times are real (GetProcessTimes);
// fork and flock only report failure, and the tests that need them are on the
// Linux-only list of wine-tests.sh.
#pragma once
#ifdef __cplusplus

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
inline int pipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
inline char* mkdtemp(char*) {
    errno = ENOSYS;
    return nullptr;
}
// No set-user-ID programs, no owners to change: the one test that makes such a
// program skips itself as a user without root.
typedef int uid_t;
typedef int gid_t;
inline uid_t geteuid() { return 1000; }
inline int chown(const char*, uid_t, gid_t) {
    errno = ENOSYS;
    return -1;
}
inline pid_t fork() {
    errno = ENOSYS;
    return -1;
}

#endif
