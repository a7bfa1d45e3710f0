// Loading a shared library by file name and finding its functions by name.
// The one place that knows how the host does it (dlopen on Linux).
#ifndef USB_HZP71_DYNAMIC_LIBRARY_H
#define USB_HZP71_DYNAMIC_LIBRARY_H

namespace usb_hzp71 {

// Loads `fileName` from the folder that holds the object containing `anchor`
// (a function of the caller's own library), and failing that from the host's
// usual search path. The library is kept private to the caller: its names do
// not join the process-wide lookup. Returns the module, or nullptr.
void* loadBesideOrOnPath(const char* fileName, const void* anchor);

// The address of `name` in `module`, or nullptr when the module lacks it.
void* findFunction(void* module, const char* name);

void unload(void* module);

}  // namespace usb_hzp71

#endif
