// Finding boards among the host's USB devices. The matching rules are platform
// neutral and work on device records; a lister gathers the records from the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

class BoardSession;

// One present device as the host describes it.
struct DeviceRecord {
    std::string instanceId;   // e.g. "USB\VID_203C&PID_4302\1-3"
    std::string service;      // the driver that serves it
    std::string deviceClass;  // "Ports" for a serial port
    int portNumber = -1;      // -1: no port number found
    std::string devicePath;   // what Open() takes
};

struct BoardCriteria {
    std::string_view vendorToken = "VID_203C";
    std::string_view productToken = "PID_4302";
    std::string_view service;
    std::string_view deviceClass = "Ports";
};

// The last token of `id` (split at '\', '#' and '&') that begins with `prefix`, or "".
std::string_view LastTokenWithPrefix(std::string_view id, std::string_view prefix);
bool IsBoard(const DeviceRecord& record, const BoardCriteria& criteria);

// The host's device list.
class DeviceLister {
public:
    virtual ~DeviceLister() = default;
    // False when the host gives no device list.
    virtual bool List(std::vector<DeviceRecord>& records) = 0;
    virtual BoardCriteria Criteria() const = 0;
    // Where a listed device sits on the USB ("1-3") and its serial number; "" when
    // unknown or absent.
    virtual void Locate(const DeviceRecord&, std::string& usbPath, std::string& serial) const {
        usbPath.clear();
        serial.clear();
    }
};

// The lister for this platform.
DeviceLister& HostLister();

struct Enumeration {
    enum Result { kNone, kOpened, kFailed } result = kNone;
    int count = 0;
    std::shared_ptr<BoardSession> session;
};

// index >= 0 opens the index-th board; -1 only counts.
Enumeration Enumerate(int index, DeviceLister& lister);
inline Enumeration Enumerate(int index) { return Enumerate(index, HostLister()); }

}  // namespace PYL71_NS
}  // namespace pyl71
