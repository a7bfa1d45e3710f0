// flock for the shared test sources on Windows: always fails (see posix_compat.h).
#pragma once
#include <cerrno>
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
inline int flock(int, int) {
    errno = ENOSYS;
    return -1;
}
