/*
 * Simulates the board on a pseudo-terminal. The constructor opens a raw pty master and starts a
 * thread in Impl::run, which decodes host requests with RequestDecoder, answers them from the chip
 * memory under mu, and writes responses, snapshot frames and raw bytes back. The controlling
 * thread reads and changes memory, the request log and fault settings through public calls that
 * take mu, and hands work to the board thread through rawQueue, snapshotRequests and the eventfd
 * that poke() signals. hangUp stops the thread and closes the master, and replug resets faults and
 * transfer before opening a new pty and restarting. Every live board is listed in liveBoards for
 * the static queries.
 */
#include "pyl71sim/SimBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "NetworkModel.h"
#include <pyl71registers.h>
#include "RequestDecoder.h"

namespace pyl71sim {

namespace {

// The chip keeps its read-only registers as it and the network set them: a
// host's write to one of their bytes changes nothing (and is answered as done).
bool readOnlyByte(size_t address) {
    // A byte counts as read-only when any read-only register's range from its address for bytes()
    // bytes contains it.
    for (const auto& reg : pyl71regs::registers) {
        if (reg.access == pyl71regs::Access::readOnly && address >= reg.address &&
            address < reg.address + reg.bytes())
            return true;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

constexpr uint16_t kIdentityAddress = PYL71_IDR;
constexpr size_t kSnapshotBytes = PYL71_SNAPSHOT_BYTES;
constexpr size_t kEarlierSnapshotBytes = PYL71_CHIP_BYTES;
// A frame that stops half-way is given up after this much quiet on the line.
constexpr auto kStallGap = std::chrono::milliseconds(100);
// While nobody has the terminal open the board looks again this often.
constexpr auto kNoHostNap = std::chrono::milliseconds(5);
// Snapshots are not queued beyond this while the host does not read.
constexpr size_t kOutputLimit = 64 * 1024;
// A board that runs for hours keeps only the newest requests in its log.
constexpr size_t kLogKeep = 1 << 16;

// Every board alive in the process, for anyAnsweredLate.
std::mutex boardsLock;
// Boards are added at the end of the constructor and removed before the destructor stops the
// thread, both under boardsLock.
std::vector<const SimBoard*> liveBoards;

// Reports errno as it stands when called, so it must follow the failing call directly.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Move-only owner of one file descriptor, with -1 meaning none. It closes the descriptor on reset
// or destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    // The self-move check keeps reset() from closing the descriptor that is being taken over.
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Only even addresses inside the chip pass. For example, 0x0003 and PYL71_CHIP_BYTES both throw
// out_of_range.
uint16_t checkedWordAddress(uint16_t address) {
    if (address % 2 != 0 || address >= PYL71_CHIP_BYTES)
        throw std::out_of_range("not a word address of the chip");
    return address;
}

// Reads payload bytes by position, relying on headerFits having fixed the payload length of each
// known command.
std::string describe(const Request& r) {
    const auto& p = r.payload;
    auto u16 = [&](size_t i) { return unsigned(p[i]) << 8 | p[i + 1]; };
    char text[160];
    switch (r.command) {
        case 0x01: std::snprintf(text, sizeof text, "read word 0x%04X", u16(0)); break;
        case 0x11:
            std::snprintf(text, sizeof text, "write word 0x%04X <- 0x%04X", u16(0), u16(2));
            break;
        case 0x02:
            std::snprintf(text, sizeof text, "read protection block %u", unsigned{p[0]});
            break;
        case 0x12:
            std::snprintf(text, sizeof text,
                          "write protection block %u <- %02X %02X %02X %02X %02X %02X %02X %02X",
                          unsigned{p[0]}, p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
            break;
        case 0x21:
            std::snprintf(text, sizeof text, "read data block 0x%04X, %u bytes", u16(0), u16(2));
            break;
        case 0x22:
            std::snprintf(text, sizeof text, "write data block 0x%04X, %u bytes", u16(0), u16(2));
            break;
        case 0xB0:
            std::snprintf(text, sizeof text, "start automatic transfer, interval %u", u16(0));
            break;
        case 0xC0: std::snprintf(text, sizeof text, "stop automatic transfer"); break;
        default:
            std::snprintf(text, sizeof text, "unknown command 0x%02X, %zu payload bytes", r.command,
                          p.size());
    }
    // snprintf always terminates text and cuts longer descriptions at 159 characters.
    return text;
}

}  // namespace

// Builds the layout RequestDecoder expects. For example, command 0x01 with payload 12 34 gives 02
// 01 00 02 12 34 03. Only the low 16 bits of the size are sent.
std::vector<uint8_t> SimBoard::frame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 5);
    f.push_back(0x02);
    f.push_back(command);
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0x03);
    return f;
}

struct SimBoard::Impl {
    // opt is declared before model and identity, so both read the options after they have been
    // moved in.
    explicit Impl(SimOptions o) : opt(std::move(o)), model(opt.scenario), identity(opt.identity) {
        model.powerOn(mem);
    }

