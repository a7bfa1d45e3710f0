// The exported functions: check, dispatch, and set the process-wide last error.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "BoardSession.h"
#include "Discovery.h"
#include "FrameBuilder.h"
#include "Handles.h"
#include "pyl71usbqrs.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

std::atomic<int32_t> gLastError{PYL_ERR_NOTHING_CALLED};
std::atomic<bool> gOpenedOnce{false};

std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_set<BoardSession*>& LiveSet() {
  static std::unordered_set<BoardSession*> set;
  return set;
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

// Handle and link checks shared by the request exports; nullptr after setting the
// last error.
BoardSession* Usable(PylHandle handle) {
  BoardSession* session = LiveSession(handle);
  if (session == nullptr) {
    Fail(PYL_ERR_ARGUMENT);
    return nullptr;
  }
  if (kRevision.separateChecks && session->linkFailed.load(std::memory_order_acquire)) {
    Fail(PYL_ERR_LINK_FAILED);
    return nullptr;
  }
  return session;
}

bool WordAddressOk(uint32_t address) { return address <= kRevision.addressBound && (address & 1) == 0; }

int32_t ReadWord(BoardSession& session, uint32_t address, uint16_t* word) {
  ResponseSlot slot;
  uint16_t value = 0;
  const uint8_t result = session.Request(slot, &value, sizeof value, Command::kReadWord,
                                         [&](FrameParser& p, RequestLink& l) {
                                           return Build::ReadWord(p, l, static_cast<uint16_t>(address));
                                         });
  const bool expected = Expected(slot, Command::kReadWord, 2);
  if (result == kSent && expected) *word = value;
  return Conclude(session, result, expected);
}

int32_t WriteWord(BoardSession& session, uint32_t address, uint32_t word) {
  ResponseSlot slot;
  const uint8_t result = session.Request(slot, nullptr, 0, Command::kWriteWord,
                                         [&](FrameParser& p, RequestLink& l) {
                                           return Build::WriteWord(p, l, static_cast<uint16_t>(address),
                                                                   static_cast<uint16_t>(word));
                                         });
  return Conclude(session, result, Expected(slot, Command::kWriteWord, 0));
}

int32_t StopAuto(BoardSession& session) {
  ResponseSlot slot;
  const uint8_t result = session.Request(slot, nullptr, 0, Command::kStopAuto,
                                         [](FrameParser& p, RequestLink& l) { return Build::StopAuto(p, l); });
  const bool expected = Expected(slot, Command::kStopAuto, 0);
  if (result == kSent && expected) session.autoInterval.store(0, std::memory_order_release);
  return Conclude(session, result, expected);
}

// The end of a close: the thread is stopped and the session freed.
void Release(BoardSession* session) {
  RemoveLive(session);
  BoardSession::Close(session);
}

int32_t ReadSnapshot(PylHandle handle, uint8_t* out, size_t offset, size_t count) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if (out == nullptr) return Fail(PYL_ERR_ARGUMENT);
  if (session->autoInterval.load(std::memory_order_acquire) == 0) return Fail(PYL_ERR_AUTO_STOPPED);
  if (!session->Snapshots().Read(offset, count, out)) return Fail(PYL_ERR_RESPONSE);
  return Succeed();
}

}  // namespace

BoardSession* LiveSession(PylHandle handle) {
  if (handle == 0 || handle == PYL_INVALID_HANDLE) return nullptr;
  auto* session = reinterpret_cast<BoardSession*>(handle);
  std::lock_guard<std::mutex> guard(LiveMutex());
  return LiveSet().count(session) ? session : nullptr;
}

void AddLive(BoardSession* session) {
  std::lock_guard<std::mutex> guard(LiveMutex());
  LiveSet().insert(session);
}

bool RemoveLive(BoardSession* session) {
  std::lock_guard<std::mutex> guard(LiveMutex());
  return LiveSet().erase(session) != 0;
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
  const Enumeration found = Enumerate(index < 0 ? -1 : index);
  if (found.result == Enumeration::kFailed) return Fail(PYL_ERR_PORT, -1);
  if (found.result != Enumeration::kOpened) return Fail(PYL_ERR_NO_BOARD, -1);
  AddLive(found.session);
  gOpenedOnce.store(true, std::memory_order_relaxed);
  gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
  return reinterpret_cast<PylHandle>(found.session);
}

