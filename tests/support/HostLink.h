// The host's end of a simulated board, for the tests: opens the terminal raw,
// writes bytes and reads whole frames with a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Frame {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    uint8_t end = 0;
};

class HostLink {
public:
    explicit HostLink(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~HostLink() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                pollFor(POLLOUT, 100);
        }
    }

    // Reads until at least count bytes are held or the time-out passes; returns what is held.
    const std::vector<uint8_t>& fill(size_t count, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (held_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (!pollFor(POLLIN, static_cast<int>(left.count()))) continue;
            uint8_t chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0)
                held_.insert(held_.end(), chunk, chunk + n);
            else if (n == 0 || (n < 0 && errno != EAGAIN))
                break;  // hung up
        }
        return held_;
    }

    // The next frame (header length decides its end), or none within the time-out.
    std::optional<Frame> frame(int timeoutMs = 1000) {
        if (fill(4, timeoutMs).size() < 4) return std::nullopt;
        const size_t n = size_t{held_[2]} << 8 | held_[3];
        if (fill(n + 5, timeoutMs).size() < n + 5) return std::nullopt;
        Frame f{held_[1],
                {held_.begin() + 4, held_.begin() + 4 + static_cast<std::ptrdiff_t>(n)},
                held_[4 + n]};
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n + 5));
        return f;
    }

    // The next frame that is not a snapshot.
    std::optional<Frame> response(int timeoutMs = 1000) {
        for (;;) {
            auto f = frame(timeoutMs);
            if (!f || f->command != 0xA0) return f;
        }
    }

    void discard() {
        fill(SIZE_MAX, 20);
        held_.clear();
    }

    bool pollFor(short events, int timeoutMs) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & events);
    }

private:
    int fd_;
    std::vector<uint8_t> held_;
};
