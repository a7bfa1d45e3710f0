/*
 * Each call binds its wrapper function on first use and caches it. Bind takes the entry from a
 * test table when one is set. Otherwise it loads the library once from the program's folder and
 * looks the name up, keeping the pointer in g_bound. The first failure to load the library or find
 * a name is reported once through BoardFailed and its text kept. After a failed binding each call
 * returns its failure value, so the board module sees an ordinary failed call. PylLinkEvent binds
 * without any message, so a wrapper that lacks it gives kind 0 and empty text.
 */
#include "USB_HZP71_DLLADD.h"

#include "BoardFailure.h"
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <dlfcn.h>

namespace USB_HZP71_DLLADD {
namespace {

// The library stays loaded until the process ends: the wrapper closes the device
// library when it is unloaded, and a board handle may still be open then.
void* g_library = nullptr;
// Set by the first failure. It blocks any later message and stops Library from retrying a dlopen
// that failed.
bool g_failed = false;
QString g_failure;
const Functions* g_test = nullptr;
Functions g_bound;

// Only the first failure reaches BoardFailed; later ones neither show nor replace the text kept
// for LastBindFailure.
void Fail(const QString& text) {
    if (g_failed) return;
    g_failed = true;
    g_failure = text;
    BoardFailed(QStringLiteral("PylEditor71J"), text);
}

// RTLD_NOW resolves the library's own undefined symbols at load, so a missing dependency fails
// here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope.
void* Library() {
    if (g_library || g_failed) return g_library;
    const QString path = QDir(ProgramFolder()).filePath(QString::fromLatin1(LibraryFile));
    g_library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        // dlerror can return null; the message's last line then stays empty.
        const char* why = dlerror();
        Fail(QCoreApplication::translate("BoardModule",
                                         "ライブラリ %1 を読み込めません。\n%2\n\n(%3)")
                 .arg(QString::fromLatin1(LibraryFile), path,
                      QString::fromLocal8Bit(why ? why : "")));
    }
    return g_library;
}

// Binds one function at its first call; null when the library or the name is missing.
template <class F>
F Bind(F Functions::*slot, const char* name) {
    // With a test table nothing is cached, so each call reads the table afresh; a null entry is
    // reported as a missing name.
    if (g_test) {
        F f = g_test->*slot;
        if (!f)
            Fail(QCoreApplication::translate("BoardModule", "関数 %1 がありません。")
                     .arg(QString::fromLatin1(name)));
        return f;
    }
    // Pointers are cached only on success, so a missing name is looked up again at every call and
    // reported just once.
    if (g_bound.*slot) return g_bound.*slot;
    void* lib = Library();
    if (!lib) return nullptr;
    void* sym = dlsym(lib, name);
    if (!sym) {
        Fail(QCoreApplication::translate("BoardModule", "ライブラリ %1 に関数 %2 がありません。")
                 .arg(QString::fromLatin1(LibraryFile), QString::fromLatin1(name)));
        return nullptr;
    }
    g_bound.*slot = reinterpret_cast<F>(sym);
    return g_bound.*slot;
}

// A function that an older wrapper lacks: null without a message.
template <class F>
F BindOptional(F Functions::*slot, const char* name) {
    if (g_test) return g_test->*slot;
    if (g_bound.*slot) return g_bound.*slot;
    void* lib = Library();
    if (!lib) return nullptr;
    // A null from dlsym is stored as is, so a missing optional name is looked for again at the
    // next call.
    g_bound.*slot = reinterpret_cast<F>(dlsym(lib, name));
    return g_bound.*slot;
}

}  // namespace

// #name gives the exported symbol name, which is also the Functions member it fills.
#define PYL_BIND(name) Bind(&Functions::name, #name)

int32_t PylWriteByte(intptr_t handle, int32_t address, uint32_t value) {
    auto f = PYL_BIND(PylWriteByte);
    // Unbound functions return 0 here, and PylOpenHandle returns -1, the same -1 BoardModule uses
    // for no open board.
    return f ? f(handle, address, value) : 0;
}

int32_t PylWriteWord(intptr_t handle, uint32_t address, uint32_t word) {
    auto f = PYL_BIND(PylWriteWord);
    return f ? f(handle, address, word) : 0;
}

int32_t PylReadByte(intptr_t handle, int32_t address, uint8_t* byte) {
    auto f = PYL_BIND(PylReadByte);
    return f ? f(handle, address, byte) : 0;
}

int32_t PylReadWord(intptr_t handle, uint32_t address, uint16_t* word) {
    auto f = PYL_BIND(PylReadWord);
    return f ? f(handle, address, word) : 0;
}

int32_t PylCloseHandle(intptr_t handle) {
    auto f = PYL_BIND(PylCloseHandle);
    return f ? f(handle) : 0;
}

intptr_t PylOpenHandle(int32_t index) {
    auto f = PYL_BIND(PylOpenHandle);
    return f ? f(index) : -1;
}

int32_t PylCountDevice() {
    auto f = PYL_BIND(PylCountDevice);
    return f ? f() : 0;
}

int32_t PylGetLastError() {
    auto f = PYL_BIND(PylGetLastError);
    return f ? f() : 0;
}

int32_t PylGetVersion() {
    auto f = PYL_BIND(PylGetVersion);
    return f ? f() : 0;
}

int32_t PylLinkEvent(intptr_t handle, QString& text) {
    text.clear();
    auto f = BindOptional(&Functions::PylLinkEvent, "PylLinkEvent");
    if (!f) return 0;
    // The zeroed buffer gives empty text when the library writes nothing; sizeof buffer tells it
    // how much it may write.
    char buffer[512] = {};
    const int32_t kind = f(handle, buffer, sizeof buffer);
    text = QString::fromUtf8(buffer);
    return kind;
}

// Clearing g_bound drops pointers bound from the previous table or the library, but the loaded
// library stays loaded.
void USB_HZP71_SetFunctionsForTest(const Functions* functions) {
    g_test = functions;
    g_bound = Functions{};
    g_failed = false;
    g_failure.clear();
}

QString LastBindFailure() { return g_failure; }

}  // namespace USB_HZP71_DLLADD
