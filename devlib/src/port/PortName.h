// Names of the ports the library opens: a terminal path ("/dev/ttyUSB7", "COM7"),
// or a network port "socket://HOST:PORT" (raw TCP) or "rfc2217://HOST:PORT"
// (Telnet with the COM port control option). HOST is a name, an IPv4 address or
// a bracketed IPv6 literal ("[::1]"); the scheme is matched without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct PortName {
    enum Kind { kTerminal, kSocket, kRfc2217 } kind = kTerminal;
    bool valid = false;  // a terminal path is always valid; a URL needs a host and a port
    std::string host;    // without brackets
    uint16_t port = 0;
};

// True when `name` begins with one of the network schemes.
bool IsNetworkPortName(std::string_view name);
PortName ParsePortName(std::string_view name);

// A PYL71_PORTS value: entries separated by ':', where a network port keeps the
// colons of its URL ("/dev/ttyUSB7:socket://lab-pc:3001:rfc2217://[::1]:4702").
// Empty entries are skipped. An entry that is neither a tty path (absolute, on
// POSIX) nor a well-formed URL is skipped whole (a malformed URL runs up to the
// next ':' that begins another entry) and its refusal, in words, goes to
// `refused`. An IPv6 address must be bracketed: "socket://::1:4702" is refused,
// and the message suggests "socket://[::1]:4702".
std::vector<std::string> SplitPortList(std::string_view list,
                                       std::vector<std::string>* refused = nullptr);

}  // namespace PYL71_NS
}  // namespace pyl71
