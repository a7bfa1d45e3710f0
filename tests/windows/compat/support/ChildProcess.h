// Windows stand-in for the child-process helper of the shared tests: it starts
// nothing. The tests that run children are on the Linux-only list.
#ifndef PYL71_TESTS_CHILD_PROCESS_H
#define PYL71_TESTS_CHILD_PROCESS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pyl71test {

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

inline ChildResult runChild(const std::vector<std::string>&,
                            const std::map<std::string, std::optional<std::string>>& = {},
                            int = 30000) {
    return {};
}

}  // namespace pyl71test

#endif