PYL_API int32_t PylCloseHandle(PylHandle handle) {
  if (!gOpenedOnce.load(std::memory_order_relaxed)) return Fail(PYL_ERR_NEVER_OPENED);
  BoardSession* session = LiveSession(handle);
  if (session == nullptr) return Fail(PYL_ERR_ARGUMENT);
  if (session->autoInterval.load(std::memory_order_acquire) != 0) {
    if (kRevision.stopChecksRunning) {
      if (PylStopAutoTrans(handle) == 0) return 0;  // stays open, with the stop's last error
    } else {
      // The earlier revision reports success but keeps a board whose stop failed open.
      if (PylStopAutoTrans(handle) == 0) return Fail(PYL_ERR_RESPONSE, 1);
    }
    Release(session);
    return Succeed();
  }
  Release(session);
  if (kRevision.stopChecksRunning) gLastError.store(PYL_ERR_OK, std::memory_order_relaxed);
  return 1;
}

PYL_API int32_t PylReadWord(PylHandle handle, uint32_t address, uint16_t* word) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if (!WordAddressOk(address) || word == nullptr) return Fail(PYL_ERR_ARGUMENT);
  return ReadWord(*session, address, word);
}

PYL_API int32_t PylWriteWord(PylHandle handle, uint32_t address, uint32_t word) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if (!WordAddressOk(address)) return Fail(PYL_ERR_ARGUMENT);
  return WriteWord(*session, address, word);
}

PYL_API int32_t PylReadProtect(PylHandle handle, uint32_t block, uint8_t* bytes8) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if ((block & 0xFFFF) >= 64 || bytes8 == nullptr) return Fail(PYL_ERR_ARGUMENT);
  ResponseSlot slot;
  const uint8_t result = session->Request(slot, bytes8, 8, Command::kReadProtect,
                                          [&](FrameParser& p, RequestLink& l) {
                                            return Build::ReadProtect(p, l, static_cast<uint8_t>(block));
                                          });
  return Conclude(*session, result, Expected(slot, Command::kReadProtect, 8));
}

PYL_API int32_t PylWriteProtect(PylHandle handle, uint32_t block, const uint8_t* bytes8) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if ((block & 0xFFFF) >= 64 || bytes8 == nullptr) return Fail(PYL_ERR_ARGUMENT);
  ResponseSlot slot;
  const uint8_t result = session->Request(slot, nullptr, 0, Command::kWriteProtect,
                                          [&](FrameParser& p, RequestLink& l) {
                                            return Build::WriteProtect(p, l, static_cast<uint8_t>(block), bytes8);
                                          });
  return Conclude(*session, result, Expected(slot, Command::kWriteProtect, 0));
}

PYL_API int32_t PylReadData(PylHandle handle, uint32_t address, uint32_t words, uint8_t* buffer) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  const uint32_t a = address & 0xFFFF;
  const uint32_t n = words & 0xFFFF;
  if (!WordAddressOk(a) || n < 1 || n > 1024 || a + 2 * n > 2048 || buffer == nullptr)
    return Fail(PYL_ERR_ARGUMENT);
  ResponseSlot slot;
  const uint16_t bytes = static_cast<uint16_t>(2 * n);
  const uint8_t result = session->Request(slot, buffer, bytes, Command::kReadData,
                                          [&](FrameParser& p, RequestLink& l) {
                                            return Build::ReadData(p, l, static_cast<uint16_t>(a), bytes);
                                          });
  // A longer answer than asked for was not copied: the caller's buffer holds only
  // what it asked for.
  const bool expected = slot.command == Command::kReadData && slot.status == 1 && slot.length >= 1 &&
                        slot.length <= bytes;
  return Conclude(*session, result, expected);
}

