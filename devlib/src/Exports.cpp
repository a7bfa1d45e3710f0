// The exported functions: check, dispatch, and set the process-wide last error.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "BoardSession.h"
#include "Discovery.h"
#include "ForkGuard.h"
#include "FrameBuilder.h"
#include "Handles.h"
#include "pyl71usbqrs.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

std::atomic<int32_t> gLastError{PYL_ERR_NOTHING_CALLED};
std::atomic<bool> gOpenedOnce{false};

struct Registry {
    std::mutex mutex;
    std::unordered_map<PylHandle, SessionRef> live;
    uint64_t next = kFirstHandle;
};
// Never destroyed: handles still open when the process ends are not closed (their
// receive threads may still run while static objects go).
Registry& Live() {
    static Registry* registry = [] {
        auto* made = new Registry;
        // A child forked while another thread held the registry would find it locked
        // for good: fork() waits for the registry instead.
        OnFork({[] { Live().mutex.lock(); }, [] { Live().mutex.unlock(); },
                [] { Live().mutex.unlock(); }});
        return made;
    }();
    return *registry;
}

int32_t Fail(int32_t error, int32_t result = 0) {
    gLastError.store(error, std::memory_order_relaxed);
    return result;
}
int32_t Succeed(int32_t result = 1) {
    gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
    return result;
}

bool Expected(const ResponseSlot& slot, uint8_t command, uint16_t length) {
    return slot.command == command && slot.status == 1 && slot.length == length;
}

// The end of every request export: success, time-out with recovery, or a response
// without the expected content.
int32_t Conclude(BoardSession& session, uint8_t result, bool expected) {
    if (result == kSent && expected) return Succeed();
    if (result == kTimedOut)
        return Fail(session.Recover() ? PYL_ERR_TIMEOUT_RECOVERED : PYL_ERR_TIMEOUT_FAILED);
    return Fail(PYL_ERR_RESPONSE);
}

// A request export's hold on its session: the session stays alive, and no other
// request runs on it, until the export returns.
struct Turn {
    SessionRef session;
    std::unique_lock<std::mutex> lock;  // released before the reference goes

    explicit operator bool() const { return session != nullptr; }
    BoardSession* operator->() const { return session.get(); }
    BoardSession& operator*() const { return *session; }
};

// Handle and link checks shared by the request exports, made once the turn is
// ours; an empty turn after setting the last error.
Turn Usable(PylHandle handle) {
    SessionRef session = LiveSession(handle);
    if (session == nullptr) {
        Fail(PYL_ERR_ARGUMENT);
        return {};
    }
    std::unique_lock<std::mutex> lock = session->LockRequests();
    if (session->Closed()) {  // closed on another thread while this call waited
        Fail(PYL_ERR_ARGUMENT);
        return {};
    }
    if (kRevision.separateChecks && session->linkFailed.load(std::memory_order_acquire)) {
        Fail(PYL_ERR_LINK_FAILED);
        return {};
    }
    return Turn{std::move(session), std::move(lock)};
}

bool WordAddressOk(uint32_t address) {
    return address <= kRevision.addressBound && (address & 1) == 0;
}

// A block of n words from word address a, inside the chip's image.
bool BlockOk(uint32_t a, uint32_t n) {
    return WordAddressOk(a) && n >= 1 && n <= PYL71_MAX_BLOCK_WORDS &&
           a + 2 * n <= PYL71_CHIP_BYTES;
}

int32_t ReadWord(BoardSession& session, uint32_t address, uint16_t* word) {
    ResponseSlot slot;
    uint16_t value = 0;
    const uint8_t result = session.Request(
        slot, &value, sizeof value, Command::kReadWord, [&](FrameParser& p, RequestLink& l) {
            return Build::ReadWord(p, l, static_cast<uint16_t>(address));
        });
    const bool expected = Expected(slot, Command::kReadWord, 2);
    if (result == kSent && expected) *word = value;
    return Conclude(session, result, expected);
}

int32_t WriteWord(BoardSession& session, uint32_t address, uint32_t word) {
    ResponseSlot slot;
    const uint8_t result =
        session.Request(slot, nullptr, 0, Command::kWriteWord, [&](FrameParser& p, RequestLink& l) {
            return Build::WriteWord(p, l, static_cast<uint16_t>(address),
                                    static_cast<uint16_t>(word));
        });
    return Conclude(session, result, Expected(slot, Command::kWriteWord, 0));
}

int32_t StopAuto(BoardSession& session) {
    ResponseSlot slot;
    const uint8_t result =
        session.Request(slot, nullptr, 0, Command::kStopAuto,
                        [](FrameParser& p, RequestLink& l) { return Build::StopAuto(p, l); });
    const bool expected = Expected(slot, Command::kStopAuto, 0);
    if (result == kSent && expected) session.autoInterval.store(0, std::memory_order_release);
    return Conclude(session, result, expected);
}

