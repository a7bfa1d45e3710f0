#include "FrameTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "ForkGuard.h"

#ifdef _WIN32
// No set-user-id programs there to protect.
#define PYL71_SECURE_GETENV std::getenv
#else
#define PYL71_SECURE_GETENV ::secure_getenv
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

constexpr char kHeader[] =
    "# pyl71 frame trace: (SECONDS.MICROSECONDS) DIR CMD LEN PAYLOAD; CLOCK_MONOTONIC; DIR tx host "
    "to "
    "board, rx board to host; CMD and PAYLOAD upper-case hex, LEN decimal, - for no payload; "
    "snapshot "
    "payloads as seq=N unless PYL71_TRACE_SNAPSHOTS=1\n";
// The longest line: a 2048-byte data block answer (status byte and data) in hex.
constexpr size_t kLineCapacity = 64 + 2 * 4096;
constexpr size_t kBufferCapacity = 1 << 20;
constexpr auto kFlushEvery = std::chrono::seconds(1);

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses the trace, not the session
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

// One trace file, shared by the sessions that write into it. Appends are cheap
// (a copy under a short lock); a thread of its own writes the file.
class TraceSink {
public:
    static std::shared_ptr<TraceSink> For(const std::string& path);
    ~TraceSink();

    void Append(const char* line, size_t length);
    void Flush();
    // Around fork(): the parent holds the sink's locks while it forks, so that the
    // child gets them free; the child forgets the lines buffered for the parent
    // (they are the parent's to write) and never flushes them a second time.
    void LockForFork();
    void UnlockAfterFork(bool child);

private:
    explicit TraceSink(int fd, bool ownFd);
    void WriterLoop();

    const int fd_;
    const bool ownFd_;
    std::mutex mutex_;  // buffer_, dropped_, stop_
    std::condition_variable wake_;
    std::string buffer_;
    uint64_t dropped_ = 0;
    bool stop_ = false;
    std::mutex writing_;  // the file, and the spare buffer
    std::string spare_;
    std::thread writer_;
};

namespace {

// Sinks by path, and their last flush when the process ends.
struct SinkRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<TraceSink>> sinks;
};

// Set when the first trace opens; the flush at the end leaves it unmade when no
// trace was ever opened (made then, it would be lost with the unloaded library).
std::atomic<SinkRegistry*> registryMade{nullptr};

#ifndef _WIN32
// The sinks locked for a fork(), from the prepare step to the parent's or the
// child's step (the forking thread's only).
std::vector<std::shared_ptr<TraceSink>>* forkLocked = nullptr;
// In a child: the sinks it inherited, kept for good (the last reference to a sink
// must not end it there: its writer thread is the parent's).
std::vector<std::shared_ptr<TraceSink>>* forkKept = nullptr;
#endif

SinkRegistry& Registry() {
    static auto* registry = [] {
        auto* made = new SinkRegistry;  // outlives every session
#ifndef _WIN32
        forkLocked = new std::vector<std::shared_ptr<TraceSink>>;
        OnFork({[] {
                    SinkRegistry& r = Registry();
                    r.mutex.lock();
                    for (auto& [path, weak] : r.sinks)
                        if (auto sink = weak.lock()) forkLocked->push_back(std::move(sink));
                    for (auto& sink : *forkLocked) sink->LockForFork();
                },
                [] {
                    for (auto& sink : *forkLocked) sink->UnlockAfterFork(false);
                    forkLocked->clear();
                    Registry().mutex.unlock();
                },
                [] {
                    for (auto& sink : *forkLocked) sink->UnlockAfterFork(true);
                    if (forkKept == nullptr) forkKept = new std::vector<std::shared_ptr<TraceSink>>;
                    for (auto& sink : *forkLocked) forkKept->push_back(std::move(sink));
                    forkLocked->clear();
                    Registry().mutex.unlock();
                }});
#endif
        return made;
    }();
    registryMade.store(registry, std::memory_order_release);
    return *registry;
}

struct FlushAtExit {
    ~FlushAtExit() {
        SinkRegistry* registry = registryMade.load(std::memory_order_acquire);
        if (!registry) return;
        std::lock_guard<std::mutex> guard(registry->mutex);
        for (auto& [path, weak] : registry->sinks)
            if (auto sink = weak.lock()) sink->Flush();
    }
} flushAtExit;

}  // namespace