    SimOptions opt;

    // Everything below up to the thread's own state is guarded by mu.
    mutable std::mutex mu;
    mutable std::condition_variable logged;
    Memory mem{};
    std::array<std::array<uint8_t, PYL71_PROTECT_BLOCK_BYTES>, PYL71_PROTECT_BLOCKS> protect{};
    NetworkModel model;
    uint16_t identity;
    std::vector<Request> log;  // the newest kLogKeep requests
    size_t logTotal = 0;       // requests since the last clearRequests()
    uint64_t logFirst = 0;     // number of log.front() among every request ever logged
    // The first four are counters, and each request they affect takes one off them, with 0 meaning
    // off. delayMs applies to every response until it is changed.
    unsigned dropCount = 0, wrongLengthCount = 0, wrongEndCount = 0, refuseCount = 0, delayMs = 0;
    // The trigger runs once, on the board thread, when logTotal equals triggerAt, and is then
    // cleared.
    size_t triggerAt = 0;  // afterRequest(): the request count, and what runs then
    std::function<void()> trigger;
    bool silent = false;
    unsigned interval = 0;  // automatic transfer, 0 = stopped
    // Set by an accepted start request so that run() begins a fresh period.
    bool restartTransfer = false;
    // Bytes from sendRaw that wait for the board thread's next turn.
    std::vector<uint8_t> rawQueue;
    // sendSnapshot calls that have not yet been served.
    unsigned snapshotRequests = 0;

