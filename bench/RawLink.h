// The plainest client of the frame protocol: blocking write, blocking read until
// the whole response is in. It is the floor any design can hope to reach.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

inline bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

inline bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The raw client over one descriptor (a tty or a TCP socket), closed with it.
class RawClient {
public:
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Sends a request frame and reads a response of `responseBytes` bytes.
    bool exchange(const uint8_t* request, size_t requestBytes, size_t responseBytes) {
        return writeAll(fd_, request, requestBytes) && readAll(fd_, buffer_, responseBytes) &&
               buffer_[0] == 0x02 && buffer_[responseBytes - 1] == 0x03 && buffer_[4] == 1;
    }
    bool readWord() {
        static const uint8_t request[] = {0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x03};
        return exchange(request, sizeof request, 8);
    }
    bool readBlock() {
        static const uint8_t request[] = {0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03};
        return exchange(request, sizeof request, 2048 + 6);
    }

protected:
    RawClient() = default;
    int fd_ = -1;

private:
    uint8_t buffer_[4096];
};

// On a tty, raw.
class RawLink : public RawClient {
public:
    explicit RawLink(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 && !makeRaw(fd_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
};

}  // namespace bench