std::shared_ptr<TraceSink> TraceSink::For(const std::string& path) {
    SinkRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (auto sink = registry.sinks[path].lock()) return sink;
    int fd = STDERR_FILENO;
    const bool ownFd = path != "-";
    if (ownFd) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
    }
    std::shared_ptr<TraceSink> sink;
    try {
        sink.reset(new TraceSink(fd, ownFd));
    } catch (...) {
        if (ownFd) ::close(fd);
        return nullptr;
    }
    struct stat st {};
    if (!ownFd || (::fstat(fd, &st) == 0 && st.st_size == 0))
        sink->Append(kHeader, sizeof kHeader - 1);
    registry.sinks[path] = sink;
    return sink;
}

TraceSink::TraceSink(int fd, bool ownFd) : fd_(fd), ownFd_(ownFd) {
    buffer_.reserve(kBufferCapacity);
    spare_.reserve(kBufferCapacity);
    writer_ = std::thread([this] { WriterLoop(); });
}

TraceSink::~TraceSink() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    Flush();
    if (ownFd_) ::close(fd_);
}

void TraceSink::Append(const char* line, size_t length) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (buffer_.size() + length > kBufferCapacity) {
            ++dropped_;
            return;
        }
        buffer_.append(line, length);
        wake = buffer_.size() > kBufferCapacity / 2;
    }
    if (wake) wake_.notify_one();
}

void TraceSink::Flush() {
    std::lock_guard<std::mutex> writing(writing_);
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        buffer_.swap(spare_);  // both keep their room: nothing is allocated
        dropped = dropped_;
        dropped_ = 0;
    }
    WriteAll(fd_, spare_.data(), spare_.size());
    spare_.clear();
    if (dropped > 0) {
        char note[96];
        const int n = std::snprintf(note, sizeof note,
                                    "# %llu lines dropped: the trace file did not keep up\n",
                                    static_cast<unsigned long long>(dropped));
        if (n > 0) WriteAll(fd_, note, static_cast<size_t>(n));
    }
}

void TraceSink::LockForFork() {
    writing_.lock();
    mutex_.lock();
}

void TraceSink::UnlockAfterFork(bool child) {
    if (child) {
        buffer_.clear();
        spare_.clear();
        dropped_ = 0;
    }
    mutex_.unlock();
    writing_.unlock();
}

void TraceSink::WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, kFlushEvery);
        lock.unlock();
        Flush();
        lock.lock();
    }
}

FrameTrace::FrameTrace() {
    const char* path = PYL71_SECURE_GETENV("PYL71_TRACE");
    if (path == nullptr || *path == '\0') return;
    sink_ = TraceSink::For(path);
    if (!sink_) return;
    const char* full = PYL71_SECURE_GETENV("PYL71_TRACE_SNAPSHOTS");
    fullSnapshots_ = full != nullptr && std::strcmp(full, "1") == 0;
    sentLine_ = std::make_unique<char[]>(kLineCapacity);
    receivedLine_ = std::make_unique<char[]>(kLineCapacity);
}

FrameTrace::~FrameTrace() {
    if (sink_) sink_->Flush();
}

void FrameTrace::TraceSent(const uint8_t* frame, size_t length) {
    if (length < 5) return;
    Line(sentLine_.get(), false, frame[1], frame + 4, length - 5, nullptr, 0);
}

void FrameTrace::Received(void* context, uint8_t code, const uint8_t* first, size_t firstLength,
                          const uint8_t* second, size_t secondLength) {
    auto* self = static_cast<FrameTrace*>(context);
    if (self->On())
        self->Line(self->receivedLine_.get(), true, code, first, firstLength, second, secondLength);
}

void FrameTrace::Line(char* line, bool received, uint8_t code, const uint8_t* first,
                      size_t firstLength, const uint8_t* second, size_t secondLength) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const size_t length = firstLength + secondLength;
    int n = std::snprintf(line, kLineCapacity, "(%lld.%06ld) %s %02X %zu ",
                          static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                          received ? "rx" : "tx", code, length);
    if (n < 0) return;
    size_t at = static_cast<size_t>(n);
    if (received && code == 0xA0 && !fullSnapshots_) {
        n = std::snprintf(line + at, kLineCapacity - at, "seq=%llu",
                          static_cast<unsigned long long>(++snapshots_));
        if (n > 0) at += static_cast<size_t>(n);
    } else if (length == 0) {
        line[at++] = '-';
    } else {
        for (const auto& [bytes, count] :
             {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
            for (size_t i = 0; i < count && at + 3 < kLineCapacity; ++i) {
                line[at++] = kDigits[bytes[i] >> 4];
                line[at++] = kDigits[bytes[i] & 0xF];
            }
        }
    }
    line[at++] = '\n';
    sink_->Append(line, at);
}

}  // namespace PYL71_NS
}  // namespace pyl71