    // These are atomic so they can be read without taking mu.
    std::atomic<uint64_t> snapshots{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> hung{false};
    std::atomic<bool> hostOpen{true};

    // Owned by the controlling thread; the board thread only uses the fds.
    Fd master;
    Fd wake;
    std::string path;
    std::thread thread;

    void open();
    void start();
    void stop();
    // Writing to the eventfd wakes run() from poll. The write is non-blocking and its result is
    // ignored.
    void poke() const {
        const uint64_t one = 1;
        if (wake.get() >= 0) [[maybe_unused]]
            ssize_t n = ::write(wake.get(), &one, sizeof one);
    }

    // Board thread.
    void run();
    // The response frame, or none; `number` is the request's number in the log (see logFirst),
    // `count` its place among the requests since the last clear.
    std::optional<std::vector<uint8_t>> answer(const Request&, uint64_t& number, size_t& count);
    void markAnswered(const std::vector<uint64_t>& numbers, Clock::time_point when);
    std::vector<uint8_t> snapshotFrame();
};

// Each call makes a new pty pair. path is the terminal side that the host opens.
void SimBoard::Impl::open() {
    Fd m(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (m.get() < 0) fail("posix_openpt");
    if (::grantpt(m.get()) != 0 || ::unlockpt(m.get()) != 0) fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(m.get(), name, sizeof name) != 0) fail("ptsname_r");
    // Raw in both directions: on a pty the master's terminal settings are the terminal side's.
    termios t{};
    if (::tcgetattr(m.get(), &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    if (::tcsetattr(m.get(), TCSANOW, &t) != 0) fail("tcsetattr");
    // master and path change only after every step has succeeded. On a throw, the local Fd closes
    // the new master.
    master = std::move(m);
    path = name;
}

// The flags are reset before the thread starts, so run() does not see the stopping flag left by an
// earlier stop().
void SimBoard::Impl::start() {
    stopping = false;
    hung = false;
    hostOpen = true;
    thread = std::thread([this] { run(); });
}

// poke() wakes run() out of poll so it sees stopping on its next turn, and the join then waits for
// it to end.
void SimBoard::Impl::stop() {
    stopping = true;
    poke();
    if (thread.joinable()) thread.join();
}

SimBoard::SimBoard(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // The eventfd exists before the thread starts, so run() always has it to poll.
    impl_->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (impl_->wake.get() < 0) fail("eventfd");
    impl_->open();
    impl_->start();
    std::lock_guard lock(boardsLock);
    liveBoards.push_back(this);
}

SimBoard::~SimBoard() {
    {
        std::lock_guard lock(boardsLock);
        std::erase(liveBoards, this);
    }
    impl_->stop();
}

const std::string& SimBoard::path() const { return impl_->path; }

// The thread must have ended before the master closes, because run() uses its descriptor. Closing
// it ends the terminal side for the host.
void SimBoard::hangUp() {
    impl_->stop();
    impl_->master.reset();
    impl_->hung = true;
}

// The path returned is the new pty's name, which can differ from the old one.
const std::string& SimBoard::replug() {
    hangUp();
    {
        // A board that is plugged in again starts afresh: it answers every request, with
        // no fault left over from before, and its automatic transfer is stopped. The chip
        // keeps its memory.
        std::lock_guard lock(impl_->mu);
        impl_->silent = false;
        impl_->dropCount = impl_->wrongLengthCount = impl_->wrongEndCount = 0;
        impl_->refuseCount = impl_->delayMs = 0;
        impl_->interval = 0;
        impl_->restartTransfer = false;
        impl_->rawQueue.clear();
        impl_->snapshotRequests = 0;
    }
    impl_->open();
    impl_->start();
    return impl_->path;
}

bool SimBoard::hungUp() const { return impl_->hung; }

bool SimBoard::hostOpen() const { return impl_->hostOpen; }

// ---- chip model ----

uint16_t SimBoard::word(uint16_t address) const {
    std::lock_guard lock(impl_->mu);
    // The identity is kept in its own field, not in mem.
    if (address == kIdentityAddress) return impl_->identity;
    return loadWord(impl_->mem, checkedWordAddress(address));
}

void SimBoard::setWord(uint16_t address, uint16_t value) {
    std::lock_guard lock(impl_->mu);
    if (address == kIdentityAddress) {
        impl_->identity = value;
        return;
    }
    storeWord(impl_->mem, checkedWordAddress(address), value);
}

uint8_t SimBoard::byte(uint16_t address) const {
    std::lock_guard lock(impl_->mu);
    // at() throws out_of_range for addresses past the chip.
    return impl_->mem.at(address);
}

void SimBoard::setByte(uint16_t address, uint8_t value) {
    std::lock_guard lock(impl_->mu);
    impl_->mem.at(address) = value;
}

std::array<uint8_t, PYL71_CHIP_BYTES> SimBoard::memory() const {
    std::lock_guard lock(impl_->mu);
    return impl_->mem;
}

void SimBoard::setMemory(const std::array<uint8_t, PYL71_CHIP_BYTES>& m) {
    std::lock_guard lock(impl_->mu);
    impl_->mem = m;
}

std::array<uint8_t, 8> SimBoard::protect(unsigned block) const {
    std::lock_guard lock(impl_->mu);
    return impl_->protect.at(block);
}

void SimBoard::setProtect(unsigned block, const std::array<uint8_t, 8>& bytes) {
    std::lock_guard lock(impl_->mu);
    impl_->protect.at(block) = bytes;
}

void SimBoard::setIdentity(uint16_t value) {
    std::lock_guard lock(impl_->mu);
    impl_->identity = value;
}

uint16_t SimBoard::identity() const {
    std::lock_guard lock(impl_->mu);
    return impl_->identity;
}

// ---- request log ----

std::vector<Request> SimBoard::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

void SimBoard::clearRequests() {
    std::lock_guard lock(impl_->mu);
    // Advancing logFirst keeps the numbers that run() holds for queued answers from landing on new
    // entries in markAnswered.
    impl_->logFirst += impl_->log.size();
    impl_->log.clear();
    impl_->logTotal = 0;
}

size_t SimBoard::countRequests(uint8_t command) const {
    std::lock_guard lock(impl_->mu);
    size_t n = 0;
    for (const Request& r : impl_->log) n += r.command == command;
    return n;
}

size_t SimBoard::requestCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->logTotal;
}

// Woken by each notify from answer(). Returns false if the timeout passes before logTotal reaches
// count.
bool SimBoard::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock lock(impl_->mu);
    return impl_->logged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return impl_->logTotal >= count; });
}

