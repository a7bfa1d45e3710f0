// pyl71-register-board: makes a board known to the Windows device list the way
// the USB serial driver would, for tests under Wine.
//   pyl71-register-board add PORT SERIAL [SERVICE [VID_PID]]
//       a present USB device USB\<VID_PID>\<SERIAL> (default VID_203C&PID_4302)
//       of class Ports, served by SERVICE (default usbser), named
//       "USB Serial Device (COM<PORT>)"
//   pyl71-register-board remove SERIAL
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceRegistry.h"

int main(int argc, char** argv) {
    const auto arg = [&](int i, const char* fallback) {
        return std::string(i < argc ? argv[i] : fallback);
    };
    if (argc >= 4 && std::strcmp(argv[1], "add") == 0) {
        if (windowstest::AddDevice(arg(5, "VID_203C&PID_4302"), argv[3], arg(4, "usbser"),
                                   "USB Serial Device (COM" + std::string(argv[2]) + ")"))
            return 0;
        std::fprintf(stderr, "pyl71-register-board: adding the device failed (error %lu)\n",
                     GetLastError());
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
        if (windowstest::RemoveDevice(argv[2])) return 0;
        std::fprintf(stderr, "pyl71-register-board: no device %s removed\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr,
                 "usage: pyl71-register-board add PORT SERIAL [SERVICE [VID_PID]]\n"
                 "       pyl71-register-board remove SERIAL\n");
    return 2;
}
