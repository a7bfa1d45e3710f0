// Build-time choice between the two library revisions, and the receive/wait design.
//
// Both revisions are compiled from the same sources; PYL71_REVISION (1 or 3) picks
// the column of behaviour, PYL71_BUSY_POLL=1 picks the busy-polling design used as
// a benchmark reference. Each choice compiles into its own inline namespace so that
// the internals of different builds never clash when linked side by side.
#pragma once

#include <cstdint>

#include "pyl71chip.h"

#ifndef PYL71_REVISION
#define PYL71_REVISION 3
#endif
#ifndef PYL71_BUSY_POLL
#define PYL71_BUSY_POLL 0
#endif

#if PYL71_REVISION == 3 && !PYL71_BUSY_POLL
#define PYL71_NS rev3
#elif PYL71_REVISION == 3 && PYL71_BUSY_POLL
#define PYL71_NS rev3_busypoll
#elif PYL71_REVISION == 1 && !PYL71_BUSY_POLL
#define PYL71_NS rev1
#elif PYL71_REVISION == 1 && PYL71_BUSY_POLL
#define PYL71_NS rev1_busypoll
#else
#error "PYL71_REVISION must be 1 or 3"
#endif

namespace pyl71 {
inline namespace PYL71_NS {

struct RevisionConfig {
    int32_t version;
    // Highest chip address accepted by the word and block exports.
    uint16_t addressBound;
    // Boards counted before PylCountDevice gives up with -1.
    int32_t countLimit;
    // Payload length of an unsolicited snapshot frame, and where GM and MFR sit in it.
    uint16_t snapshotLength;
    uint16_t mfrOffset;
    // Time-outs mark the link failed and run the recovery; otherwise a request simply
    // gives up after fixedWaitMs and its slot stays unmatched.
    bool linkFailure;
    int32_t fixedWaitMs;
    // A response is notified before the rest of the chunk is parsed, and parsing
    // goes on after any frame; otherwise responses of one chunk are notified last first.
    bool notifyInOrder;
    // The stop export checks whether the transfer runs; close keeps its strict rules.
    bool stopChecksRunning;
    // Requests check the link and then arguments in separate steps.
    bool separateChecks;
    // Receive thread throttle can be changed (PylSetWaitTimeMs_WaitCount).
    bool adjustableThrottle;
};

#if PYL71_REVISION == 3
inline constexpr RevisionConfig kRevision{
    .version = 0x0300,
    .addressBound = PYL71_HIGHEST_WORD_ADDRESS,
    .countLimit = 5,
    .snapshotLength = PYL71_SNAPSHOT_BYTES,
    .mfrOffset = PYL71_SNAPSHOT_MFR_OFFSET,
    .linkFailure = true,
    .fixedWaitMs = 0,
    .notifyInOrder = false,
    .stopChecksRunning = true,
    .separateChecks = true,
    .adjustableThrottle = true,
};
#else
inline constexpr RevisionConfig kRevision{
    .version = 0x0100,
    .addressBound = PYL71_HIGHEST_WORD_ADDRESS_R1,
    .countLimit = 3,
    .snapshotLength = PYL71_CHIP_BYTES,
    .mfrOffset = PYL71_MFR,
    .linkFailure = false,
    .fixedWaitMs = 20,
    .notifyInOrder = true,
    .stopChecksRunning = false,
    .separateChecks = false,
    .adjustableThrottle = false,
};
#endif

// How the receive thread and the requester wait.
struct WaitDesign {
    // Receive thread never blocks in poll(): it reads back to back and sleeps the wait
    // time after each run; the requester spins until its deadline.
    bool busyPoll;
    // The requesting thread reads the port itself while its request is outstanding
    // and parses its own answer; the receive thread reads only between requests
    // (snapshots, late answers) and steps off the port while a request leads. Off:
    // the receive thread reads everything and hands each answer over to the
    // requester, which spins and then blocks (the Windows port keeps this design).
    bool requesterReads;
    // Hand-over design only: while a response is owed and not yet in, the receive
    // thread may keep reading without blocking for up to this long after the request
    // went out, instead of blocking in poll(). Off: only one thread spins through a
    // round trip, the requester below; on two processors a second spinner leaves
    // none for the board's side of a pty, and a USB board answers only after about a
    // millisecond, when poll() costs nothing extra.
    uint32_t ownedSpinUs;
    // Hand-over design only: the requester spins this long before it blocks (futex)
    // until its deadline: long enough to cover a pty round trip for a 2048-byte
    // block, so that the answer's only wake-up is the receive thread's.
    uint32_t requesterSpinUs;
    // Requester-reads design: after a request the receive thread stays off the port
    // this long, since the next request usually follows at once; it then takes the
    // port back for snapshots and late answers.
    uint32_t leadLingerUs;
};

inline constexpr WaitDesign kWaitDesign{
    .busyPoll = PYL71_BUSY_POLL != 0,
#ifdef _WIN32
    .requesterReads = false,
#else
    .requesterReads = PYL71_BUSY_POLL == 0,
#endif
    .ownedSpinUs = 0,
    .requesterSpinUs = 100,
    .leadLingerUs = 2000,
};

}  // namespace PYL71_NS
}  // namespace pyl71
