// Which boards there are and how a board is named on the command line: the
// one place where the tool asks the library's board list and port names.
// Nothing here opens a board.
#ifndef PYL71_TOOLS_BOARDS_H
#define PYL71_TOOLS_BOARDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

// One board as discovery lists it, at the index the library opens it by.
struct BoardEntry {
    std::string port;     // a tty path or a network port's URL
    std::string usbPath;  // "1-3"; "" for a port named through PYL71_PORTS
    std::string serial;   // the USB serial number; "" when the device has none
};

// The boards present now, in the library's order.
std::vector<BoardEntry> listBoards();

// socket://HOST:PORT or rfc2217://HOST:PORT (however well formed).
bool isNetworkPort(std::string_view name);

// What --port takes: the path of a tty without ':', or a network port with a
// host and a port number.
bool validPortName(std::string_view name);

// Why the network port `url` does not answer ("" when it connects now).
std::string probeNetworkPort(const std::string& url);

// The index of the board that discovery lists on `path` (links resolved), or
// nullopt while none is there.
std::optional<int32_t> listedIndexOfPort(const std::string& path);

// --serial / --usb-path: the index of the board that list shows with that
// serial number or USB path.
std::optional<int32_t> indexOfIdentity(bool bySerial, const std::string& wanted);

// The library's frame trace of this process into `file` (- for standard error).
bool traceFramesInto(const std::string& file);

}  // namespace pyl71cli

#endif
