// The library's process-wide state: last error, opened-once flag and the registry
// of live sessions behind the handles it has given out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "BoardSession.h"
#include "Config.h"
#include "pyl71usbqrs.h"

namespace pyl71 {
inline namespace PYL71_NS {

using SessionRef = std::shared_ptr<BoardSession>;

// Handle values count up from here and are never issued twice in a process, so a
// stale handle never names a later session; small integers that a caller might mix
// up with a handle (results, indexes, counts) never name one either.
inline constexpr uint64_t kFirstHandle = 0x10000;

// The live session a handle names, or nullptr (0, -1, closed, never given out).
SessionRef LiveSession(PylHandle handle);
// Registers a session under a fresh handle; PYL_INVALID_HANDLE when the values
// that fit a handle are used up.
PylHandle AddLive(SessionRef session);
// Takes the handle out of the registry; its session, or nullptr when it was not live.
SessionRef RemoveLive(PylHandle handle);

// The process-wide last error of the exported functions.
void SetLastErrorCode(int32_t error);
// An opened session handed to the caller: its handle (last error 0), or
// PYL_INVALID_HANDLE (last error 2, the session shut down).
PylHandle HandOut(SessionRef session);

}  // namespace PYL71_NS
}  // namespace pyl71
