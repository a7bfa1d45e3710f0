// A board that the test plays byte by byte: a pseudo-terminal whose terminal side
// the library opens (announced through a FakeHost, so PylOpenHandle(0) finds it)
// and whose other side the test drives. Nothing is answered unless the test
// writes it, so faults of the link are shown without the timing of a simulator:
//
//   ScriptedBoard board;                       // announced in the environment
//   PylHandle h = PylOpenHandle(0);
//   auto call = std::async(std::launch::async, [&] { return PylReadWord(h, 0x100, &w); });
//   auto request = board.Request();            // the frame the library sent
//   board.Hold(ScriptedBoard::WordAnswer(0xAAAA));   // kept back ...
//   board.Release();                           // ... and written together, in one write
//   board.Write({0x02});                       // a stray start byte
//   board.Write(ScriptedBoard::Snapshot(7));   // a whole frame; Concat() for several
//   board.Write(std::vector<uint8_t>(cut.begin(), cut.begin() + 5));  // a frame cut off
//
// Every wait has a time-out, so a library that sends nothing fails the test
// instead of hanging it. A Responder (below) answers requests from a thread of
// its own for tests that need a board that keeps going, optionally streaming
// snapshots between its answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostLink.h"
#include "pyl71sim/SimBoard.h"

namespace pyl71test {

using Bytes = std::vector<uint8_t>;

class ScriptedBoard {
public:
    // snapshotLength: 520 for the current revision's board, 2048 for the earlier.
    explicit ScriptedBoard(size_t snapshotLength = PYL71_SNAPSHOT_BYTES)
        : snapshotLength_(snapshotLength) {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) return;
        const char* name = ::ptsname(fd_);
        if (name == nullptr) return;
        path_ = name;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        host_.addDevice(0, "203c", "4302", "cdc_acm", path_);
        host_.setEnvironment();
    }
    ~ScriptedBoard() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    size_t snapshotLength() const { return snapshotLength_; }

    // ---- what the library sent ----

