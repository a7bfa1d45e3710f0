// The binding table: one slot per function of the device access library that
// the wrapper uses, filled when the wrapper is loaded and emptied when it is
// unloaded. An empty slot means the library or that name was not found.
#ifndef USB_HZP71_BINDING_H
#define USB_HZP71_BINDING_H

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

namespace usb_hzp71 {

struct Binding {
    void* module = nullptr;
    decltype(&::PylGetVersion) getVersion = nullptr;
    decltype(&::PylGetLastError) getLastError = nullptr;
    decltype(&::PylCountDevice) countDevice = nullptr;
    decltype(&::PylStartAutoTrans) startAutoTrans = nullptr;
    decltype(&::PylStopAutoTrans) stopAutoTrans = nullptr;
    decltype(&::PylOpenHandle) openHandle = nullptr;
    decltype(&::PylCloseHandle) closeHandle = nullptr;
    decltype(&::PylReadWord) readWord = nullptr;
    decltype(&::PylWriteWord) writeWord = nullptr;
    decltype(&::PylReadProtect) readProtect = nullptr;
    decltype(&::PylWriteProtect) writeProtect = nullptr;
    decltype(&::PylReadGM) readGM = nullptr;
    decltype(&::PylReadMFR) readMFR = nullptr;
    decltype(&::PylReadData) readData = nullptr;
    decltype(&::PylWriteData) writeData = nullptr;
    // Looked up after the fifteen: what happened to a handle's link (both
    // revisions of this project's library have it; another library may not).
    decltype(&::PylLinkEvent) linkEvent = nullptr;
};

// Written only while the wrapper is being loaded or unloaded, when no call of
// its functions can run.
extern Binding deviceLibrary;

// The file name under which the device access library is looked for.
#ifdef _WIN32
inline constexpr const char* deviceLibraryFileName = "pyl71usbqrs.dll";
#else
inline constexpr const char* deviceLibraryFileName = "libpyl71usbqrs.so";
#endif

}  // namespace usb_hzp71

#endif
