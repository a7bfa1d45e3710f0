// Linux device list: the ttyACM ports of sysfs. For each port the four facts come
// from the USB interface its `device` link leads to: the interface's driver, and
// the vendor and product ids of the USB device above it.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "Discovery.h"
#include "Environment.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = LibraryEnv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

std::string ReadLink(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The first line of a small sysfs file without trailing blanks, or "".
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// The first line of a small sysfs file, upper-cased hex digits, or "".
std::string ReadId(const std::string& path) {
    std::string line = ReadLine(path);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return line;
}

// n of "ttyACM<n>", or -1.
long PortNumber(const char* name) {
    static constexpr char kPrefix[] = "ttyACM";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char* digits = name + sizeof kPrefix - 1;
    if (*digits == '\0' || std::strlen(digits) > 9) return -1;
    for (const char* p = digits; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    return std::strtol(digits, nullptr, 10);
}

class SysfsLister final : public DeviceLister {
public:
    bool List(std::vector<DeviceRecord>& records) override {
        const std::string sysfs = Env("PYL71_SYSFS_ROOT", "/sys");
        const std::string dev = Env("PYL71_DEV_ROOT", "/dev");
        const std::string ttyDir = sysfs + "/class/tty";
        DIR* dir = ::opendir(ttyDir.c_str());
        if (dir == nullptr) return false;
        std::vector<std::pair<long, std::string>> ports;
        while (const dirent* entry = ::readdir(dir)) {
            const long n = PortNumber(entry->d_name);
            if (n >= 0) ports.emplace_back(n, entry->d_name);
        }
        ::closedir(dir);
        std::sort(ports.begin(), ports.end());
        for (const auto& [n, name] : ports) {
            const std::string entry = ttyDir + "/" + name;
            char resolved[PATH_MAX];
            if (::realpath((entry + "/device").c_str(), resolved) == nullptr) continue;
            const std::string iface = resolved;
            const std::string usbDevice = Parent(iface);
            const std::string vendor = ReadId(usbDevice + "/idVendor");
            const std::string product = ReadId(usbDevice + "/idProduct");
            DeviceRecord record;
            record.instanceId =
                "USB\\VID_" + vendor + "&PID_" + product + "\\" + BaseName(usbDevice);
            record.service = BaseName(ReadLink(iface + "/driver"));
            record.deviceClass = "Ports";
            record.portNumber = static_cast<int>(n);
            record.devicePath = dev + "/" + name;
            records.push_back(std::move(record));
        }
        return true;
    }

    void Locate(const DeviceRecord& record, std::string& usbPath,
                std::string& serial) const override {
        // The last token of the instance id is the USB device's name, its bus path.
        const size_t slash = record.instanceId.find_last_of('\\');
        usbPath = slash == std::string::npos ? std::string() : record.instanceId.substr(slash + 1);
        const std::string entry =
            Env("PYL71_SYSFS_ROOT", "/sys") + "/class/tty/" + BaseName(record.devicePath);
        char resolved[PATH_MAX];
        serial = ::realpath((entry + "/device").c_str(), resolved)
                     ? ReadLine(Parent(resolved) + "/serial")
                     : std::string();
    }

    BoardCriteria Criteria() const override {
        BoardCriteria criteria;
        criteria.service = "cdc_acm";  // the counterpart of "usbser"
        return criteria;
    }
};

}  // namespace

DeviceLister& HostLister() {
    static SysfsLister lister;
    return lister;
}

}  // namespace PYL71_NS
}  // namespace pyl71
