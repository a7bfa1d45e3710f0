// waitpid for the shared test sources on Windows: there are no child processes
// made by fork (see posix_compat.h).
#pragma once
#include <sys/types.h>
#include <cerrno>
inline pid_t waitpid(pid_t, int*, int) {
    errno = ECHILD;
    return -1;
}
