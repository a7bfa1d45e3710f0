// The listening socket of a server of the tool (Linux): the exporter and
// pyl71 serve both listen this way.
#ifndef PYL71_TOOLS_LISTENING_H
#define PYL71_TOOLS_LISTENING_H

#include <cstdint>
#include <string>
#include <utility>

namespace pyl71cli {

#ifndef _WIN32
// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// A non-blocking, close-on-exec socket listening on `host`:`port` ("" for every
// address) with `backlog`; `where` gets the address it took ([v6]:port for IPv6).
// An invalid Fd with `error` set when none of the host's addresses can be used.
Fd listenOn(const std::string& host, uint16_t port, int backlog, std::string& where,
            std::string& error);
#endif

}  // namespace pyl71cli

#endif
