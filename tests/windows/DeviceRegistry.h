// Adding and removing USB devices of class Ports in the Windows device list, the
// way the USB serial driver's installation would, for tests under Wine.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <string>

namespace windowstest {

// USB\<vidPid>\<serial>, e.g. vidPid "VID_203C&PID_4302".
inline bool AddDevice(const std::string& vidPid, const std::string& serial,
                      const std::string& service, const std::string& friendlyName,
                      const GUID& deviceClass = GUID_DEVCLASS_PORTS) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&deviceClass, nullptr);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const auto setText = [&](DWORD property, const std::string& value) {
        return SetupDiSetDeviceRegistryPropertyA(set, &device, property,
                                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                                 static_cast<DWORD>(value.size() + 1)) != FALSE;
    };
    const std::string id = "USB\\" + vidPid + "\\" + serial;
    const bool ok =
        SetupDiCreateDeviceInfoA(set, id.c_str(), &deviceClass, nullptr, nullptr, 0, &device) &&
        setText(SPDRP_FRIENDLYNAME, friendlyName) && setText(SPDRP_SERVICE, service) &&
        SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

// Removes every USB device whose serial (the last part of its instance id)
// begins with `prefix` (exactly `prefix` when `whole`). The number removed.
inline int RemoveDevicesWithSerialPrefix(const std::string& prefix, bool whole = false) {
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char id[MAX_DEVICE_ID_LEN] = {};
        if (CM_Get_Device_IDA(device.DevInst, id, sizeof id, 0) != CR_SUCCESS) continue;
        const std::string text = id;
        const std::string serial = text.substr(text.rfind('\\') + 1);
        if (whole ? serial != prefix : serial.rfind(prefix, 0) != 0) continue;
        if (SetupDiRemoveDevice(set, &device)) ++removed;
    }
    SetupDiDestroyDeviceInfoList(set);
    return removed;
}

inline bool RemoveDevice(const std::string& serial) {
    return RemoveDevicesWithSerialPrefix(serial, true) > 0;
}

}  // namespace windowstest
