#include "DynamicLibrary.h"

#include <windows.h>

#include <string>

namespace usb_hzp71 {

namespace {

// The folder (with its trailing backslash) of the module that holds `anchor`.
std::wstring folderOf(const void* anchor) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(anchor), &self)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring{} : path.substr(0, slash + 1);
}

std::wstring wide(const char* text) {
    std::wstring out;
    for (const char* p = text; *p != '\0'; ++p) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    return out;
}

}  // namespace

void* loadBesideOrOnPath(const char* fileName, const void* anchor) {
    const std::wstring name = wide(fileName);
    const std::wstring folder = folderOf(anchor);
    if (!folder.empty()) {
        if (HMODULE module = LoadLibraryW((folder + name).c_str())) {
            return module;
        }
    }
    // The usual places (the program's folder, the system folders, the PATH-less
    // user folders), but not the current folder: a file dropped there must not
    // be loaded into the program.
    return LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* findFunction(void* module, const char* name) {
    return module != nullptr
               ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name))
               : nullptr;
}

void unload(void* module) {
    if (module != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module));
    }
}

}  // namespace usb_hzp71