// Walks the answered requests received at or after since, in log order, and reports whether any
// gap between answers reaches window, with the first gap measured from since. For example, with
// answers 30 ms and 250 ms after since and a 200 ms window, the second gap is 220 ms, so the
// result is true.
bool SimBoard::answeredLate(std::chrono::steady_clock::time_point since,
                            std::chrono::milliseconds window) const {
    std::lock_guard lock(impl_->mu);
    Clock::time_point previous = since;
    for (const Request& r : impl_->log) {
        if (r.received < since || r.answered == Clock::time_point{}) continue;
        if (r.answered - std::max(previous, since) >= window) return true;
        previous = r.answered;
    }
    return false;
}

bool SimBoard::anyAnsweredLate(std::chrono::steady_clock::time_point since,
                               std::chrono::milliseconds window) {
    std::lock_guard lock(boardsLock);
    for (const SimBoard* b : liveBoards)
        if (b->answeredLate(since, window)) return true;
    return false;
}

std::vector<std::vector<Request>> SimBoard::liveRequests(
    std::chrono::steady_clock::time_point since) {
    std::lock_guard lock(boardsLock);
    std::vector<std::vector<Request>> out;
    for (const SimBoard* b : liveBoards) {
        // boardsLock is taken before each board's mu, and the result holds one vector per live
        // board.
        std::lock_guard boardLock(b->impl_->mu);
        auto& board = out.emplace_back();
        for (const Request& r : b->impl_->log)
            if (r.received >= since) board.push_back(r);
    }
    return out;
}

// ---- automatic transfer ----

bool SimBoard::autoTransferRunning() const { return autoTransferInterval() != 0; }

unsigned SimBoard::autoTransferInterval() const {
    std::lock_guard lock(impl_->mu);
    return impl_->interval;
}

void SimBoard::sendSnapshot() {
    {
        std::lock_guard lock(impl_->mu);
        // Counted under mu and served by run() on its next turn, which poke() brings about at
        // once.
        ++impl_->snapshotRequests;
    }
    impl_->poke();
}

// Counts only snapshot frames queued for a host, not those lost while nobody reads or output is
// backed up.
uint64_t SimBoard::snapshotsSent() const { return impl_->snapshots.load(); }

// ---- faults ----

void SimBoard::dropResponses(unsigned n) {
    std::lock_guard lock(impl_->mu);
    // Applies to the next n requests that are neither refused nor met with silence.
    impl_->dropCount = n;
}

