// The boards in the order in which the library numbers them: the USB boards that
// the host lists, then the extra ports named in PYL71_PORTS. Needs no session,
// so that the command-line tool can show the same list with each board's port.
#pragma once

#include <string>
#include <vector>

#include "Discovery.h"

namespace pyl71 {
inline namespace PYL71_NS {

struct BoardPort {
    std::string devicePath;  // what BoardSession::Open() takes: a tty path or a URL
    std::string usbPath;     // the USB bus path ("1-3"), "" for an extra port
    std::string serial;      // the USB serial number, "" when the device has none
};

// PYL71_PORTS: colon-separated tty paths and network ports ("socket://HOST:PORT",
// "rfc2217://HOST:PORT", see PortName.h), empty entries skipped. Read with
// secure_getenv, so a privileged program cannot be pointed at other ports.
std::vector<std::string> ExtraPorts();

// The boards among the records that `lister` gave, then the extra ports.
std::vector<BoardPort> BoardsOf(const DeviceLister& lister,
                                const std::vector<DeviceRecord>& records);

// False (and no boards) when the host gives no device list.
bool ListBoards(DeviceLister& lister, std::vector<BoardPort>& boards);
inline bool ListBoards(std::vector<BoardPort>& boards) { return ListBoards(HostLister(), boards); }

}  // namespace PYL71_NS
}  // namespace pyl71
