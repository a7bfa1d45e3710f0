// The library's process-wide state: last error, opened-once flag and the set of live
// sessions behind the handles it has given out.
#pragma once

#include <atomic>
#include <cstdint>

#include "BoardSession.h"
#include "Config.h"
#include "pyl71usbqrs.h"

namespace pyl71 {
inline namespace PYL71_NS {

// The live session a handle names, or nullptr (0, -1, closed, never given out).
BoardSession* LiveSession(PylHandle handle);
void AddLive(BoardSession* session);
// False when the session was not live.
bool RemoveLive(BoardSession* session);

}  // namespace PYL71_NS
}  // namespace pyl71