void SimBoard::setResponseDelayMs(unsigned ms) {
    std::lock_guard lock(impl_->mu);
    impl_->delayMs = ms;
}

void SimBoard::wrongLengthResponses(unsigned n) {
    std::lock_guard lock(impl_->mu);
    // Each affected response gets one extra zero byte in its payload, so its length is one too
    // large.
    impl_->wrongLengthCount = n;
}

void SimBoard::refuseRequests(unsigned n) {
    std::lock_guard lock(impl_->mu);
    impl_->refuseCount = n;
}

void SimBoard::afterRequest(size_t count, std::function<void()> action) {
    std::lock_guard lock(impl_->mu);
    impl_->triggerAt = count;
    // count is a position since the last clearRequests(), as compared in run().
    impl_->trigger = std::move(action);
}

void SimBoard::wrongEndByteResponses(unsigned n) {
    std::lock_guard lock(impl_->mu);
    // The next n responses that are not dropped are sent with 0x04 as their end byte.
    impl_->wrongEndCount = n;
}

void SimBoard::sendRaw(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->rawQueue.insert(impl_->rawQueue.end(), bytes.begin(), bytes.end());
    }
    impl_->poke();
}

void SimBoard::setSilent(bool silent) {
    std::lock_guard lock(impl_->mu);
    impl_->silent = silent;
}

// ---- the board thread ----

std::vector<uint8_t> SimBoard::Impl::snapshotFrame() {
    // The memory is copied under mu, and the frame is built after the lock is released.
    std::vector<uint8_t> payload;
    {
        std::lock_guard lock(mu);
        // Earlier-generation boards send the first PYL71_CHIP_BYTES. Others send the GM area
        // followed by the MFR registers.
        if (opt.earlierGeneration) {
            payload.assign(mem.begin(), mem.begin() + kEarlierSnapshotBytes);
        } else {
            payload.reserve(kSnapshotBytes);
            payload.assign(mem.begin(), mem.begin() + PYL71_GM_BYTES);
            payload.insert(payload.end(), mem.begin() + PYL71_MFR,
                           mem.begin() + PYL71_MFR + PYL71_MFR_BYTES);
        }
    }
    return frame(0xA0, payload);
}

// Numbers that were trimmed from the log or cleared by clearRequests fall outside logFirst to
// logFirst plus the log size, and are skipped.
void SimBoard::Impl::markAnswered(const std::vector<uint64_t>& numbers, Clock::time_point when) {
    std::lock_guard lock(mu);
    for (uint64_t n : numbers)
        if (n >= logFirst && n - logFirst < log.size()) log[n - logFirst].answered = when;
}

