// Windows device list: the present devices of every class under the "USB"
// enumerator, with the instance id, the serving driver, the class and the port
// number from the "(COMn)" of the display name.
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cctype>
#include <string>

#include "Discovery.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

constexpr DWORD kPropertyRoom = 1024;
constexpr ULONG kIdRoom = 260;
// More digits than any port number has: the number is refused, not cut.
constexpr size_t kMaxPortDigits = 6;

// A text property as the host reports it. One terminating NUL is taken off, so
// that a value with anything after its first NUL never compares equal.
bool Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which, std::string& out) {
    char buffer[kPropertyRoom];
    DWORD type = 0;
    DWORD size = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, which, &type,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer, &size))
        return false;
    if (size > sizeof buffer) return false;
    out.assign(buffer, size);
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return true;
}

// The number after the first "(COM" that stands after the first character, or -1.
int PortNumber(const std::string& name) {
    const size_t at = name.find("(COM", 1);
    if (at == std::string::npos) return -1;
    size_t i = at + 4;
    long number = 0;
    size_t digits = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) &&
           digits <= kMaxPortDigits) {
        number = number * 10 + (name[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > kMaxPortDigits) return -1;
    return static_cast<int>(number);
}

class SetupApiLister final : public DeviceLister {
public:
    bool List(std::vector<DeviceRecord>& records) override {
        HDEVINFO set =
            SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
        if (set == INVALID_HANDLE_VALUE) return false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD member = 0; SetupDiEnumDeviceInfo(set, member, &device); ++member) {
            char id[kIdRoom] = {};
            if (CM_Get_Device_IDA(device.DevInst, id, kIdRoom, 0) != CR_SUCCESS) continue;
            DeviceRecord record;
            record.instanceId = id;
            std::string name;
            if (!Property(set, device, SPDRP_SERVICE, record.service) ||
                !Property(set, device, SPDRP_CLASS, record.deviceClass) ||
                !Property(set, device, SPDRP_FRIENDLYNAME, name))
                continue;
            record.portNumber = PortNumber(name);
            if (record.portNumber >= 0)
                record.devicePath = "\\\\.\\COM" + std::to_string(record.portNumber);
            records.push_back(std::move(record));
        }
        SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    BoardCriteria Criteria() const override {
        BoardCriteria criteria;
        criteria.service = "usbser";
        return criteria;
    }
};

}  // namespace

DeviceLister& HostLister() {
    static SetupApiLister lister;
    return lister;
}

}  // namespace PYL71_NS
}  // namespace pyl71
