#include "BoardSession.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
constexpr bool kRequesterReads = kWaitDesign.requesterReads;
// The receive thread reads everything and hands answers over, and blocks between
// bytes (the Windows port).
constexpr bool kHandOver = !kRequesterReads && !kWaitDesign.busyPoll;

bool Matches(const ResponseSlot& slot, uint8_t command) {
    return slot.command == command && slot.status == 1 && slot.length == 0;
}

constexpr uint64_t kGapNs = uint64_t{BoardSession::kStalledFrameGapMs} * 1000000u;

// Milliseconds (rounded up) from `now` until `until`; 0 once it passed.
int MsUntil(uint64_t now, uint64_t until) {
    return until <= now ? 0 : static_cast<int>((until - now + 999999u) / 1000000u);
}

uint64_t Ms(int ms) { return static_cast<uint64_t>(ms) * 1000000u; }

// Counts the fork() calls of this process: a session made before the last one
// belongs to the parent when it is seen in a child.
std::atomic<uint32_t> gForkGeneration{0};
#ifndef _WIN32
struct ForkWatch {
    ForkWatch() {
        ::pthread_atfork(nullptr, nullptr,
                         [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); });
    }
} forkWatch;
#endif

}  // namespace

BoardSession::BoardSession() : forkGeneration_(gForkGeneration.load(std::memory_order_relaxed)) {
    parser_.SetNotify(&NotifyThunk, this);
    if (trace_.On()) parser_.SetTap(&FrameTrace::Received, &trace_);
    if (kRevision.linkFailure) {
        // While the board still owes an answer to a request that was given up, the
        // next answer is that one: it must not fill the current request's slot.
        parser_.SetCurrentCheck(
            [](void* context) {
                return static_cast<const BoardSession*>(context)->ledger_.TakesNewest();
            },
            this);
    }
}

BoardSession::~BoardSession() {
    // Shutdown() has ended or let go of the thread before a session is destroyed,
    // except for a session that never went through it.
    if (thread_.joinable()) {
        stopRequested_.store(true, std::memory_order_release);
        stop_.Signal();
        thread_.join();
    }
}

int BoardSession::Open(const char* path) {
    port_.Close();
    if (path == nullptr || path[0] == '\0') return kNoPath;
    const size_t length = std::strlen(path);
    if (length >= kPathCapacity) return SerialPort::kOpenFailed;
    std::memcpy(path_, path, length + 1);
    if (!stop_.Create()) return kStopSignalFailed;
    if (kRequesterReads && (!yield_.Create() || !leadEnded_.Create())) return kStopSignalFailed;
    if (kHandOver && !requestWaits_.Create()) return kStopSignalFailed;
    if (const int code = port_.Open(path_); code != 0) return code;
    Settle();
    try {
        exit_ = std::make_shared<ThreadExit>();
        thread_ = std::thread([this, exit = exit_] {
            ReceiveLoop();
            std::shared_ptr<BoardSession> keepAlive;
            {
                std::lock_guard<std::mutex> guard(exit->mutex);
                exit->done = true;
                keepAlive = std::move(exit->keepAlive);
                exit->ended.notify_all();
            }
            // Close gave up on this thread: the session (and its port) goes with the
            // last reference, which may be this one.
            keepAlive.reset();
        });
    } catch (const std::system_error&) {
        port_.Close();
        return kStopSignalFailed;
    }
    return 0;
}

void BoardSession::Shutdown() {
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    running_.store(0, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
    stop_.Signal();
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(exit_->mutex);
        if (!exit_->ended.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                   [&] { return exit_->done; })) {
            // The thread is stuck; the session must not go from under it. It holds the
            // session until it ends.
            exit_->keepAlive = shared_from_this();
            thread_.detach();
            return;
        }
        lock.unlock();
        thread_.join();
    }
    if (kRevision.linkFailure && !LinkDead()) {
        // The board may still send what it owes; the next session on this port is
        // told, so that it does not take those answers for its own. (A session whose
        // port never opened leaves nothing: it knows nothing of the port.)
        std::optional<OwedAnswers> owed;
        {
            std::lock_guard<std::mutex> guard(registration_);
            owed = ledger_.Leave();
        }
        if (owed) CarriedAnswers::Process().Leave(path_, *owed);
    }
    port_.Close();  // also drops the port's lock: the board can be opened again
}

bool BoardSession::Native() const {
    return forkGeneration_ == gForkGeneration.load(std::memory_order_relaxed);
}