std::optional<std::vector<uint8_t>> SimBoard::Impl::answer(const Request& r, uint64_t& number,
                                                           size_t& count) {
    const auto& p = r.payload;
    auto u16 = [&](size_t i) { return static_cast<uint16_t>(p[i] << 8 | p[i + 1]); };
    // The response payload starts with status byte 1. refuse() turns it into the single byte 0.
    std::vector<uint8_t> response{1};
    auto refuse = [&] { response.assign(1, 0); };
    auto putWord = [&](uint16_t w) {
        response.push_back(static_cast<uint8_t>(w >> 8));
        response.push_back(static_cast<uint8_t>(w));
    };
    // The arithmetic is done in int, so an address plus count past 16 bits still fails. For
    // example, address 0x10 with count 4 passes only if 0x14 is at most the chip size.
    auto blockInChip = [](uint16_t address, uint16_t count) {
        return address % 2 == 0 && count >= 1 && count <= PYL71_CHIP_BYTES &&
               address + count <= PYL71_CHIP_BYTES;
    };

    std::unique_lock lock(mu);
    // A full log drops its older half at once, and logFirst moves by the same amount so the
    // remaining numbers keep their meaning.
    if (log.size() >= kLogKeep) {
        log.erase(log.begin(), log.begin() + kLogKeep / 2);
        logFirst += kLogKeep / 2;
    }
    // Every request is logged before faults are applied, so refused and silent ones also count.
    number = logFirst + log.size();
    log.push_back(r);
    count = ++logTotal;
    logged.notify_all();
    // A refusal is used only when the board is not silent. It carries just the status byte and
    // skips the drop, length and end-byte faults.
    if (!silent && refuseCount > 0) {
        --refuseCount;
        lock.unlock();
        if (opt.logRequests)
            std::fprintf(stderr, "%s: %s -> 0 (refused)\n", opt.name.c_str(), describe(r).c_str());
        return frame(r.command, {0});
    }
    if (silent) {
        log.back().unanswered = true;
        lock.unlock();
        if (opt.logRequests)
            std::fprintf(stderr, "%s: %s (silent)\n", opt.name.c_str(), describe(r).c_str());
        return std::nullopt;
    }
    switch (r.command) {
        case 0x01: {
            const uint16_t a = u16(0);
            if (a == kIdentityAddress)
                putWord(identity);
            else if (a % 2 == 0 && a < PYL71_CHIP_BYTES)
                putWord(loadWord(mem, a));
            else
                refuse();
            break;
        }
        case 0x11: {
            const uint16_t a = u16(0);
            if (a % 2 == 0 && a < PYL71_CHIP_BYTES) {
                // A write to a word whose first byte is read-only is answered as done but leaves
                // memory unchanged.
                if (!readOnlyByte(a)) storeWord(mem, a, u16(2));
            } else
                refuse();  // outside the chip, or the read-only identification register
            break;
        }
        case 0x02:
            if (p[0] < PYL71_PROTECT_BLOCKS)
                response.insert(response.end(), protect[p[0]].begin(), protect[p[0]].end());
            else
                refuse();
            break;
        case 0x12:
            if (p[0] < PYL71_PROTECT_BLOCKS)
                std::copy(p.begin() + 1, p.begin() + 1 + PYL71_PROTECT_BLOCK_BYTES,
                          protect[p[0]].begin());
            else
                refuse();
            break;
        case 0x21:
            if (blockInChip(u16(0), u16(2)))
                response.insert(response.end(), mem.begin() + u16(0),
                                mem.begin() + u16(0) + u16(2));
            else
                refuse();
            break;
        case 0x22:
            // The payload must hold exactly the four address and count bytes plus count data
            // bytes.
            if (blockInChip(u16(0), u16(2)) && p.size() == 4u + u16(2))
                for (size_t i = 0; i < u16(2); ++i) {
                    // Read-only bytes are skipped one by one, and the rest of the block is still
                    // written.
                    if (!readOnlyByte(u16(0) + i)) mem[u16(0) + i] = p[4 + i];
                }
            else
                refuse();
            break;
        case 0xB0:
            // An interval outside the allowed range is refused. An accepted one also restarts the
            // period.
            if (u16(0) >= PYL71_INTERVAL_MIN && u16(0) <= PYL71_INTERVAL_MAX) {
                interval = u16(0);
                restartTransfer = true;
            } else {
                refuse();
            }
            break;
        case 0xC0: interval = 0; break;
        default: refuse();
    }
    bool dropped = false;
    // Dropping takes precedence over the wrong-length fault, and a dropped response does not use
    // up a wrong-end count.
    if (dropCount > 0) {
        --dropCount;
        dropped = true;
        log[number - logFirst].unanswered = true;
    } else if (wrongLengthCount > 0) {
        --wrongLengthCount;
        response.push_back(0);
    }
    bool wrongEnd = false;
    if (!dropped && wrongEndCount > 0) {
        --wrongEndCount;
        wrongEnd = true;
    }
    lock.unlock();

    if (opt.logRequests) {
        std::fprintf(stderr, "%s: %s -> %s\n", opt.name.c_str(), describe(r).c_str(),
                     dropped            ? "dropped"
                     : response[0] == 1 ? "1"
                                        : "0 (refused)");
    }
    if (dropped) return std::nullopt;
    auto f = frame(r.command, response);
    // The last byte of the frame is the end byte, so only the frame's end is spoiled.
    if (wrongEnd) f.back() = 0x04;
    return f;
}