int32_t ReadSnapshot(PylHandle handle, uint8_t* out, size_t offset, size_t count) {
    // No turn: reading the newest snapshot sends nothing, and waits for no request.
    const SessionRef session = LiveSession(handle);
    if (session == nullptr) return Fail(PYL_ERR_ARGUMENT);
    if (kRevision.separateChecks && session->linkFailed.load(std::memory_order_acquire))
        return Fail(PYL_ERR_LINK_FAILED);
    if (out == nullptr) return Fail(PYL_ERR_ARGUMENT);
    if (session->autoInterval.load(std::memory_order_acquire) == 0)
        return Fail(PYL_ERR_AUTO_STOPPED);
    // A board that hung up sends no more snapshots: the last one is not current. The
    // hang-up may have come since the check above; it failed the link first.
    if (session->LinkDead())
        return Fail(kRevision.separateChecks && session->linkFailed.load(std::memory_order_acquire)
                        ? PYL_ERR_LINK_FAILED
                        : PYL_ERR_RESPONSE);
    if (!session->Snapshots().Read(offset, count, out)) return Fail(PYL_ERR_RESPONSE);
    return Succeed();
}

}  // namespace

SessionRef LiveSession(PylHandle handle) {
    if (handle == 0 || handle == PYL_INVALID_HANDLE) return nullptr;
    Registry& registry = Live();
    std::lock_guard<std::mutex> guard(registry.mutex);
    const auto found = registry.live.find(handle);
    // A session inherited through fork() is its parent's: no call of the child may
    // use it.
    if (found == registry.live.end() || !found->second->Native()) return nullptr;
    return found->second;
}

PylHandle AddLive(SessionRef session) {
    Registry& registry = Live();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (registry.next > static_cast<uint64_t>(INTPTR_MAX)) return PYL_INVALID_HANDLE;
    const auto handle = static_cast<PylHandle>(registry.next++);
    registry.live.emplace(handle, std::move(session));
    return handle;
}

SessionRef RemoveLive(PylHandle handle) {
    Registry& registry = Live();
    std::lock_guard<std::mutex> guard(registry.mutex);
    const auto found = registry.live.find(handle);
    if (found == registry.live.end()) return nullptr;
    SessionRef session = std::move(found->second);
    registry.live.erase(found);
    return session;
}

void SetLastErrorCode(int32_t error) { gLastError.store(error, std::memory_order_relaxed); }

PylHandle HandOut(SessionRef session) {
    const PylHandle handle = AddLive(session);
    if (handle == PYL_INVALID_HANDLE) {
        session->Shutdown();
        return Fail(PYL_ERR_PORT, -1);
    }
    gOpenedOnce.store(true, std::memory_order_relaxed);
    gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
    return handle;
}

}  // namespace PYL71_NS
}  // namespace pyl71

using namespace pyl71;

extern "C" {

PYL_API int32_t PylGetVersion(void) { return Succeed(kRevision.version); }

PYL_API int32_t PylGetLastError(void) { return gLastError.load(std::memory_order_relaxed); }

PYL_API int32_t PylCountDevice(void) {
    const int count = Enumerate(-1).count;
    return Succeed(count >= kRevision.countLimit ? -1 : count);
}

PYL_API PylHandle PylOpenHandle(int32_t index) {
    Enumeration found = Enumerate(index < 0 ? -1 : index);
    if (found.result == Enumeration::kFailed) return Fail(PYL_ERR_PORT, -1);
    if (found.result != Enumeration::kOpened) return Fail(PYL_ERR_NO_BOARD, -1);
    return HandOut(std::move(found.session));
}

PYL_API int32_t PylCloseHandle(PylHandle handle) {
    if (!gOpenedOnce.load(std::memory_order_relaxed)) return Fail(PYL_ERR_NEVER_OPENED);
    // Out of the registry first: from here on the handle is refused, and a second
    // close of it gives 4.
    const SessionRef session = RemoveLive(handle);
    if (session == nullptr) return Fail(PYL_ERR_ARGUMENT);
    if (!session->Native()) {
        // A forked child lets go of its copy of its parent's session: the parent's
        // receive thread, signals, lock and transfer are not touched, nothing is
        // sent, and the copy is never freed (its thread object names a thread that
        // only the parent has).
        session->Abandon();
        static auto* const kept = new std::vector<SessionRef>;
        kept->push_back(session);
        return Succeed();
    }
    // Calls already inside the session finish first.
    std::unique_lock<std::mutex> lock = session->LockRequests();
    const bool transferRuns = session->autoInterval.load(std::memory_order_acquire) != 0;
    // The board is asked to stop its transfer. When that fails (silent or unplugged
    // board, a failed link) the session is released all the same, so its thread, port
    // and lock do not stay until the process ends; the result reports the stop's
    // error.
    bool stopped = true;
    if (transferRuns) {
        if (kRevision.separateChecks && session->linkFailed.load(std::memory_order_acquire))
            stopped = Fail(PYL_ERR_LINK_FAILED) != 0;
        else
            stopped = StopAuto(*session) != 0;
    }
    session->Shutdown();
    if (!stopped) return 0;
    // The earlier revision leaves the last error alone when nothing had to be stopped.
    if (transferRuns || kRevision.stopChecksRunning)
        gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
    return 1;
}

PYL_API int32_t PylReadWord(PylHandle handle, uint32_t address, uint16_t* word) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if (!WordAddressOk(address) || word == nullptr) return Fail(PYL_ERR_ARGUMENT);
    return ReadWord(*session, address, word);
}

