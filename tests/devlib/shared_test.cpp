// The delivered shared libraries: both revisions loaded side by side into one
// process, each with its own functions, version and last error.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Exported names common to both revisions. The earlier revision exports only the first 15 of them,
// through PylWriteData; the current revision exports all 21.
const char* const kNames[] = {
    "PylGetVersion",    "PylGetLastError", "PylCountDevice",  "PylStartAutoTrans",
    "PylStopAutoTrans", "PylOpenHandle",   "PylCloseHandle",  "PylReadWord",
    "PylWriteWord",     "PylReadProtect",  "PylWriteProtect", "PylReadGM",
    "PylReadMFR",       "PylReadData",     "PylWriteData",    "PylReadByte",
    "PylWriteByte",     "PylBoardID",      "PylSearchBoard",  "PylSetWaitTimeMs_WaitCount",
    "PylSetTimeOutMs"};
// The board list of the current revision (pyl71boards.h).
const char* const kBoardListNames[] = {"PylListBoards",    "PylBoardListCount", "PylBoardPort",
                                       "PylBoardUsbPath",  "PylBoardSerial",    "PylBoardState",
                                       "PylBoardHolder",   "PylFreeBoardList",  "PylParsePortName",
                                       "PylSplitPortList", "PylOpenPort",       "PylBoardReason",
                                       "PylLinkEvent",     "PylListPorts",      "PylPortState"};

// Owns one dlopen handle and closes it when destroyed. RTLD_LOCAL keeps each library's symbols out
// of the global scope, so two libraries with the same function names stay apart and each lookup
// goes to its own handle.
struct Library {
    void* handle;
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <class F>
    F Get(const char* name) const {
        // dlsym searches only this handle and returns null when the name is not exported; the
        // caller chooses the function type F to cast to.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    // Names of the functions and objects the library exports.
    std::set<std::string> Exports() const {
        std::set<std::string> names;
        link_map* map = nullptr;
        dlinfo(handle, RTLD_DI_LINKMAP, &map);
        const ElfW(Sym)* symbols = nullptr;
        const char* strings = nullptr;
        size_t count = 0;
        // Walks the loaded object's dynamic section. The second word of the DT_HASH table is the
        // chain count, which equals the number of entries in the dynamic symbol table.
        for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(d->d_un.d_ptr);
            if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
            if (d->d_tag == DT_HASH) count = reinterpret_cast<const uint32_t*>(d->d_un.d_ptr)[1];
        }
        // Without DT_HASH, the count is taken as the distance from the symbol table to the string
        // table, measured in symbols.
        if (count == 0 && symbols && strings)
            count = static_cast<size_t>(reinterpret_cast<const ElfW(Sym)*>(strings) - symbols);
        for (size_t i = 0; i < count; ++i) {
            const ElfW(Sym)& s = symbols[i];
            const int type = ELF64_ST_TYPE(s.st_info);
            // Keeps only defined symbols of function or object type that have a name; undefined
            // imports and the nameless entry 0 fall out here.
            if (s.st_shndx != SHN_UNDEF && (type == STT_FUNC || type == STT_OBJECT) && s.st_name)
                names.insert(strings + s.st_name);
        }
        return names;
    }
};

TEST(SharedLibraries, EachRevisionExportsExactlyItsFunctions) {
    const Library current(PYL71_LIB_CURRENT);
    const Library earlier(PYL71_LIB_EARLIER);
    ASSERT_NE(current.handle, nullptr) << dlerror();
    ASSERT_NE(earlier.handle, nullptr) << dlerror();
    std::set<std::string> all(std::begin(kNames), std::end(kNames));
    // The earlier revision: the first 15, and the link event query that the
    // editor (which works with this revision only) asks why a link failed.
    std::set<std::string> earlierNames(std::begin(kNames), std::begin(kNames) + 15);
    earlierNames.insert("PylLinkEvent");
    all.insert(std::begin(kBoardListNames), std::end(kBoardListNames));
    // Set equality, so a missing or an extra export fails the check. The current revision adds the
    // 15 board list names for 36 in all; the earlier one has 16.
    EXPECT_EQ(current.Exports(), all);
    EXPECT_EQ(earlier.Exports(), earlierNames);

    using Int = int32_t (*)();
    // Each freshly loaded library reports 99 before any call, and a PylGetVersion call then leaves
    // 0 as that library's last error. The 99 read from the earlier library after the current
    // library's call shows that the call did not touch it.
    EXPECT_EQ(current.Get<Int>("PylGetLastError")(), 99);
    EXPECT_EQ(earlier.Get<Int>("PylGetLastError")(), 99);
    EXPECT_EQ(current.Get<Int>("PylGetVersion")(), 0x0300);
    EXPECT_EQ(earlier.Get<Int>("PylGetLastError")(), 99);  // each library keeps its own
    EXPECT_EQ(earlier.Get<Int>("PylGetVersion")(), 0x0100);
    EXPECT_EQ(earlier.Get<Int>("PylGetLastError")(), 0);
}

}  // namespace
