// pyl71-register-board: makes a board known to the Windows device list the way
// the USB serial driver would, for tests under Wine.
//   pyl71-register-board add PORT SERIAL [SERVICE [VID_PID]]
//       a present USB device USB\<VID_PID>\<SERIAL> (default VID_203C&PID_4302)
//       of class Ports, served by SERVICE (default usbser), named
//       "USB Serial Device (COM<PORT>)"
//   pyl71-register-board remove SERIAL [VID_PID]
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool SetText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, const std::string& value) {
  return SetupDiSetDeviceRegistryPropertyA(set, &device, property, reinterpret_cast<const BYTE*>(value.c_str()),
                                           static_cast<DWORD>(value.size() + 1)) != FALSE;
}

int Fail(const char* what) {
  std::fprintf(stderr, "pyl71-register-board: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

int Add(const std::string& port, const std::string& id, const std::string& service) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  int status = 0;
  if (!SetupDiCreateDeviceInfoA(set, id.c_str(), &GUID_DEVCLASS_PORTS, nullptr, nullptr, 0, &device))
    status = Fail("SetupDiCreateDeviceInfo");
  else if (!SetText(set, device, SPDRP_FRIENDLYNAME, "USB Serial Device (COM" + port + ")") ||
           !SetText(set, device, SPDRP_SERVICE, service))
    status = Fail("SetupDiSetDeviceRegistryProperty");
  else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
    status = Fail("SetupDiRegisterDeviceInfo");
  SetupDiDestroyDeviceInfoList(set);
  return status;
}

int Remove(const std::string& id) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  int status = 0;
  if (!SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &device))
    status = Fail("SetupDiOpenDeviceInfo");
  else if (!SetupDiRemoveDevice(set, &device))
    status = Fail("SetupDiRemoveDevice");
  SetupDiDestroyDeviceInfoList(set);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, const char* fallback) { return std::string(i < argc ? argv[i] : fallback); };
  if (argc >= 4 && std::strcmp(argv[1], "add") == 0)
    return Add(argv[2], "USB\\" + arg(5, "VID_203C&PID_4302") + "\\" + argv[3], arg(4, "usbser"));
  if (argc >= 3 && std::strcmp(argv[1], "remove") == 0)
    return Remove("USB\\" + arg(3, "VID_203C&PID_4302") + "\\" + argv[2]);
  std::fprintf(stderr, "usage: pyl71-register-board add PORT SERIAL [SERVICE [VID_PID]]\n"
                       "       pyl71-register-board remove SERIAL [VID_PID]\n");
  return 2;
}
