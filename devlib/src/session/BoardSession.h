// One open board: its serial port, the receive thread that drains the port into the
// FrameParser between requests, and the send-and-wait through which every request goes.
// The session holds the life cycle (open, close, a forked child's copy) and the
// reads and sends every design shares; it hands the rest on:
//   AnswerLedger        which answers the board still owes, and to whom an answer goes
//   OpenSync.cpp        the settle and sync at open
//   EventLoop.cpp       the receive thread that blocks on the port between bytes
//   AnswerWait          how a request waits for its answer, one design per build
//                       with its own state (Wait*.cpp): the requester reads it
//                       (Linux), the receive thread hands it over (Windows), or busy
//                       polling (the benchmark's reference)
//
// Two threads share a session: a caller's (requests, recovery, close) and the
// receive thread (reading, parsing, notification). Whoever reads the port does so
// with the registration mutex held, and parses what it read before letting go, so
// the byte stream reaches the parser whole and in order. Callers on several
// threads take turns through the request lock, so only one request is on the
// link at a time. A session is owned by shared pointers: the handle registry and
// every call inside it, so it is freed only after the last call has left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "AnswerLedger.h"
#include "Config.h"
#include "FrameBuilder.h"
#include "FrameParser.h"
#include "FrameTrace.h"
#include "SerialPort.h"
#include "AnswerWait.h"
#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

class BoardSession final : public RequestLink, public std::enable_shared_from_this<BoardSession> {
public:
    static constexpr size_t kPathCapacity = 256;
    // Open() codes besides SerialPort's.
    static constexpr int kNoPath = 16;
    static constexpr int kStopSignalFailed = 32;
    static constexpr int kDefaultTimeoutMs = 1000;
    static constexpr int kFailedLinkTimeoutMs = 2000;
    // The time-out of each request once the link failed (the recovery's tries):
    // kFailedLinkTimeoutMs, or for tests whose subject is not this time, the
    // milliseconds (1 to kFailedLinkTimeoutMs) in PYL71_TEST_RECOVERY_TRY_MS, read at
    // each time-out. Test-only: a shorter try can miss a slow board's answer.
    static int32_t FailedLinkTimeoutMs();
    static constexpr int kCloseWaitMs = 2000;
    static constexpr uint16_t kRecoveryAddress = PYL71_SCR;
    // A frame that has begun and then gets no byte for this long is given up by its
    // start byte: far above the gaps inside a frame on a USB link (about 1 ms) and
    // well below the response time-out. (A stray start byte cannot be kept alive by
    // a snapshot stream: a header that no frame has is refused at once, and any
    // other is completed by the stream and judged by its end byte.)
    static constexpr int kStalledFrameGapMs = 50;
    static constexpr uint64_t kStalledFrameGapNs = uint64_t{kStalledFrameGapMs} * 1000000u;
    // The gap in force: on a network port a TCP stream pauses for a retransmission
    // (200 ms and more) without anything being wrong, so there a frame that has
    // begun may pause as long as the request's time-out, which alone ends it.
    uint64_t StalledFrameGapNs() const;
    // At open, whatever the board still sends for an earlier user of the port is
    // read and dropped until the port has been quiet this long (at most
    // kSettleLimitMs, for a board that streams snapshots).
    static constexpr int kSettleQuietMs = 20;
    static constexpr int kSettleLimitMs = 250;
    // Earlier revision: how long a request waits, before it is sent, for the answers
    // still owed to requests that were given up (a late answer must not be taken for
    // its own); what has not come by then is taken as lost.
    static constexpr int kOwedAnswerWaitMs = 250;
    // How long the open waits for the answer to its sync request, when the session
    // before it on the same port was closed while the board still owed answers.
    static constexpr int kSyncWaitMs = 1000;
    // The largest frame (a 2048-byte read data answer): a leading requester reads up
    // to this much at once, so that a block answer takes one read when it is all in.
    static constexpr size_t kLeadChunk = FrameParser::kMaxData + 6;

    BoardSession();
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // Opens and configures the port and starts the receive thread. 0 on success.
    int Open(const char* path);
    // Stops the receive thread and closes the port; later requests find the session
    // closed. The caller holds the request lock, and the session owns itself through
    // a shared pointer. When the thread does not end within kCloseWaitMs it keeps
    // the session alive until it ends, and the port closes then.
    void Shutdown();
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

    // Held by every request for its whole run (recovery included), and by close.
    std::unique_lock<std::mutex> LockRequests() { return std::unique_lock<std::mutex>(requests_); }
    // The port hung up or failed: every request fails at once from now on.
    bool LinkDead() const { return linkDead_.load(std::memory_order_acquire); }

    bool SendAndWait(const uint8_t* frame, size_t length) override;
    // True in the process that opened the session; false in a child process that
    // inherited it through fork(): there it is foreign and must not be touched.
    bool Native() const;
    // Closes a foreign copy (in a forked child): only the child's own descriptors
    // are closed; nothing is signalled, joined or written.
    void Abandon();
    // From the parser, on the thread that parses: a response's command code, or 0xA0
    // for a snapshot.
    void Notify(uint8_t code);
    // After a time-out: clears the chip's SCR register, and stops a running automatic
    // transfer. True when that worked.
    bool Recover();

