/*
 * Linux side of library loading: dladdr names the file holding the anchor, dlopen tries that
 * file's folder first and then the bare name, and dlsym and dlclose do the rest.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>

#include <string>

namespace usb_hzp71 {

namespace {

std::string folderOf(const void* anchor) {
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    // Keeps the trailing slash, so "/opt/w/libw.so" gives "/opt/w/"; with no slash or no dladdr
    // answer the result is empty and only the search path is tried.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

}  // namespace

void* loadBesideOrOnPath(const char* fileName, const void* anchor) {
    // RTLD_LOCAL: the library exports the same names as its caller, and neither
    // may resolve to the other.
    constexpr int flags = RTLD_NOW | RTLD_LOCAL;
    const std::string folder = folderOf(anchor);
    if (!folder.empty()) {
        if (void* module = dlopen((folder + fileName).c_str(), flags)) {
            return module;
        }
    }
    // A name without a slash makes dlopen use its usual search path.
    return dlopen(fileName, flags);
}

void* findFunction(void* module, const char* name) {
    return module != nullptr ? dlsym(module, name) : nullptr;
}

void unload(void* module) {
    if (module != nullptr) {
        dlclose(module);
    }
}

}  // namespace usb_hzp71