void BoardSession::Abandon() {
    // The parent's thread, signals and port stay as they are; the child's copy of
    // the port's descriptor goes (the parent's lock on the port stays with the
    // parent's descriptor).
    closed_.store(true, std::memory_order_release);
    port_.Close();
}

void BoardSession::Settle() {
    if (kRevision.linkFailure) {
        const OwedAnswers owed = CarriedAnswers::Process().Take(path_);
        std::lock_guard<std::mutex> guard(registration_);
        ledger_.Join(owed);
    }
    // No registration: answers that come now are counted and dropped, snapshots kept.
    const uint64_t limit = NowNs() + Ms(kSettleLimitMs);
    uint64_t quietFrom = NowNs();
    for (;;) {
        const uint64_t now = NowNs();
        const uint64_t until = std::min(quietFrom + Ms(kSettleQuietMs), limit);
        if (now >= until) break;
        const WaitResult r = WaitPortOrWake(port_.Descriptor(), stop_, MsUntil(now, until));
        if (r == WaitResult::kTimedOut) continue;
        if (r != WaitResult::kReadable) return;  // a hang-up: the receive thread finds it
        const long n = ReadAndParse(true, kLeadChunk);
        if (n < 0) return;
        if (n > 0) quietFrom = NowNs();
    }
    uint8_t probe;
    {
        std::lock_guard<std::mutex> guard(registration_);
        probe = ledger_.SyncProbe();
    }
    // A request whose answer differs in its command from every owed one that is
    // known: what comes before its answer was owed, and the count starts afresh.
    if (probe != 0) Sync(probe);
}

bool BoardSession::Sync(uint8_t probe) {
    ResponseSlot slot;
    uint8_t scratch[8] = {};
    uint8_t payload[4] = {};
    uint16_t payloadLength = 0;
    switch (probe) {
        case Command::kReadWord:  // the identification register
            payload[0] = static_cast<uint8_t>(PYL71_IDR >> 8);
            payload[1] = static_cast<uint8_t>(PYL71_IDR & 0xFF);
            payloadLength = 2;
            break;
        case Command::kReadProtect: payloadLength = 1; break;  // block 0
        default: payload[3] = 2; payloadLength = 4;            // 2 bytes from address 0
    }
    {
        std::lock_guard<std::mutex> guard(registration_);
        parser_.Register(&slot, scratch, sizeof scratch, probe);
        ledger_.BeginSync(probe);
    }
    const uint64_t deadline = NowNs() + Ms(kSyncWaitMs);
    const size_t size = BuildFrame(parser_.SendBuffer(), probe, payload, payloadLength);
    trace_.Sent(parser_.SendBuffer(), size);
    bool answered = port_.Write(parser_.SendBuffer(), size, MsUntil(NowNs(), deadline));
    while (answered) {
        {
            std::lock_guard<std::mutex> guard(registration_);
            if (!parser_.SlotRegistered()) break;
        }
        const uint64_t now = NowNs();
        if (now >= deadline) {
            answered = false;
            break;
        }
        const WaitResult r = WaitPortOrWake(port_.Descriptor(), stop_, MsUntil(now, deadline));
        if (r == WaitResult::kTimedOut) continue;
        answered = r == WaitResult::kReadable && ReadAndParse(true, kLeadChunk) >= 0;
    }
    std::lock_guard<std::mutex> guard(registration_);
    answered = answered && !parser_.SlotRegistered() && slot.command == probe;
    parser_.Withdraw();
    ledger_.EndSync(answered);
    answerDue_ = false;
    responseFlag_.store(kWaiting, std::memory_order_release);
    return answered;
}

void BoardSession::ReceiveLoop() {
    running_.store(1, std::memory_order_release);
    if (kWaitDesign.busyPoll)
        BusyPollLoop();
    else
        EventLoop();
    running_.store(0, std::memory_order_release);
}

