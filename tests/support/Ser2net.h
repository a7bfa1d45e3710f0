// A real ser2net in front of a tty, on loopback: one raw TCP port and one Telnet
// port with the COM port control option, both on free ports. The test starts it,
// it is ended (killed and reaped) with this object.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace pyl71test {

// A TCP port on 127.0.0.1 that nothing listens on right now, 0 when none was found.
inline uint16_t FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// True when a socket on 127.0.0.1:port is in the kernel's TCP state `state`
// ("0A" listening, "01" established), looked up without connecting, which would
// make ser2net open the tty.
inline bool LoopbackPortInState(uint16_t port, const char* state) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, current;
        fields >> slot >> local >> remote >> current;
        if (local == wanted && current == state) return true;
    }
    return false;
}
inline bool ListeningOnLoopback(uint16_t port) { return LoopbackPortInState(port, "0A"); }

class Ser2net {
public:
    // Serves `tty` (the board's terminal) at 115200 8N1 without modem lines, with
    // the README's settings, or with ser2net's defaults (`defaults`).
    enum Settings { kReadme, kDefaults };
    explicit Ser2net(const std::string& tty, Settings settings = kReadme) {
        const bool defaults = settings == kDefaults;
        char dir[] = "/tmp/pyl71-ser2net-XXXXXX";
        if (::mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        // A port taken between the look-up and ser2net's bind makes it fail: try again.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            rawPort_ = FreeLoopbackPort();
            telnetPort_ = FreeLoopbackPort();
            if (rawPort_ == 0 || telnetPort_ == 0 || rawPort_ == telnetPort_) continue;
            const std::string config = dir_ + "/ser2net.yaml";
            {
                std::ofstream yaml(config);
                // The README's full-speed settings (see there for what each does), or
                // ser2net's defaults.
                const char* tcp = defaults ? "tcp," : "tcp(nodelay),";
                const char* options = defaults ? ""
                                               : "  options:\n"
                                                 "    chardelay: false\n"
                                                 "    dev-to-net-bufsize: 4096\n";
                yaml << "connection: &rfc2217\n"
                     << "  accepter: telnet(rfc2217)," << tcp << "127.0.0.1," << telnetPort_ << "\n"
                     << "  connector: serialdev," << tty << ",115200n81,local\n"
                     << options << "connection: &raw\n"
                     << "  accepter: " << tcp << "127.0.0.1," << rawPort_ << "\n"
                     << "  connector: serialdev," << tty << ",115200n81,local\n"
                     << options;
            }
            child_ = std::make_unique<Child>(
                std::vector<std::string>{Program(), "-n", "-d", "-c", config});
            ready_ = child_->started() && WaitFor(
                                              [&] {
                                                  return ListeningOnLoopback(rawPort_) &&
                                                         ListeningOnLoopback(telnetPort_);
                                              },
                                              10000);
            if (!ready_) child_.reset();
        }
    }
    ~Ser2net() {
        Kill();
        if (!dir_.empty()) {
            std::remove((dir_ + "/ser2net.yaml").c_str());
            ::rmdir(dir_.c_str());
        }
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    static std::string Program() {
        for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
            if (::access(path, X_OK) == 0) return path;
        return "ser2net";
    }
    static bool Installed() { return ::access(Program().c_str(), X_OK) == 0; }

    bool ready() const { return ready_; }
    uint16_t rawPort() const { return rawPort_; }
    uint16_t telnetPort() const { return telnetPort_; }
    std::string socketUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }
    // Ends ser2net at once (SIGKILL): its connections close as the process goes.
    void Kill() {
        if (child_) {
            child_->sendSignal(SIGKILL);
            child_->finish(10000);
            child_.reset();
        }
    }

private:
    std::string dir_;
    std::unique_ptr<Child> child_;
    uint16_t rawPort_ = 0;
    uint16_t telnetPort_ = 0;
    bool ready_ = false;
};

}  // namespace pyl71test