PYL_API int32_t PylWriteWord(PylHandle handle, uint32_t address, uint32_t word) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if (!WordAddressOk(address)) return Fail(PYL_ERR_ARGUMENT);
    return WriteWord(*session, address, word);
}

PYL_API int32_t PylReadProtect(PylHandle handle, uint32_t block, uint8_t* bytes8) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if ((block & 0xFFFF) >= PYL71_PROTECT_BLOCKS || bytes8 == nullptr)
        return Fail(PYL_ERR_ARGUMENT);
    ResponseSlot slot;
    const uint8_t result = session->Request(
        slot, bytes8, 8, Command::kReadProtect, [&](FrameParser& p, RequestLink& l) {
            return Build::ReadProtect(p, l, static_cast<uint8_t>(block));
        });
    return Conclude(*session, result, Expected(slot, Command::kReadProtect, 8));
}

PYL_API int32_t PylWriteProtect(PylHandle handle, uint32_t block, const uint8_t* bytes8) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if ((block & 0xFFFF) >= PYL71_PROTECT_BLOCKS || bytes8 == nullptr)
        return Fail(PYL_ERR_ARGUMENT);
    ResponseSlot slot;
    const uint8_t result = session->Request(
        slot, nullptr, 0, Command::kWriteProtect, [&](FrameParser& p, RequestLink& l) {
            return Build::WriteProtect(p, l, static_cast<uint8_t>(block), bytes8);
        });
    return Conclude(*session, result, Expected(slot, Command::kWriteProtect, 0));
}

PYL_API int32_t PylReadData(PylHandle handle, uint32_t address, uint32_t words, uint8_t* buffer) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    const uint32_t a = address & 0xFFFF;
    const uint32_t n = words & 0xFFFF;
    if (!BlockOk(a, n) || buffer == nullptr) return Fail(PYL_ERR_ARGUMENT);
    ResponseSlot slot;
    const uint16_t bytes = static_cast<uint16_t>(2 * n);
    const uint8_t result = session->Request(
        slot, buffer, bytes, Command::kReadData, [&](FrameParser& p, RequestLink& l) {
            return Build::ReadData(p, l, static_cast<uint16_t>(a), bytes);
        });
    // A longer answer than asked for was not copied: the caller's buffer holds only
    // what it asked for.
    const bool expected = slot.command == Command::kReadData && slot.status == 1 &&
                          slot.length >= 1 && slot.length <= bytes;
    return Conclude(*session, result, expected);
}

PYL_API int32_t PylWriteData(PylHandle handle, uint32_t address, uint32_t words,
                             const uint8_t* data) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    const uint32_t a = address & 0xFFFF;
    const uint32_t n = words & 0xFFFF;
    if (!BlockOk(a, n) || data == nullptr) return Fail(PYL_ERR_ARGUMENT);
    ResponseSlot slot;
    const uint8_t result = session->Request(
        slot, nullptr, 0, Command::kWriteData, [&](FrameParser& p, RequestLink& l) {
            return Build::WriteData(p, l, static_cast<uint16_t>(a), static_cast<uint16_t>(2 * n),
                                    data);
        });
    return Conclude(*session, result, Expected(slot, Command::kWriteData, 0));
}

PYL_API int32_t PylStartAutoTrans(PylHandle handle, uint32_t interval) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if (session->autoInterval.load(std::memory_order_acquire) != 0)
        return Fail(PYL_ERR_AUTO_RUNNING);
    const uint16_t value = static_cast<uint16_t>(interval);
    if (value < PYL71_INTERVAL_MIN || value > PYL71_INTERVAL_MAX) return Fail(PYL_ERR_ARGUMENT);
    ResponseSlot slot;
    const uint8_t result = session->Request(
        slot, nullptr, 0, Command::kStartAuto,
        [&](FrameParser& p, RequestLink& l) { return Build::StartAuto(p, l, value); });
    const bool expected = Expected(slot, Command::kStartAuto, 0);
    // On a time-out the board may be sending: the recovery is to stop it.
    if ((result == kSent && expected) || result == kTimedOut)
        session->autoInterval.store(value, std::memory_order_release);
    return Conclude(*session, result, expected);
}