void BoardSession::EventLoop() {
    unsigned runReads = 0;
    bool portUsable = true;
    // The last read filled the chunk: more is most likely queued (a 2048-byte block
    // answer does not fit one chunk), so it is read at once, without a poll().
    bool chunkFull = false;
    while (!StopRequested()) {
        if constexpr (kRequesterReads) {
            if (portUsable && StepOffPort()) return;
        }
        // While a response is owed, keep reading without blocking for a short while:
        // the response is picked up without the wake-up delay of poll().
        const bool readNow = chunkFull || (kWaitDesign.ownedSpinUs > 0 &&
                                           owed_.load(std::memory_order_acquire) != 0 &&
                                           responseFlag_.load(std::memory_order_acquire) == 0 &&
                                           NowNs() - owedSinceNs_.load(std::memory_order_acquire) <
                                               uint64_t{kWaitDesign.ownedSpinUs} * 1000u);
        if (!portUsable || !readNow) {
            // A hung-up port is left alone: MarkDead() has ended the waiting request,
            // and later ones fail at once.
            // A frame that has begun waits for its rest only up to the gap.
            int waitMs = -1;
            if (portUsable && MidFrame())
                waitMs =
                    MsUntil(NowNs(), frameProgressNs_.load(std::memory_order_relaxed) + kGapNs);
            WaitResult result;
            if constexpr (kRequesterReads) {
                if (portUsable) {
                    // A requester that starts to lead after this store sees it and
                    // signals the yield; one that started before is seen here.
                    receiverOnPort_.store(true, std::memory_order_seq_cst);
                    if (leading_.load(std::memory_order_seq_cst)) {
                        receiverOnPort_.store(false, std::memory_order_relaxed);
                        continue;
                    }
                    result = WaitPortYieldOrWake(port_.Descriptor(), stop_, yield_, waitMs);
                    receiverOnPort_.store(false, std::memory_order_relaxed);
                } else {
                    result = WaitPortOrWake(-1, stop_, waitMs);
                }
            } else {
                result = WaitPortOrWake(portUsable ? port_.Descriptor() : -1, stop_, waitMs);
            }
            switch (result) {
                case WaitResult::kWoken:
                case WaitResult::kFailed: return;
                case WaitResult::kYielded:
                    yield_.Clear();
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

bool BoardSession::StepOffPort() {
    const uint64_t linger = uint64_t{kWaitDesign.leadLingerUs} * 1000u;
    for (;;) {
        const bool leading = leading_.load(std::memory_order_seq_cst);
        const uint64_t now = NowNs();
        const uint64_t lingerEnd = leadEndNs_.load(std::memory_order_acquire) + linger;
        if (!leading && now >= lingerEnd) return false;
        WaitResult r = WaitResult::kFailed;
        if (leading && now - leadStartNs_.load(std::memory_order_acquire) >= linger) {
            // A long lead (an answer that is slow or does not come): sleeps without a
            // time-out until the requester signals the end of its lead, which it does
            // when it sees this thread waiting for it. A signal left from an earlier
            // lead is taken back first; one that comes after stays set.
            leadEnded_.Clear();
            receiverOffPort_.store(true, std::memory_order_seq_cst);
            if (leading_.load(std::memory_order_seq_cst)) {
                if constexpr (kRequesterReads)  // (the only design that steps off the port)
                    r = WaitPortYieldOrWake(-1, stop_, leadEnded_, -1);
            } else {
                r = WaitResult::kTimedOut;  // it ended meanwhile
            }
            receiverOffPort_.store(false, std::memory_order_relaxed);
        } else {
            // Requests back to back: the thread looks again after the linger, so a
            // request costs no wake-up of this thread.
            r = WaitPortOrWake(-1, stop_, MsUntil(now, leading ? now + linger : lingerEnd));
        }
        if (r == WaitResult::kWoken || r == WaitResult::kFailed) return true;
    }
}

void BoardSession::BusyPollLoop() {
    // Reads back to back and sleeps the wait time after each run; the first run is
    // 5000 reads, later runs take the wait count in force when the previous one ended.
    unsigned i = 0;
    unsigned runLength = 5000;
    bool portUsable = true;
    for (;;) {
        int sleepMs = 0;
        if (i >= runLength) {
            sleepMs = static_cast<int>(waitTimeMs.load(std::memory_order_relaxed));
            i = 0;
            runLength = waitCount.load(std::memory_order_relaxed);
        }
        if (portUsable) {
            const long n = ReadTapped(port_, chunk_, FrameParser::kMaxChunk);
            if (n > 0) {
                Deliver(static_cast<size_t>(n));
            } else if (n < 0) {
                portUsable = false;
                MarkDead();
            } else if (MidFrame() &&
                       NowNs() - frameProgressNs_.load(std::memory_order_relaxed) >= kGapNs) {
                DropStalledFrame(false);
            }
        }
        if (sleepMs > 0 || !portUsable) {
            const WaitResult r = WaitPortOrWake(-1, stop_, portUsable ? sleepMs : -1);
            if (r == WaitResult::kWoken || r == WaitResult::kFailed) return;
        } else if (StopRequested()) {
            return;
        }
        ++i;
    }
}

template <class Parse>
bool BoardSession::ParseAndNotify(bool leader, Parse&& parse) {
    bool answered;
    {
        std::lock_guard<std::mutex> guard(registration_);
        if (!leader && leading_.load(std::memory_order_relaxed)) return false;
        parse();
        // The parser leaves what follows a snapshot for the next chunk. Under a steady
        // stream of snapshots that backlog would grow until the ring overflows and
        // takes responses with it, so the next (empty) chunk comes at once.
        for (uint16_t before = parser_.ReadPosition(); parser_.Used() > 0;
             before = parser_.ReadPosition()) {
            parser_.Feed(nullptr, 0);
            if (parser_.ReadPosition() == before) break;
        }
        NoteFrameProgress(false);
        // The requester learns of its answer only now, as the mutex is about to be
        // released: woken any earlier, it would find the mutex still held when it
        // withdraws its registration and block on it. The flag is still set under the
        // mutex, so a requester checking it there at its deadline sees it.
        answered = answerDue_ && !LinkDead();
        answerDue_ = false;
        if (answered) responseFlag_.store(kAnswered, std::memory_order_seq_cst);
    }
    // The futex wake, a system call, runs outside the mutex.
    if (answered && requesterWaiting_.load(std::memory_order_seq_cst) != 0)
        WakeWordWaiters(responseFlag_);
    return true;
}

long BoardSession::ReadChunk(size_t capacity) {
    const long n = ReadTapped(port_, chunk_, capacity);
    FeedRead(chunk_, n);
    return n;
}

void BoardSession::FeedRead(const uint8_t* bytes, long n) {
    if (n <= 0) return;
    parser_.Feed(bytes, static_cast<size_t>(n));
    NoteFrameProgress(true);
}

long BoardSession::ReadAndParse(bool leader, size_t capacity) {
    long n = 0;
    ParseAndNotify(leader, [&] { n = ReadChunk(capacity); });
    return n;
}

void BoardSession::NoteFrameProgress(bool bytesCame) {
    if (!parser_.MidFrame()) return;
    // A frame progresses while bytes come for it; one that began just now starts
    // its clock.
    if (!bytesCame && parser_.FramesBegun() == framesBegunSeen_) return;
    framesBegunSeen_ = parser_.FramesBegun();
    frameProgressNs_.store(NowNs(), std::memory_order_relaxed);
}

void BoardSession::DropStalledFrame(bool leader) {
    ParseAndNotify(leader, [this] {
        // What is already in the kernel counts as the frame's progress: it is read
        // first (a thread that was held up must not drop a frame that is all there).
        if (ReadChunk(FrameParser::kMaxChunk) < 0) return;
        if (parser_.MidFrame() &&
            NowNs() - frameProgressNs_.load(std::memory_order_relaxed) >= kGapNs) {
            parser_.DropStalledStart();
            NoteFrameProgress(false);
        }
    });
}

void BoardSession::DrainAndMarkDead(bool leader, size_t capacity) {
    while (ReadAndParse(leader, capacity) > 0) {
    }
    MarkDead();
}

bool BoardSession::MidFrame() {
    std::lock_guard<std::mutex> guard(registration_);
    return parser_.MidFrame();
}

void BoardSession::Deliver(size_t count) {
    ParseAndNotify(false, [&] { parser_.Feed(chunk_, count); });
}

void BoardSession::MarkDead() {
    {
        std::lock_guard<std::mutex> guard(registration_);
        // Failed first: whoever sees the link dead also sees it failed.
        if (kRevision.linkFailure) linkFailed.store(true, std::memory_order_release);
        linkDead_.store(true, std::memory_order_release);
        // A waiting requester sees the word change and stops waiting.
        responseFlag_.store(kDead, std::memory_order_seq_cst);
    }
    WakeWordWaiters(responseFlag_);
}

bool BoardSession::Throttle(unsigned& runReads) {
    // Hand-over design: the throttle paces the reads between requests. While a
    // request waits, this thread reads for it without a pause, as a requester that
    // reads its own answer does in the other design: behind a stream faster than the
    // throttle lets through, the answer would otherwise wait behind the snapshots
    // until its time-out.
    if (kHandOver && owed_.load(std::memory_order_seq_cst) != 0) return StopRequested();
    ++runReads;
    if (runReads < waitCount.load(std::memory_order_relaxed)) return false;
    runReads = 0;
    const int ms = static_cast<int>(waitTimeMs.load(std::memory_order_relaxed));
    if (ms <= 0) return StopRequested();
    if constexpr (kHandOver) return PauseUnlessRequested(ms);
    const WaitResult r = WaitPortOrWake(-1, stop_, ms);
    return r == WaitResult::kWoken || r == WaitResult::kFailed;
}

bool BoardSession::PauseUnlessRequested(int ms) {
    // A request that goes out during the pause ends it: either the requester sees
    // throttleSleeping_ and signals, or this thread sees owed_.
    WaitResult r = WaitResult::kYielded;
    if constexpr (kHandOver) {  // (the wait is built only there)
        requestWaits_.Clear();
        throttleSleeping_.store(true, std::memory_order_seq_cst);
        if (owed_.load(std::memory_order_seq_cst) == 0)
            r = WaitWakeOrSignal(stop_, requestWaits_, ms);
        throttleSleeping_.store(false, std::memory_order_relaxed);
    }
    return r == WaitResult::kWoken || r == WaitResult::kFailed || StopRequested();
}

// Windows keeps the hand-over design: no requester reads there.
#ifndef _WIN32
bool BoardSession::Lead(uint64_t deadlineNs) {
    constexpr uint64_t kSliceNs = uint64_t{SerialPort::kReadSliceMs} * 1000000u;
    for (;;) {
        const uint32_t flag = responseFlag_.load(std::memory_order_acquire);
        if (flag != kWaiting) return flag == kAnswered;
        const uint64_t now = NowNs();
        if (now >= deadlineNs) {
            // A requester that was held up past its deadline still takes an answer
            // that is already in the kernel.
            if (ReadAndParse(true, kLeadChunk) < 0) MarkDead();
            return responseFlag_.load(std::memory_order_acquire) == kAnswered;
        }
        const bool midFrame = MidFrame();
        // Most of the wait: in the read itself, a slice at a time, as long as a whole
        // slice ends before the deadline and no frame waits for its rest.
        if (!midFrame && port_.CanReadSlice() && deadlineNs - now > kSliceNs) {
            const long n = ReadSliceAndParse();
            if (n < 0) DrainAndMarkDead(true, kLeadChunk);
            continue;
        }
        // The last stretch before the deadline, and a frame that has begun (it waits
        // for its rest only up to the gap): poll() with the exact time.
        uint64_t until = deadlineNs;
        if (midFrame)
            until = std::min(until, frameProgressNs_.load(std::memory_order_relaxed) + kGapNs);
        switch (WaitPortUntil(port_.Descriptor(), until)) {
            case WaitResult::kReadable:
                if (ReadAndParse(true, kLeadChunk) < 0) MarkDead();
                break;
            case WaitResult::kHangUp: DrainAndMarkDead(true, kLeadChunk); break;
            case WaitResult::kTimedOut:
                if (midFrame) DropStalledFrame(true);
                break;
            default:
                // poll() itself failed: no busy loop, look again in a moment.
                WaitWordUntil(responseFlag_, kWaiting, std::min(deadlineNs, now + 1000000u));
                break;
        }
    }
}

long BoardSession::ReadSliceAndParse() {
    // Only the leader reads the port while it leads (the receive thread looks at
    // leading_ under the registration mutex before it reads), so the read itself,
    // which may block for a slice, runs outside the mutex; what it read is parsed
    // under it, before anything else is read.
    const long n = ReadSliceTapped(port_, leadChunk_, kLeadChunk);
    if (n > 0) ParseAndNotify(true, [&] { FeedRead(leadChunk_, n); });
    return n;
}
#endif

bool BoardSession::SendAndWait(const uint8_t* frame, size_t length) {
    const int32_t timeout =
        kRevision.linkFailure ? timeoutMs.load(std::memory_order_acquire) : kRevision.fixedWaitMs;
    {
        std::lock_guard<std::mutex> guard(registration_);
        // A dead port takes nothing and answers nothing: fail at once.
        if (LinkDead()) return false;
        if (kRevision.linkFailure) ledger_.Sent(frame[1]);
        responseFlag_.store(kWaiting, std::memory_order_release);
        if constexpr (kRequesterReads) {
            leadStartNs_.store(NowNs(), std::memory_order_release);
            leading_.store(true, std::memory_order_seq_cst);
        }
    }
    if constexpr (kRequesterReads) {
        // The receive thread sits on the port: it steps off for the lead.
        if (receiverOnPort_.load(std::memory_order_seq_cst)) yield_.Signal();
    } else {
        owedSinceNs_.store(NowNs(), std::memory_order_release);
        owed_.store(1, std::memory_order_seq_cst);
        // The receive thread pauses for its throttle: it reads this answer at once.
        if (kHandOver && throttleSleeping_.load(std::memory_order_seq_cst)) requestWaits_.Signal();
    }
    // The write counts against the time-out: a port that does not take the frame
    // cannot make the call last longer.
    const uint64_t start = NowNs();
    const uint64_t deadline = start + (timeout > 0 ? static_cast<uint64_t>(timeout) * 1000000u : 0);
    trace_.Sent(frame, length);
    // A failed write shows up as a missing response.
    (void)port_.Write(frame, length, MsUntil(NowNs(), deadline));
    const auto answered = [&] {
        return responseFlag_.load(std::memory_order_acquire) == kAnswered;
    };
    const auto waiting = [&] { return responseFlag_.load(std::memory_order_acquire) == kWaiting; };
    if constexpr (kRequesterReads) {
        Lead(deadline);
    } else if constexpr (kWaitDesign.busyPoll) {
        while (waiting() && NowNs() <= deadline) {
        }
    } else {
        const uint64_t spinEnd = start + uint64_t{kWaitDesign.requesterSpinUs} * 1000u;
        while (waiting() && NowNs() < spinEnd && NowNs() <= deadline) {
        }
        if (waiting()) {
            requesterWaiting_.store(1, std::memory_order_seq_cst);
            while (waiting() && NowNs() < deadline)
                WaitWordUntil(responseFlag_, kWaiting, deadline);
            requesterWaiting_.store(0, std::memory_order_relaxed);
        }
    }
    owed_.store(0, std::memory_order_release);
    if (!kRequesterReads && answered()) return true;

    std::lock_guard<std::mutex> guard(registration_);
    if constexpr (kRequesterReads) {
        leadEndNs_.store(NowNs(), std::memory_order_release);
        leading_.store(false, std::memory_order_seq_cst);
        // The receive thread sleeps off the port until the lead ends.
        if (receiverOffPort_.load(std::memory_order_seq_cst)) leadEnded_.Signal();
    }
    if (answered()) return true;  // came in just at the deadline
    if (kRevision.linkFailure) {
        ledger_.TimedOut();
        timeoutMs.store(kFailedLinkTimeoutMs, std::memory_order_release);
        linkFailed.store(true, std::memory_order_release);
    }
    return false;
}

void BoardSession::Notify(uint8_t code) {
    // Runs inside Feed, under the registration mutex; ParseAndNotify passes the answer on.
    if (code == Command::kSnapshot) return;
    if (!kRevision.linkFailure) {
        // Only the request's own answer (its command code) ends its wait; the
        // registration is gone once it took one.
        answerDue_ = !parser_.SlotRegistered();
        return;
    }
    // The ledger tells whether the answer is the waiting request's, or one that an
    // earlier request (given up, or lost by the board) was owed.
    if (ledger_.Answered(code)) answerDue_ = true;
}

bool BoardSession::Recover() {
    // Nothing can be sent on a port that hung up.
    if (LinkDead()) return false;
    {
        std::lock_guard<std::mutex> guard(registration_);
        ledger_.BeginRecovery();
    }
    const bool recovered = RecoverSteps();
    std::lock_guard<std::mutex> guard(registration_);
    ledger_.EndRecovery();
    return recovered;
}

bool BoardSession::RecoverSteps() {
    bool cleared = false;
    for (int attempt = 0; attempt < 3 && !cleared; ++attempt) {
        ResponseSlot slot;
        const uint8_t result =
            Request(slot, nullptr, 0, Command::kWriteWord, [](FrameParser& p, RequestLink& l) {
                return Build::WriteWord(p, l, kRecoveryAddress, 0x0000);
            });
        cleared = result == kSent && Matches(slot, Command::kWriteWord);
    }
    if (autoInterval.load(std::memory_order_acquire) == 0) return cleared;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ResponseSlot slot;
        const uint8_t result =
            Request(slot, nullptr, 0, Command::kStopAuto,
                    [](FrameParser& p, RequestLink& l) { return Build::StopAuto(p, l); });
        if (result == kSent && Matches(slot, Command::kStopAuto)) {
            autoInterval.store(0, std::memory_order_release);
            return true;
        }
    }
    return false;
}

}  // namespace PYL71_NS
}  // namespace pyl71