    // The next whole frame the library wrote, or none within the time-out.
    std::optional<Frame> Request(int timeoutMs = 5000) {
        std::lock_guard<std::mutex> guard(readMutex_);
        if (!Fill(4, timeoutMs)) return std::nullopt;
        const size_t n = size_t{held_[2]} << 8 | held_[3];
        if (!Fill(n + 5, timeoutMs)) return std::nullopt;
        Frame f{held_[1],
                {held_.begin() + 4, held_.begin() + 4 + static_cast<std::ptrdiff_t>(n)},
                held_[4 + n]};
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n + 5));
        return f;
    }
    // Whether a request frame has begun to arrive within the time-out (nothing read).
    bool RequestPending(int timeoutMs) {
        std::lock_guard<std::mutex> guard(readMutex_);
        return Fill(1, timeoutMs);
    }

    // ---- what the board sends ----

    // One write() of all the bytes (the terminal hands them on together).
    void Write(const Bytes& bytes) {
        std::lock_guard<std::mutex> guard(writeMutex_);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return;  // nobody reads: give up
            }
        }
    }
    // Keeps bytes back; Release() writes everything held in one write.
    void Hold(const Bytes& bytes) {
        std::lock_guard<std::mutex> guard(holdMutex_);
        hold_.insert(hold_.end(), bytes.begin(), bytes.end());
    }
    void Release() {
        Bytes out;
        {
            std::lock_guard<std::mutex> guard(holdMutex_);
            out.swap(hold_);
        }
        if (!out.empty()) Write(out);
    }
    // Unplugs the board: the other side of the terminal goes, and the library's
    // side hangs up.
    void HangUp() {
        std::scoped_lock guard(readMutex_, writeMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Forgets what was held: a board that lost the requests.
    void DropHeld() {
        std::lock_guard<std::mutex> guard(holdMutex_);
        hold_.clear();
    }
    size_t HeldBytes() {
        std::lock_guard<std::mutex> guard(holdMutex_);
        return hold_.size();
    }

    // ---- frames ----

    static Bytes MakeFrame(uint8_t code, const Bytes& payload) {
        Bytes out(payload.size() + 5);
        out[0] = 0x02;
        out[1] = code;
        out[2] = static_cast<uint8_t>(payload.size() >> 8);
        out[3] = static_cast<uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), out.begin() + 4);
        out.back() = 0x03;
        return out;
    }
    static Bytes WordAnswer(uint16_t value) {
        return MakeFrame(0x01,
                         {0x01, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    // The answer of a command without data (write word, write block, start, stop).
    static Bytes StatusAnswer(uint8_t code, uint8_t status = 1) {
        return MakeFrame(code, {status});
    }
    static Bytes ProtectAnswer(const Bytes& eight) {
        Bytes payload{0x01};
        payload.insert(payload.end(), eight.begin(), eight.end());
        return MakeFrame(0x02, payload);
    }
    static Bytes DataAnswer(const Bytes& data) {
        Bytes payload{0x01};
        payload.insert(payload.end(), data.begin(), data.end());
        return MakeFrame(0x21, payload);
    }
    // A snapshot frame whose every payload byte is `seed` (0x10 to 0xEF: no byte of
    // it looks like a start or end byte).
    Bytes Snapshot(uint8_t seed) const { return MakeFrame(0xA0, Bytes(snapshotLength_, seed)); }

    static Bytes Concat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // The word address of a read word or write word request.
    static uint16_t Address(const Frame& request) {
        return request.payload.size() >= 2
                   ? static_cast<uint16_t>(request.payload[0] << 8 | request.payload[1])
                   : 0xFFFF;
    }

private:
    // Reads until `count` bytes are held; looks at least once, however short the
    // time-out.
    bool Fill(size_t count, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (held_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready > 0) {
                uint8_t chunk[4096];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n > 0) {
                    held_.insert(held_.end(), chunk, chunk + n);
                    continue;
                }
                if (!(n < 0 && errno == EAGAIN))
                    // The terminal side is not open (EIO): look again in a moment.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (left.count() <= 0) return false;
        }
        return true;
    }

    size_t snapshotLength_;
    int fd_ = -1;
    std::string path_;
    pyl71sim::FakeHost host_;
    std::mutex readMutex_, writeMutex_, holdMutex_;
    Bytes held_;  // read from the library, not yet taken as a frame
    Bytes hold_;  // to be written by Release()
};

// Answers the library's requests on a thread of its own: a chip of 2048 bytes
// (words as the library reads them), write answers with status 1, start and stop
// of the snapshot stream. While the stream runs it sends a snapshot every
// `streamPeriod`, between answers and never inside one. `before` may add bytes
// (noise) to the write of the n-th answer (counting from 0); `hold` may keep an
// answer back (the test releases it through the board).
class Responder {
public:
    using Before = std::function<Bytes(size_t n, const Frame& request)>;
    using HoldIf = std::function<bool(size_t n, const Frame& request)>;

    explicit Responder(ScriptedBoard& board,
                       std::chrono::milliseconds streamPeriod = std::chrono::milliseconds(5))
        : board_(board), period_(streamPeriod) {}
    ~Responder() { Stop(); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void Start(Before before = {}, HoldIf hold = {}) {
        before_ = std::move(before);
        hold_ = std::move(hold);
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void SetWord(uint16_t address, uint16_t value) {
        std::lock_guard<std::mutex> guard(mutex_);
        words_[address] = value;
    }
    // The seed of the snapshots sent from now on.
    void SetSnapshotSeed(uint8_t seed) { seed_ = seed; }
    bool Streaming() const { return streaming_; }
    size_t Count(uint8_t code) const {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = counts_.find(code);
        return found == counts_.end() ? 0 : found->second;
    }
    size_t Answered() const { return answered_; }

private:
    void Run() {
        auto nextSnapshot = std::chrono::steady_clock::now();
        size_t n = 0;
        while (!stop_) {
            if (streaming_ && std::chrono::steady_clock::now() >= nextSnapshot) {
                board_.Write(board_.Snapshot(seed_));
                nextSnapshot = std::chrono::steady_clock::now() + period_;
            }
            if (!board_.RequestPending(streaming_ ? 1 : 5)) continue;
            const std::optional<Frame> request = board_.Request(1000);
            if (!request) continue;
            Bytes answer = Answer(*request);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                ++counts_[request->command];
            }
            if (before_) answer = ScriptedBoard::Concat({before_(n, *request), answer});
            if (hold_ && hold_(n, *request))
                board_.Hold(answer);
            else
                board_.Write(answer);
            ++n;
            answered_ = n;
        }
    }

    Bytes Answer(const Frame& request) {
        const uint16_t address = ScriptedBoard::Address(request);
        switch (request.command) {
            case 0x01: {
                std::lock_guard<std::mutex> guard(mutex_);
                const auto found = words_.find(address);
                return ScriptedBoard::WordAnswer(found == words_.end() ? 0 : found->second);
            }
            case 0x11:
                if (request.payload.size() == 4) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    words_[address] =
                        static_cast<uint16_t>(request.payload[2] << 8 | request.payload[3]);
                }
                return ScriptedBoard::StatusAnswer(0x11);
            case 0xB0: streaming_ = true; return ScriptedBoard::StatusAnswer(0xB0);
            case 0xC0: streaming_ = false; return ScriptedBoard::StatusAnswer(0xC0);
            case 0x02: return ScriptedBoard::ProtectAnswer(Bytes(8, 0x44));
            default: return ScriptedBoard::StatusAnswer(request.command);
        }
    }

    ScriptedBoard& board_;
    std::chrono::milliseconds period_;
    Before before_;
    HoldIf hold_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<uint8_t> seed_{0x40};
    std::atomic<size_t> answered_{0};
    mutable std::mutex mutex_;
    std::map<uint16_t, uint16_t> words_;
    std::map<uint8_t, size_t> counts_;
};

}  // namespace pyl71test
