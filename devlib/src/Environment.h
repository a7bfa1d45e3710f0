// The library's environment variables (PYL71_*). A library runs inside programs it
// does not know: in a privileged one (set-user-ID, set-group-ID, file capabilities)
// the environment is its caller's, and a variable that redirects where the library
// looks for devices must not be obeyed there. Every PYL71_* variable the library
// reads goes through LibraryEnv().
#pragma once

#include <cstdlib>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

// The variable's value, or nullptr when it is unset, or when the process runs with
// privileges its caller does not have.
inline const char* LibraryEnv(const char* name) {
#if defined(__GLIBC__)
    return ::secure_getenv(name);
#else
    return std::getenv(name);
#endif
}

}  // namespace PYL71_NS
}  // namespace pyl71
