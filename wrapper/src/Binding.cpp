#include "Binding.h"

#include "DynamicLibrary.h"

namespace usb_hzp71 {

Binding deviceLibrary;

namespace {

template <typename Function>
void bindSlot(Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(findFunction(deviceLibrary.module, name));
}

// Runs when the wrapper is loaded into a process. Whatever is missing leaves
// its slot empty; the wrapper's own load never fails.
__attribute__((constructor)) void bindDeviceLibrary() {
    deviceLibrary.module = loadBesideOrOnPath(deviceLibraryFileName,
                                              reinterpret_cast<const void*>(&bindDeviceLibrary));
    // The fifteen functions that both revisions of the device access library export,
    // looked up in this order.
    bindSlot(deviceLibrary.getVersion, "PylGetVersion");
    bindSlot(deviceLibrary.getLastError, "PylGetLastError");
    bindSlot(deviceLibrary.countDevice, "PylCountDevice");
    bindSlot(deviceLibrary.startAutoTrans, "PylStartAutoTrans");
    bindSlot(deviceLibrary.stopAutoTrans, "PylStopAutoTrans");
    bindSlot(deviceLibrary.openHandle, "PylOpenHandle");
    bindSlot(deviceLibrary.closeHandle, "PylCloseHandle");
    bindSlot(deviceLibrary.readWord, "PylReadWord");
    bindSlot(deviceLibrary.writeWord, "PylWriteWord");
    bindSlot(deviceLibrary.readProtect, "PylReadProtect");
    bindSlot(deviceLibrary.writeProtect, "PylWriteProtect");
    bindSlot(deviceLibrary.readGM, "PylReadGM");
    bindSlot(deviceLibrary.readMFR, "PylReadMFR");
    bindSlot(deviceLibrary.readData, "PylReadData");
    bindSlot(deviceLibrary.writeData, "PylWriteData");
    bindSlot(deviceLibrary.linkEvent, "PylLinkEvent");
}

// Runs when the wrapper is unloaded. Handles the caller left open stay open.
__attribute__((destructor)) void releaseDeviceLibrary() {
    void* module = deviceLibrary.module;
    deviceLibrary = Binding{};
    unload(module);
}

}  // namespace

}  // namespace usb_hzp71