// Each turn takes the work other threads handed over and the network tick, answers the decoded
// requests, releases delayed responses that are due, sends automatic snapshots, gives up stalled
// frames and writes output. It then polls until the next deadline, a wake-up or host input.
void SimBoard::Impl::run() {
    RequestDecoder decoder;
    std::vector<Request> received;
    std::vector<uint8_t> out;
    size_t outSent = 0;
    struct Delayed {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        uint64_t number;
    };
    std::deque<Delayed> delayed;
    std::vector<uint64_t> unsent;  // log numbers of the requests whose answers are queued in out
    bool hostThere = true;         // a pty that was never opened reads as idle, not as hung up
    Clock::time_point lastInput = Clock::now();
    // The snapshot period is unit times the interval. For example, a 1000 µs unit and interval 50
    // give 50 ms.
    const auto unit = std::chrono::microseconds(opt.snapshotUnitUs);
    Clock::time_point nextSnapshot{};
    Clock::time_point nextTick = Clock::now() + std::chrono::milliseconds(NetworkModel::kTickMs);
    uint8_t chunk[4096];

    // With no host present, everything queued is discarded.
    auto queue = [&](const std::vector<uint8_t>& bytes) {
        if (hostThere) out.insert(out.end(), bytes.begin(), bytes.end());
    };
    auto queueSnapshot = [&] {
        // out.size() minus outSent is the unwritten part. Past 64 KiB the snapshot is skipped.
        if (!hostThere || out.size() - outSent > kOutputLimit)
            return;  // nobody reads: the frame is lost, as on USB
        queue(snapshotFrame());
        ++snapshots;
    };
    // Discards all pending output, delayed answers and partial input. From then on poll watches
    // only the eventfd until the probe below sees a host again.
    auto hostLeft = [&] {
        hostThere = false;
        out.clear();
        outSent = 0;
        delayed.clear();
        unsent.clear();
        decoder.clear();
        // What the host left unread would greet the next host: a real port starts empty.
        Fd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (slave.get() >= 0) ::tcflush(slave.get(), TCIFLUSH);
        hostOpen = false;
    };

    while (!stopping.load()) {
        auto now = Clock::now();

        // Work handed over by other threads, and the clocks.
        unsigned delay = 0, transfer = 0, wantSnapshots = 0;
        bool restart = false;
        std::vector<uint8_t> raw;
        {
            std::lock_guard lock(mu);
            raw.swap(rawQueue);
            wantSnapshots = std::exchange(snapshotRequests, 0);
            // The tick changes mem, so it runs under mu. nextTick moves in fixed steps, and if it
            // falls behind now it restarts from now instead of catching up in a burst.
            if (model.active() && now >= nextTick) {
                model.tick(mem);
                nextTick += std::chrono::milliseconds(NetworkModel::kTickMs);
                if (nextTick < now)
                    nextTick = now + std::chrono::milliseconds(NetworkModel::kTickMs);
            }
        }
        queue(raw);
        while (wantSnapshots-- > 0) queueSnapshot();

        // Requests.
        for (Request& r : received) {
            // Frames released by dropStalled carry no time, because feed stamps only the frames it
            // finds itself.
            if (r.received == Clock::time_point{}) r.received = now;  // a frame found after a stall
            uint64_t number = 0;
            size_t count = 0;
            auto response = answer(r, number, count);
            std::function<void()> triggered;
            {
                std::lock_guard lock(mu);
                delay = delayMs;
                transfer = interval;
                // The restart request is kept across all the requests of this turn.
                restart = std::exchange(restartTransfer, false) || restart;
                if (trigger && count == triggerAt) triggered = std::exchange(trigger, nullptr);
            }
            if (response) {
                // A response goes out directly only while nothing is delayed, so responses keep
                // the order of their requests.
                if (delay == 0 && delayed.empty()) {
                    queue(*response);
                    if (hostThere) unsent.push_back(number);
                } else if (hostThere) {
                    auto due = now + std::chrono::milliseconds(delay);
                    if (!delayed.empty() && due < delayed.back().due)
                        due = delayed.back().due;  // keep the order
                    delayed.push_back({due, std::move(*response), number});
                }
            }
            // Outside the lock: the action sets faults through the public calls. Raw bytes it
            // queues go out before any later response (they are queued first on the next turn).
            if (triggered) {
                triggered();
                std::lock_guard lock(mu);
                queue(std::exchange(rawQueue, {}));
            }
        }
        received.clear();
        while (!delayed.empty() && delayed.front().due <= now) {
            queue(delayed.front().bytes);
            if (hostThere) unsent.push_back(delayed.front().number);
            delayed.pop_front();
        }

        // Automatic transfer.
        {
            std::lock_guard lock(mu);
            transfer = interval;
        }
        if (transfer == 0) {
            nextSnapshot = {};
        } else {
            const auto period = unit * transfer;
            // A new or restarted transfer waits one full period before its first snapshot.
            if (restart || nextSnapshot == Clock::time_point{}) nextSnapshot = now + period;
            if (now >= nextSnapshot) {
                queueSnapshot();
                nextSnapshot += period;
                if (nextSnapshot <= now) nextSnapshot = now + period;
            }
        }

        // A frame that stopped half-way: give up its start byte.
        if (decoder.stalled() && now - lastInput >= kStallGap) {
            decoder.dropStalled(received);
            lastInput = now;
            // The frames found this way are answered at once instead of after the next poll.
            if (!received.empty()) continue;
        }

        // Send what is queued.
        while (hostThere && outSent < out.size()) {
            const ssize_t n = ::write(master.get(), out.data() + outSent, out.size() - outSent);
            if (n > 0) {
                outSent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                hostLeft();
            }
        }
        // The answer times are set only once all queued output has been written.
        if (outSent == out.size()) {
            out.clear();
            outSent = 0;
            if (!unsent.empty()) {
                markAnswered(unsent, Clock::now());
                unsent.clear();
            }
        }

        // Sleep until the next thing to do.
        Clock::time_point until = now + std::chrono::seconds(1);
        if (model.active()) until = std::min(until, nextTick);
        if (transfer != 0) until = std::min(until, nextSnapshot);
        if (!delayed.empty()) until = std::min(until, delayed.front().due);
        if (decoder.stalled()) until = std::min(until, lastInput + kStallGap);
        if (!hostThere) until = std::min(until, now + kNoHostNap);
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();

        pollfd fds[2] = {{wake.get(), POLLIN, 0}, {master.get(), POLLIN, 0}};
        if (hostThere && !out.empty()) fds[1].events |= POLLOUT;
        // Without a host only the eventfd is polled, and kNoHostNap bounds the wait so the probe
        // below runs often.
        const int ready = ::poll(fds, hostThere ? 2 : 1, static_cast<int>(std::max<long>(0, wait)));
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(wake.get(), &v, sizeof v);
        }
        if (!hostThere) {
            pollfd probe{master.get(), POLLIN, 0};
            // Once the master no longer reports POLLHUP, someone has the terminal side open again.
            if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP))
                hostThere = hostOpen = true;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(master.get(), chunk, sizeof chunk);
            if (n > 0) {
                const size_t before = received.size();
                decoder.feed(chunk, static_cast<size_t>(n), received);
                lastInput = Clock::now();
                // Each new frame is stamped with this read's time.
                for (size_t i = before; i < received.size(); ++i) received[i].received = lastInput;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                hostLeft();
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            hostLeft();
        }
    }
}

}  // namespace pyl71sim
