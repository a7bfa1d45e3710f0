/*
 * Asks the pyl71 board library for the ports present and copies them into BoardEntry values. Each
 * lookup by port path, serial number or USB path lists the boards anew and answers with an index
 * into that fresh list. It also checks port names with the library's parser, probes network ports,
 * and turns on the library's frame trace through the PYL71_TRACE environment variable.
 */
#include "Boards.h"

#include <pyl71boards.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

namespace pyl71cli {

namespace {

// The path with links resolved, or "" when it does not exist.
std::string resolvedPath(const std::string& path) {
#ifdef _WIN32
    char resolved[_MAX_PATH];
    return ::_fullpath(resolved, path.c_str(), sizeof resolved) != nullptr ? std::string(resolved)
                                                                           : std::string();
#else
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
#endif
}

bool setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    return ::_putenv_s(name, value.c_str()) == 0;
#else
    return ::setenv(name, value.c_str(), 1) == 0;
#endif
}

}  // namespace

std::vector<BoardEntry> listBoards() {
    // The ports alone: choosing a board opens or connects to nothing.
    const std::unique_ptr<PylBoardList, void (*)(PylBoardList*)> list(PylListPorts(),
                                                                      PylFreeBoardList);
    std::vector<BoardEntry> boards;
    const int32_t count = PylBoardListCount(list.get());
    boards.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        boards.push_back({PylBoardPort(list.get(), i), PylBoardUsbPath(list.get(), i),
                          PylBoardSerial(list.get(), i)});
    }
    return boards;
}

bool isNetworkPort(std::string_view name) {
    for (const std::string_view scheme : {"socket://", "rfc2217://"}) {
        if (name.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), name.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

bool validPortName(std::string_view name) {
    const std::string text(name);
    int32_t kind = PYL_PORT_TERMINAL;
    // The parser must answer 1. A ':' in a name that the parser classes as a tty makes the name
    // invalid.
    return PylParsePortName(text.c_str(), &kind, nullptr, 0, nullptr) == 1 &&
           !(kind == PYL_PORT_TERMINAL && name.find(':') != std::string::npos);
}

std::string probeNetworkPort(const std::string& url) {
    char reason[512] = "";
    const int32_t state = PylPortState(url.c_str(), nullptr, reason, sizeof reason);
    // A negative state means the library did not take `url` as a port name. Any other state except
    // PYL_BOARD_FREE gives the library's own reason.
    return state == PYL_BOARD_FREE ? std::string() : state < 0 ? "not a port name" : reason;
}

std::optional<int32_t> listedIndexOfPort(const std::string& path) {
    const auto boards = listBoards();
    const std::string wanted = resolvedPath(path);
    for (size_t i = 0; i < boards.size(); ++i) {
        // An exact match needs no resolving. When `path` resolves, a listed port that resolves to
        // the same target also matches, so a symlink finds its tty. An unresolvable path matches
        // only exactly.
        if (boards[i].port == path || (!wanted.empty() && resolvedPath(boards[i].port) == wanted)) {
            return static_cast<int32_t>(i);
        }
    }
    return std::nullopt;
}

std::optional<int32_t> indexOfIdentity(bool bySerial, const std::string& wanted) {
    const auto boards = listBoards();
    for (size_t i = 0; i < boards.size(); ++i) {
        // The first matching entry wins. An empty `wanted` matches a board whose serial or USB
        // path is empty.
        if ((bySerial ? boards[i].serial : boards[i].usbPath) == wanted) {
            return static_cast<int32_t>(i);
        }
    }
    return std::nullopt;
}

bool traceFramesInto(const std::string& file) { return setEnvironment("PYL71_TRACE", file); }

}  // namespace pyl71cli
