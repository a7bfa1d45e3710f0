// What a server of the tool (Linux) is made of: its listening socket and the
// signals it takes on a descriptor. The exporter and pyl71 serve both run so.
#ifndef PYL71_TOOLS_LISTENING_H
#define PYL71_TOOLS_LISTENING_H

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <vector>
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

// Signals taken on a descriptor that a server polls instead of by handlers: they
// are blocked while this lives (made before the library starts its threads, so
// that those inherit the block and never take them), and unblocked again at the
// end, after any still pending are taken.
class SignalDescriptor {
public:
    explicit SignalDescriptor(std::initializer_list<int> numbers);
    ~SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    // The signals that came since the last call, in order.
    std::vector<int> take() const;

private:
    sigset_t old_{};
    Fd fd_;
};
#endif

}  // namespace pyl71cli

#endif
