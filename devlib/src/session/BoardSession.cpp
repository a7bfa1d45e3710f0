// The session's life cycle (open, close, a forked child's copy), the reads and
// their parsing that every wait design shares, the send of a request, and the
// recovery. How a request waits for its answer: AnswerWait.h; the sync at open:
// OpenSync.cpp; the bookkeeping of owed answers: AnswerLedger.
#include "BoardSession.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "Environment.h"
#include "ForkGuard.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
bool Matches(const ResponseSlot& slot, uint8_t command) {
    return slot.command == command && slot.status == 1 && slot.length == 0;
}
}  // namespace

BoardSession::BoardSession() : wait_(*this), forkGeneration_(ForkGeneration()) {
    parser_.SetNotify(&NotifyThunk, this);
    if (trace_.On()) parser_.SetTap(&FrameTrace::Received, &trace_);
    // While the board still owes an answer to a request that was given up, the
    // next answer is that one: it must not fill the current request's slot.
    parser_.SetCurrentCheck(
        [](void* context) {
            return static_cast<const BoardSession*>(context)->ledger_.TakesNewest();
        },
        this);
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
    if (!wait_.CreateSignals()) return kStopSignalFailed;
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

bool BoardSession::Native() const { return forkGeneration_ == ForkGeneration(); }

void BoardSession::Abandon() {
    // The parent's thread, signals and port stay as they are; the child's copy of
    // the port's descriptor goes (the parent's lock on the port stays with the
    // parent's descriptor).
    closed_.store(true, std::memory_order_release);
    port_.Close();
}

void BoardSession::ReceiveLoop() {
    running_.store(1, std::memory_order_release);
    wait_.RunReceiveLoop();
    running_.store(0, std::memory_order_release);
}

bool BoardSession::ParseAndNotifyWith(bool leader, void (*parse)(void*), void* context) {
    bool answered;
    {
        std::lock_guard<std::mutex> guard(registration_);
        if (!leader && wait_.RequesterReads()) return false;
        parse(context);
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
    if (answered && wait_.RequesterSleeps()) WakeWordWaiters(responseFlag_);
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
            NowNs() - frameProgressNs_.load(std::memory_order_relaxed) >= StalledFrameGapNs()) {
            parser_.DropStalledStart();
            NoteFrameProgress(false);
        }
    });
}

void BoardSession::DrainAndMarkDead(bool leader, size_t capacity) {
    while (ReadAndParse(leader, capacity) > 0) {
    }
    // The drain may not have read (a requester leads the port): the hang-up is
    // noted all the same, so the link's event never stays empty.
    port_.NoteHangUp();
    MarkDead();
}

uint64_t BoardSession::StalledFrameGapNs() const {
    if (!port_.IsNetwork()) return kStalledFrameGapNs;
    const int32_t timeout =
        kRevision.linkFailure ? timeoutMs.load(std::memory_order_acquire) : kRevision.fixedWaitMs;
    return static_cast<uint64_t>(timeout > 0 ? timeout : 1) * 1000000u;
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

bool BoardSession::SendAndWait(const uint8_t* frame, size_t length) {
    const int32_t timeout =
        kRevision.linkFailure ? timeoutMs.load(std::memory_order_acquire) : kRevision.fixedWaitMs;
    bool owedFirst = false;
    {
        std::lock_guard<std::mutex> guard(registration_);
        // A dead port takes nothing and answers nothing: fail at once.
        if (LinkDead()) return false;
        ledger_.Sent(frame[1]);
        // The earlier revision keeps no link failure: the next request follows one
        // that was given up at once, and first waits for what that one is still owed.
        owedFirst = !kRevision.linkFailure && ledger_.Owed() > 1;
        drainingOwed_ = owedFirst;
        responseFlag_.store(kWaiting, std::memory_order_release);
        wait_.RequestGoesOut();
    }
    wait_.RequestSent();
    if (owedFirst) AwaitOwedAnswers();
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
    wait_.AwaitAnswer(start, deadline);
    if (wait_.AnsweredBeforeLock()) return true;

    std::lock_guard<std::mutex> guard(registration_);
    wait_.LeadEnds();
    if (answered()) return true;  // came in just at the deadline
    if (!kRevision.linkFailure && !parser_.SlotRegistered()) {
        // The earlier revision: an answer without the expected content took the
        // slot, so nothing more is owed for this request.
        ledger_.Answered(frame[1]);
        return false;
    }
    ledger_.TimedOut();
    if (kRevision.linkFailure) {
        timeoutMs.store(FailedLinkTimeoutMs(), std::memory_order_release);
        linkFailed.store(true, std::memory_order_release);
    }
    return false;
}

int32_t BoardSession::FailedLinkTimeoutMs() {
    const char* set = LibraryEnv("PYL71_TEST_RECOVERY_TRY_MS");
    if (set == nullptr || *set == '\0') return kFailedLinkTimeoutMs;
    char* end = nullptr;
    const long ms = std::strtol(set, &end, 10);
    return *end == '\0' && ms > 0 && ms <= kFailedLinkTimeoutMs ? static_cast<int32_t>(ms)
                                                                : kFailedLinkTimeoutMs;
}

void BoardSession::Notify(uint8_t code) {
    // Runs inside Feed, under the registration mutex; ParseAndNotify passes the answer on.
    if (code == Command::kSnapshot) return;
    // The ledger tells whether the answer is the waiting request's, or one that an
    // earlier request (given up, or lost by the board) was owed; while a request
    // waits for what earlier ones are owed, the last of those ends that wait.
    if (ledger_.Answered(code) || (drainingOwed_ && ledger_.Owed() <= 1)) answerDue_ = true;
}

void BoardSession::AwaitOwedAnswers() {
    const uint64_t start = NowNs();
    wait_.AwaitAnswer(start, start + uint64_t{kOwedAnswerWaitMs} * 1000000u);
    std::lock_guard<std::mutex> guard(registration_);
    // What has not come by now the board is taken to have lost (it answers in
    // order, so the request's own answer is the next one).
    ledger_.KeepNewest();
    drainingOwed_ = false;
    if (responseFlag_.load(std::memory_order_acquire) == kAnswered)
        responseFlag_.store(kWaiting, std::memory_order_release);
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
