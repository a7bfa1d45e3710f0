// A TCP relay on loopback between the library and a network serial server (ser2net
// in front of the simulator) that does to the server's bytes what real servers and
// networks do: a pause after N bytes of an answer (a retransmission), bytes one at
// a time, a flood of Telnet commands (IAC NOP), a stream of data instead of the
// server's negotiation, a line of text and a close (a server that turns a client
// away), and a reset or close. One client at a time; each new connection replaces the last.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyl71test {

class FaultRelay {
public:
    explicit FaultRelay(uint16_t upstreamPort) : upstream_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FaultRelay() {
        stop_.store(true);
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        CloseClient();
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    uint16_t port() const { return port_; }
    std::string Url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    // After the next `bytes` bytes from the server, holds the rest for `ms`.
    void PauseAfter(size_t bytes, int ms) {
        Set([&] { pauseAfter_ = bytes, pauseMs_ = ms; });
    }
    // The server's bytes go on one per send, a millisecond apart.
    void OneByteAtATime(bool on) {
        Set([&] { oneByte_ = on; });
    }
    // IAC NOP pours in beside the server's bytes, as fast as the client reads.
    void FloodTelnet(bool on) {
        Set([&] { flood_ = on; });
    }
    // New connections get a stream of data bytes and never reach the server.
    void StreamInsteadOfServer(bool on) {
        Set([&] { stream_ = on; });
    }
    // The next `times` connections get `text` and are closed at once.
    void TurnAway(int times, std::string text) {
        Set([&] { turnAway_ = times, awayText_ = text; });
    }
    // Ends the client's connection now: reset (RST) or closed (FIN), a close after
    // `text` (what a server says as it goes).
    void Drop(bool reset, std::string text = {}) {
        Set([&] { drop_ = reset ? kReset : kClose, dropText_ = text; });
    }
    int connections() const { return connections_.load(); }

private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    template <class F>
    void Set(F&& change) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            change();
        }
        (void)!::write(wake_[1], "x", 1);
    }
    static void SendAll(int fd, const uint8_t* data, size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd p{fd, POLLOUT, 0};
                    if (::poll(&p, 1, 1000) == 1) continue;
                }
                return;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    void CloseClient() {
        for (int* fd : {&client_, &server_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        held_.clear();
    }
    void Accept() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        CloseClient();
        ++connections_;
        std::lock_guard<std::mutex> guard(mutex_);
        if (turnAway_ > 0) {
            --turnAway_;
            SendAll(fd, reinterpret_cast<const uint8_t*>(awayText_.data()), awayText_.size());
            ::close(fd);
            return;
        }
        client_ = fd;
        streaming_ = stream_;
        if (streaming_) return;
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(upstream_);
        if (::connect(server_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            CloseClient();
    }
    // Passes on what the server sent, as the faults in force allow; the poll time-out.
    int PassOn() {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (drop_ != kKeep) {
            const bool reset = drop_ == kReset;
            drop_ = kKeep;
            if (client_ >= 0 && reset) {
                const linger hard{1, 0};
                (void)::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            } else if (client_ >= 0) {
                SendAll(client_, reinterpret_cast<const uint8_t*>(dropText_.data()),
                        dropText_.size());
            }
            CloseClient();
            // A pause armed for the dropped connection's answer ends with it, so that
            // the next connection's first bytes (a Telnet negotiation) are not held.
            pauseAfter_ = 0, pauseMs_ = 0, pauseEnd_ = {};
            return -1;
        }
        int timeout = -1;
        pouring_ = client_ >= 0 && (flood_ || streaming_);
        while (client_ >= 0 && !held_.empty()) {
            if (now < pauseEnd_) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(pauseEnd_ - now).count();
                return timeout < 0 ? static_cast<int>(left) + 1 : timeout;
            }
            size_t n = oneByte_ ? 1 : held_.size();
            if (pauseAfter_ > 0 && pauseMs_ > 0) n = std::min(n, pauseAfter_);
            if (pauseAfter_ == 0 && pauseMs_ > 0) {
                pauseEnd_ = now + std::chrono::milliseconds(pauseMs_);
                pauseMs_ = 0;
                continue;
            }
            SendAll(client_, held_.data(), n);
            held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
            if (pauseMs_ > 0) pauseAfter_ -= n;
            if (oneByte_) return 1;
        }
        return timeout;
    }
    void Run() {
        uint8_t buffer[4096];
        while (!stop_.load()) {
            const int timeout = PassOn();
            const short clientEvents = static_cast<short>(POLLIN | (pouring_ ? POLLOUT : 0));
            pollfd fds[4] = {{wake_[0], POLLIN, 0},
                             {listener_, POLLIN, 0},
                             {client_, clientEvents, 0},
                             {server_, POLLIN, 0}};
            if (::poll(fds, 4, timeout) < 0) continue;
            // As fast as the client takes them: Telnet commands (IAC NOP), or data
            // where a server's negotiation should be.
            if (client_ >= 0 && (fds[2].revents & POLLOUT)) {
                std::vector<uint8_t> block(16384, 0x55);
                if (!streaming_)
                    for (size_t i = 0; i < block.size(); i += 2) block[i] = 255, block[i + 1] = 241;
                const ssize_t n =
                    ::send(client_, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                // A command is never cut off before the server's next byte.
                if (n > 0 && n % 2 == 1 && !streaming_) SendAll(client_, &block[1], 1);
            }
            if (fds[0].revents) {
                while (::read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) Accept();
            if (client_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    CloseClient();
                } else if (n > 0 && server_ >= 0) {
                    SendAll(server_, buffer, static_cast<size_t>(n));
                }
            }
            if (server_ >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(server_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    CloseClient();
                } else if (n > 0) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    held_.insert(held_.end(), buffer, buffer + n);
                }
            }
        }
    }

    const uint16_t upstream_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // The relay thread's own.
    int client_ = -1;
    int server_ = -1;
    bool streaming_ = false;
    bool pouring_ = false;
    std::vector<uint8_t> held_;  // from the server, not yet passed on
    std::chrono::steady_clock::time_point pauseEnd_{};
    // The faults (mutex).
    std::mutex mutex_;
    size_t pauseAfter_ = 0;
    int pauseMs_ = 0;
    bool oneByte_ = false;
    bool flood_ = false;
    bool stream_ = false;
    int turnAway_ = 0;
    std::string awayText_;
    enum { kKeep, kReset, kClose } drop_ = kKeep;
    std::string dropText_;
};

}  // namespace pyl71test
