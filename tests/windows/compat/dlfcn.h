// dlopen and friends for the shared test sources on Windows: LoadLibrary,
// GetProcAddress, FreeLibrary. A path from the build machine (/work/...) is
// reached through Wine's drive Z:, which is the Linux root.
#pragma once
#include <windows.h>

#include <string>

#define RTLD_LAZY 1
#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0x100
#define RTLD_NOLOAD 4

namespace posixcompat {
inline std::string& LastDlError() {
    static std::string text;
    return text;
}
inline std::string WindowsPath(const char* path) {
    std::string out = path;
    if (!out.empty() && out[0] == '/') out = "Z:" + out;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}
}  // namespace posixcompat

inline void* dlopen(const char* path, int flags) {
    const std::string name = posixcompat::WindowsPath(path);
    HMODULE module =
        (flags & RTLD_NOLOAD) ? GetModuleHandleA(name.c_str()) : LoadLibraryA(name.c_str());
    if (module == nullptr)
        posixcompat::LastDlError() = name + ": error " + std::to_string(GetLastError());
    return module;
}
inline void* dlsym(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
inline int dlclose(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : -1; }
inline const char* dlerror() { return posixcompat::LastDlError().c_str(); }