PYL_API int32_t PylStopAutoTrans(PylHandle handle) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    if (kRevision.stopChecksRunning && session->autoInterval.load(std::memory_order_acquire) == 0)
        return Fail(PYL_ERR_AUTO_STOPPED);
    return StopAuto(*session);
}

PYL_API int32_t PylReadGM(PylHandle handle, uint8_t* bytes512) {
    return ReadSnapshot(handle, bytes512, 0, 512);
}

PYL_API int32_t PylReadMFR(PylHandle handle, uint8_t* bytes8) {
    return ReadSnapshot(handle, bytes8, kRevision.mfrOffset, 8);
}

#if PYL71_REVISION == 3

PYL_API int32_t PylReadByte(PylHandle handle, int32_t address, uint8_t* byte) {
    const Turn session = Usable(handle);
    if (!session) return 0;
    const uint32_t even = static_cast<uint32_t>(address & ~1);
    // Nowhere to store the byte: refused like any missing pointer.
    if (!WordAddressOk(even) || byte == nullptr) return Fail(PYL_ERR_ARGUMENT);
    uint16_t word = 0;
    const int32_t result = ReadWord(*session, even, &word);
    *byte = (address & 1) ? static_cast<uint8_t>(word >> 8) : static_cast<uint8_t>(word);
    return result;
}

PYL_API int32_t PylWriteByte(PylHandle handle, int32_t address, uint32_t value) {
    // One turn for the read and the write: no other request on the handle can
    // change the word in between.
    const Turn session = Usable(handle);
    if (!session) return 0;
    const uint32_t even = static_cast<uint32_t>(address & ~1);
    if (!WordAddressOk(even)) return Fail(PYL_ERR_ARGUMENT);
    uint16_t word = 0;
    // A word that could not be read is not written back: its other byte is unknown.
    if (ReadWord(*session, even, &word) == 0) return 0;
    if (address & 1)
        word = static_cast<uint16_t>((word & 0x00FF) | ((value & 0xFF) << 8));
    else
        word = static_cast<uint16_t>((word & 0xFF00) | (value & 0xFF));
    return WriteWord(*session, even, word);
}

PYL_API int32_t PylBoardID(PylHandle handle) {
    const Turn session = Usable(handle);
    if (!session) return -1;
    uint16_t value = 0xFFFF;
    if (ReadWord(*session, PYL71_IDR, &value) == 0) return -1;
    return Succeed(value & PYL71_IDR_IDENTITY_MASK);
}

PYL_API int32_t PylSearchBoard(uint8_t* count, uint8_t* identities4) {
    if (count == nullptr) return Fail(PYL_ERR_ARGUMENT);
    const int n = PylCountDevice();
    if (identities4 != nullptr) {
        std::memset(identities4, 0xFF, 4);
        for (int i = 0; i < n; ++i) {
            const Enumeration found = Enumerate(i);
            if (found.result == Enumeration::kFailed) {
                gLastError.store(PYL_ERR_PORT, std::memory_order_relaxed);
                identities4[i] = 0x80;
                continue;
            }
            if (found.result != Enumeration::kOpened) {
                gLastError.store(PYL_ERR_NO_BOARD, std::memory_order_relaxed);
                continue;
            }
            gOpenedOnce.store(true, std::memory_order_relaxed);
            gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
            uint16_t value = 0xFFFF;
            std::unique_lock<std::mutex> lock = found.session->LockRequests();
            const int32_t read = ReadWord(*found.session, PYL71_IDR, &value);
            found.session->Shutdown();
            // A failed identification read ends the search with the read's last error
            // (not 0, which would report the failed search as a success).
            if (read == 0) return 0;
            identities4[i] = static_cast<uint8_t>(value & PYL71_IDR_IDENTITY_MASK);
        }
    }
    *count = static_cast<uint8_t>(n < 0 ? 0xFF : n);
    return Succeed();
}

PYL_API int32_t PylSetWaitTimeMs_WaitCount(PylHandle handle, uint32_t ms, uint32_t count) {
    const SessionRef session = LiveSession(handle);
    if (session == nullptr || ms > 100 || count > 5000) return Fail(PYL_ERR_ARGUMENT);
    session->waitTimeMs.store(ms, std::memory_order_relaxed);
    session->waitCount.store(count, std::memory_order_relaxed);
    return 1;
}

PYL_API int32_t PylSetTimeOutMs(PylHandle handle, int32_t ms) {
    const SessionRef session = LiveSession(handle);
    if (session == nullptr) return Fail(PYL_ERR_ARGUMENT);
    session->timeoutMs.store(ms, std::memory_order_release);
    return 1;
}

#endif

}  // extern "C"
