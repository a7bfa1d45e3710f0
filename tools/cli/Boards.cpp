#include "Boards.h"

#include <BoardList.h>
#include <PortName.h>
#include <SerialPort.h>
#include <SerialPortNet.h>

#include <climits>
#include <cstdlib>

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
    std::vector<pyl71::BoardPort> ports;
    pyl71::ListBoards(ports);
    std::vector<BoardEntry> boards;
    boards.reserve(ports.size());
    for (auto& port : ports) {
        boards.push_back(
            {std::move(port.devicePath), std::move(port.usbPath), std::move(port.serial)});
    }
    return boards;
}

bool isNetworkPort(std::string_view name) { return pyl71::IsNetworkPortName(name); }

bool validPortName(std::string_view name) {
    const pyl71::PortName portName = pyl71::ParsePortName(name);
    return portName.valid &&
           !(portName.kind == pyl71::PortName::kTerminal && name.find(':') != std::string::npos);
}

std::string probeNetworkPort(const std::string& url) {
    return pyl71::ProbeNetworkPort(url, pyl71::SerialPort::kConnectTimeoutMs);
}

std::optional<int32_t> listedIndexOfPort(const std::string& path) {
    const auto boards = listBoards();
    const std::string wanted = resolvedPath(path);
    for (size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].port == path || (!wanted.empty() && resolvedPath(boards[i].port) == wanted)) {
            return static_cast<int32_t>(i);
        }
    }
    return std::nullopt;
}

bool addExtraPort(const std::string& path) {
    if (listedIndexOfPort(path)) {
        return true;
    }
    const char* extra = std::getenv("PYL71_PORTS");
    return setEnvironment(
        "PYL71_PORTS", extra != nullptr && *extra != '\0' ? std::string(extra) + ":" + path : path);
}

std::optional<int32_t> indexOfPort(const std::string& path) {
    if (const auto listed = listedIndexOfPort(path)) {
        return listed;
    }
    const auto boards = listBoards();
    if (!addExtraPort(path)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(boards.size());
}

std::optional<int32_t> indexOfIdentity(bool bySerial, const std::string& wanted) {
    const auto boards = listBoards();
    for (size_t i = 0; i < boards.size(); ++i) {
        if ((bySerial ? boards[i].serial : boards[i].usbPath) == wanted) {
            return static_cast<int32_t>(i);
        }
    }
    return std::nullopt;
}

bool traceFramesInto(const std::string& file) { return setEnvironment("PYL71_TRACE", file); }

}  // namespace pyl71cli
