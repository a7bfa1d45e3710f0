// The receive thread of the designs that block on the port between bytes (the
// requester-reads design and the hand-over design): it reads and parses what the
// board sends, paced by the throttle, and leaves the port to a requester where the
// design has one read its own answer (the design's hooks: AnswerWait.h).
#include "BoardSession.h"
#include "AnswerWait.h"

namespace pyl71 {
inline namespace PYL71_NS {

void BoardSession::EventLoop() {
    unsigned runReads = 0;
    bool portUsable = true;
    // The last read filled the chunk: more is most likely queued (a 2048-byte block
    // answer does not fit one chunk), so it is read at once, without a poll().
    bool chunkFull = false;
    while (!StopRequested()) {
        if (portUsable && wait_.StepOffPort()) return;
        const bool readNow = chunkFull || wait_.ReadNowForRequest();
        if (!portUsable || !readNow) {
            // A hung-up port is left alone: MarkDead() has ended the waiting request,
            // and later ones fail at once.
            // A frame that has begun waits for its rest only up to the gap.
            int waitMs = -1;
            if (portUsable && MidFrame())
                waitMs = MsUntil(NowNs(), frameProgressNs_.load(std::memory_order_relaxed) +
                                              StalledFrameGapNs());
            const WaitResult result = wait_.WaitOnPort(portUsable, waitMs);
            switch (result) {
                case WaitResult::kWoken:
                case WaitResult::kFailed: return;
                case WaitResult::kYielded:
                    wait_.Yielded();
                    chunkFull = false;
                    continue;
                case WaitResult::kHangUp:
                    // What came before the hang-up is still handed on (by the leading
                    // requester, if one leads: it sees the hang-up too).
                    DrainAndMarkDead(false, FrameParser::kMaxChunk);
                    portUsable = false;
                    chunkFull = false;
                    continue;
                case WaitResult::kTimedOut: DropStalledFrame(false); continue;
                case WaitResult::kReadable: break;
            }
        }
        long n = 0;
        if (!ParseAndNotify(false, [&] { n = ReadChunk(FrameParser::kMaxChunk); })) {
            chunkFull = false;  // a request leads: the port is its own
            continue;
        }
        chunkFull = n == static_cast<long>(FrameParser::kMaxChunk);
        if (n > 0) {
            if (Throttle(runReads)) return;
        } else if (n < 0) {
            portUsable = false;
            MarkDead();
        }
    }
}

bool BoardSession::Throttle(unsigned& runReads) {
    // The throttle paces the reads between requests (in the hand-over design, a
    // request that waits is read for without a pause: ReadsOnForRequest).
    if (wait_.ReadsOnForRequest()) return StopRequested();
    ++runReads;
    if (runReads < waitCount.load(std::memory_order_relaxed)) return false;
    runReads = 0;
    const int ms = static_cast<int>(waitTimeMs.load(std::memory_order_relaxed));
    if (ms <= 0) return StopRequested();
    return wait_.ThrottlePause(ms);
}

}  // namespace PYL71_NS
}  // namespace pyl71