PYL_API int32_t PylWriteData(PylHandle handle, uint32_t address, uint32_t words, const uint8_t* data) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  const uint32_t a = address & 0xFFFF;
  const uint32_t n = words & 0xFFFF;
  if (!WordAddressOk(a) || n < 1 || n > 1024 || a + 2 * n > 2048 || data == nullptr)
    return Fail(PYL_ERR_ARGUMENT);
  ResponseSlot slot;
  const uint8_t result = session->Request(slot, nullptr, 0, Command::kWriteData,
                                          [&](FrameParser& p, RequestLink& l) {
                                            return Build::WriteData(p, l, static_cast<uint16_t>(a),
                                                                    static_cast<uint16_t>(2 * n), data);
                                          });
  return Conclude(*session, result, Expected(slot, Command::kWriteData, 0));
}

PYL_API int32_t PylStartAutoTrans(PylHandle handle, uint32_t interval) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
  if (session->autoInterval.load(std::memory_order_acquire) != 0) return Fail(PYL_ERR_AUTO_RUNNING);
  const uint16_t value = static_cast<uint16_t>(interval);
  if (value < 8 || value > 800) return Fail(PYL_ERR_ARGUMENT);
  ResponseSlot slot;
  const uint8_t result = session->Request(slot, nullptr, 0, Command::kStartAuto,
                                          [&](FrameParser& p, RequestLink& l) { return Build::StartAuto(p, l, value); });
  const bool expected = Expected(slot, Command::kStartAuto, 0);
  // On a time-out the board may be sending: the recovery is to stop it.
  if ((result == kSent && expected) || result == kTimedOut)
    session->autoInterval.store(value, std::memory_order_release);
  return Conclude(*session, result, expected);
}

PYL_API int32_t PylStopAutoTrans(PylHandle handle) {
  BoardSession* session = Usable(handle);
  if (session == nullptr) return 0;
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
  if (byte == nullptr) {
    // Nowhere to store the byte: refused like any missing pointer, after the
    // handle and link checks.
    return Usable(handle) ? Fail(PYL_ERR_ARGUMENT) : 0;
  }
  uint16_t word = 0;
  const int32_t result = PylReadWord(handle, static_cast<uint32_t>(address & ~1), &word);
  *byte = (address & 1) ? static_cast<uint8_t>(word >> 8) : static_cast<uint8_t>(word);
  return result;
}

PYL_API int32_t PylWriteByte(PylHandle handle, int32_t address, uint32_t value) {
  const uint32_t even = static_cast<uint32_t>(address & ~1);
  uint16_t word = 0;
  (void)PylReadWord(handle, even, &word);
  if (address & 1)
    word = static_cast<uint16_t>((word & 0x00FF) | ((value & 0xFF) << 8));
  else
    word = static_cast<uint16_t>((word & 0xFF00) | (value & 0xFF));
  return PylWriteWord(handle, even, word);
}

PYL_API int32_t PylBoardID(PylHandle handle) {
  BoardSession* session = LiveSession(handle);
  if (session == nullptr) return Fail(PYL_ERR_ARGUMENT, -1);
  if (session->linkFailed.load(std::memory_order_acquire)) return Fail(PYL_ERR_LINK_FAILED, -1);
  uint16_t value = 0xFFFF;
  if (ReadWord(*session, 0x0F02, &value) == 0) return -1;
  return Succeed(value & 3);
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
      const int32_t read = ReadWord(*found.session, 0x0F02, &value);
      BoardSession::Close(found.session);
      // A failed identification read ends the search with the read's last error.
      if (read == 0) return 0;
      identities4[i] = static_cast<uint8_t>(value & 3);
    }
  }
  *count = static_cast<uint8_t>(n < 0 ? 0xFF : n);
  return Succeed();
}

PYL_API int32_t PylSetWaitTimeMs_WaitCount(PylHandle handle, uint32_t ms, uint32_t count) {
  BoardSession* session = LiveSession(handle);
  if (session == nullptr || ms > 100 || count > 5000) return Fail(PYL_ERR_ARGUMENT);
  session->waitTimeMs.store(ms, std::memory_order_relaxed);
  session->waitCount.store(count, std::memory_order_relaxed);
  return 1;
}

PYL_API int32_t PylSetTimeOutMs(PylHandle handle, int32_t ms) {
  BoardSession* session = LiveSession(handle);
  if (session == nullptr) return Fail(PYL_ERR_ARGUMENT);
  session->timeoutMs.store(ms, std::memory_order_release);
  return 1;
}

#endif

}  // extern "C"