    // Registers `slot` (reset to status 2) and `destination`, runs `build` and
    // withdraws the registration again, so nothing reaches the caller's storage later.
    template <class Builder>
    uint8_t Request(ResponseSlot& slot, void* destination, uint16_t capacity, uint8_t command,
                    Builder&& build) {
        slot = ResponseSlot{};
        {
            std::lock_guard<std::mutex> guard(registration_);
            parser_.Register(&slot, destination, capacity, command);
        }
        const uint8_t result = build(parser_, static_cast<RequestLink&>(*this));
        std::lock_guard<std::mutex> guard(registration_);
        parser_.Withdraw();
        return result;
    }

    const SnapshotStore& Snapshots() const { return parser_.Snapshots(); }
    const char* Path() const { return path_; }
    // What happened to the link: why Open() failed, or what ended the link.
    LinkEvent Event() const { return port_.Event(); }
    bool ReceiveThreadRunning() const { return running_.load(std::memory_order_acquire) != 0; }

    // Settings and state read by both threads.
    std::atomic<uint32_t> waitTimeMs{1};
    std::atomic<uint32_t> waitCount{5000};
    std::atomic<int32_t> timeoutMs{kDefaultTimeoutMs};
    std::atomic<bool> linkFailed{false};
    std::atomic<uint16_t> autoInterval{0};

private:
    // The wait design works on the session's port, parser and response word.
    friend class AnswerWait;

    struct ThreadExit {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        // Set when close gave up waiting: the thread holds the session until it ends.
        std::shared_ptr<BoardSession> keepAlive;
    };

    static void NotifyThunk(void* context, uint8_t code) {
        static_cast<BoardSession*>(context)->Notify(code);
    }
    // The recovery's requests (Recover() marks them in the ledger).
    bool RecoverSteps();
    // Earlier revision, a request that follows one given up: waits up to
    // kOwedAnswerWaitMs for the answers still owed before it is sent.
    void AwaitOwedAnswers();
    void ReceiveLoop();
    // The receive thread of the designs that block on the port (EventLoop.cpp).
    void EventLoop();
    void Deliver(size_t count);
    // Runs `parse` on the parser under the registration mutex, parses on while a
    // snapshot stream leaves bytes behind, and raises the response flag (waking a
    // waiting requester) if the answer came. On the receive thread (`leader` false)
    // nothing is done while a request leads: false then.
    template <class Parse>
    bool ParseAndNotify(bool leader, Parse&& parse) {
        return ParseAndNotifyWith(
            leader,
            [](void* context) { (*static_cast<std::remove_reference_t<Parse>*>(context))(); },
            &parse);
    }
    bool ParseAndNotifyWith(bool leader, void (*parse)(void*), void* context);
    // Reads one chunk of at most `capacity` bytes from the port and parses it, as
    // ParseAndNotify. The read's result (bytes, 0 or -1), or 0 when the receive
    // thread left the port to a leading request.
    long ReadAndParse(bool leader, size_t capacity);
    // Inside ParseAndNotify: one read into the chunk, fed to the parser.
    long ReadChunk(size_t capacity);
    // Feeds the n bytes of a read (none when n <= 0) to the parser, and notes the
    // frame's progress (registration mutex held).
    void FeedRead(const uint8_t* bytes, long n);
    bool MidFrame();
    // A frame that began and has been quiet for the stalled-frame gap is given up by
    // its start byte (as ParseAndNotify).
    void DropStalledFrame(bool leader);
    // After a Feed, under the registration mutex: a frame that began, or that got
    // bytes (`bytesCame`), is timed from now.
    void NoteFrameProgress(bool bytesCame);
    // At open, before the receive thread runs: drops what the board still sends to
    // an earlier session, and when the session before this one on the same port was
    // closed owing answers, syncs the count with a request of its own.
    void Settle();
    // The board still owes answers to an earlier session on this port: one request
    // whose answer cannot be mistaken for one of those; true when it came.
    bool Sync(uint8_t probeCode);
    // The port hung up: what came before the hang-up is still read and parsed, then
    // the link is marked dead.
    void DrainAndMarkDead(bool leader, size_t capacity);
    // The port hung up or failed: requests stop waiting, and the link counts as failed.
    void MarkDead();
    // After a delivered chunk: sleeps the wait time after each run of wait-count
    // reads. True when the stop signal came meanwhile.
    bool Throttle(unsigned& runReads);
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    FrameParser parser_;
    FrameTrace trace_;
    SerialPort port_;
    WakeSignal stop_;
    AnswerWait wait_;
    std::thread thread_;
    std::shared_ptr<ThreadExit> exit_;
    char path_[kPathCapacity] = {};
    // Where the port is read into, by whichever thread reads (registration mutex).
    uint8_t chunk_[kLeadChunk > FrameParser::kMaxChunk ? kLeadChunk : FrameParser::kMaxChunk] = {};

    std::mutex registration_;  // parser registration, port reads, Feed, the ledger below
    AnswerLedger ledger_;      // the answers the board still owes
    bool answerDue_ = false;   // Feed found the awaited answer; Deliver raises the flag
    // AwaitOwedAnswers runs (registration mutex).
    bool drainingOwed_ = false;
    // The word the requester waits on: an answer came, or the port died meanwhile.
    static constexpr uint32_t kWaiting = 0;
    static constexpr uint32_t kAnswered = 1;
    static constexpr uint32_t kDead = 2;
    std::atomic<uint32_t> responseFlag_{kWaiting};
    // When the frame now assembling began or last got bytes.
    std::atomic<uint64_t> frameProgressNs_{0};
    uint32_t framesBegunSeen_ = 0;  // registration mutex
    uint32_t forkGeneration_ = 0;
    std::atomic<uint32_t> running_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> linkDead_{false};
    std::mutex requests_;
};

}  // namespace PYL71_NS
}  // namespace pyl71
