#include "SerialPortNet.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "SerialPort.h"
#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
int LastSocketError() { return WSAGetLastError(); }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool Interrupted(int error) { return error == WSAEINTR; }
bool InProgress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
void CloseSocket(SocketHandle s) { ::closesocket(s); }
int PollSockets(WSAPOLLFD* fds, unsigned long count, int timeoutMs) {
    return ::WSAPoll(fds, count, timeoutMs);
}
using PollEntry = WSAPOLLFD;
constexpr int kSendFlags = 0;
// Winsock is started once per process and left running: the library may be
// unloaded while another part of the program still uses it.
bool StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
bool MakeNonBlocking(SocketHandle s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
int LastSocketError() { return errno; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool Interrupted(int error) { return error == EINTR; }
bool InProgress(int error) { return error == EINPROGRESS; }
void CloseSocket(SocketHandle s) { ::close(s); }
using PollEntry = pollfd;
int PollSockets(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
// A peer that went away must not kill the program with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
bool StartSockets() { return true; }
bool MakeNonBlocking(SocketHandle) { return true; }  // made so by socket()
#endif

SocketHandle AsSocket(std::intptr_t s) { return static_cast<SocketHandle>(s); }

// Negotiate(): the server closed the connection before the negotiation ended.
constexpr int kClosedEarly = -1;
constexpr int kRetryPauseMs = 20;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int MsLeft(uint64_t deadlineNs) {
    const uint64_t now = NowNs();
    if (now >= deadlineNs) return 0;
    return static_cast<int>((deadlineNs - now + 999999u) / 1000000u);
}

// Waits for `events` on the socket until the deadline; the events that came, 0 on time-out.
int WaitSocket(SocketHandle s, short events, uint64_t deadlineNs) {
    for (;;) {
        PollEntry entry{};
        entry.fd = s;
        entry.events = events;
        const int n = PollSockets(&entry, 1, MsLeft(deadlineNs));
        if (n < 0) {
            if (Interrupted(LastSocketError())) continue;
            return POLLERR;
        }
        return n == 0 ? 0 : entry.revents;
    }
}

// ": reason" for a failed connect, "" when unknown.
std::string ErrorText(int error) {
    if (error <= 0) return {};
#ifdef _WIN32
    switch (error) {
        case WSAECONNREFUSED: return ": Connection refused";
        case WSAETIMEDOUT: return ": Connection timed out";
        case WSAENETUNREACH: return ": Network is unreachable";
        case WSAEHOSTUNREACH: return ": No route to host";
        default: return ": Winsock error " + std::to_string(error);
    }
#else
    return std::string(": ") + std::strerror(error);
#endif
}

void Explain(std::string* why, const std::string& text) {
    if (why) *why = text;
}

std::string Where(const PortName& name) {
    const std::string host =
        name.host.find(':') != std::string::npos ? "[" + name.host + "]" : name.host;
    return host + ":" + std::to_string(name.port);
}

// Keeps the printable part of what a server sent (at most a line's worth).
void KeepText(std::string& text, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && text.size() < 120; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else if ((c == '\r' || c == '\n') && !text.empty() && text.back() != ' ') {
            text.push_back(' ');
        }
    }
}

// "the server at HOST:PORT closed the connection", with the text it sent before.
std::string ServerClosed(const std::string& where, std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string out = "the server at " + where + " closed the connection";
    return text.empty() ? out : out + ": \"" + text + "\"";
}

// A server that closes as it is reached, most likely to turn the client away.
std::string ClosedText(const PortName& name, const std::string& text) {
    std::string out = ServerClosed(Where(name), text);
    return out.back() == '"' ? out : out + " (is its port in use by another client?)";
}

// A read that holds nothing but text (printable, tabs, line ends): what a server
// says, not a board's frame (which begins and ends with control bytes).
bool AllText(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (!((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t')) return false;
    }
    return true;
}

void TuneSocket(SocketHandle s) {
    // Frames are small and each waits for its answer: no coalescing delay.
    int on = 1;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A board host that vanishes without closing the connection is noticed.
    (void)::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    int idle = 10, interval = 5, count = 3;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

}  // namespace

int NetLink::Open(const PortName& name, int timeoutMs, std::string* why, int* kind) {
    Close();
    if (kind) *kind = kLinkUnreachable;
    if (!name.valid || name.kind == PortName::kTerminal) {
        Explain(why, "not a network port name (socket://HOST:PORT or rfc2217://HOST:PORT)");
        return SerialPort::kOpenFailed;
    }
    if (!StartSockets()) {
        Explain(why, "the network is not available");
        return SerialPort::kOpenFailed;
    }
    const uint64_t deadline = NowNs() + uint64_t(timeoutMs > 0 ? timeoutMs : 0) * 1000000u;
    telnet_ = name.kind == PortName::kRfc2217;
    // The server's words when it turned a try away: they tell more than a later
    // try that ran out of time.
    std::string turnedAway;
    for (;;) {
        const uint64_t connectStart = NowNs();
        std::string reason;
        int code = Connect(name, deadline, &reason);
        if (code == 0 && telnet_) {
            filter_ = TelnetFilter{};
            code = Negotiate(name, deadline, &reason);
        } else if (code == 0) {
            code = WatchForEarlyClose(name, NowNs() - connectStart, deadline, &reason);
        }
        if (code == 0) {
            where_ = Where(name);
            return 0;
        }
        Close();
        if (code == kClosedEarly) turnedAway = reason;
        // A server that still releases the board's tty from its previous client
        // turns the next one away ("port already in use") and closes: tried again
        // while the time allows.
        if (code != kClosedEarly || MsLeft(deadline) <= kRetryPauseMs) {
            Explain(why, turnedAway.empty() ? reason : turnedAway);
            if (kind && !turnedAway.empty()) *kind = kLinkClosed;
            return code == kClosedEarly || !turnedAway.empty() ? SerialPort::kOpenFailed : code;
        }
        SleepMs(kRetryPauseMs);
    }
}

int NetLink::Connect(const PortName& name, uint64_t deadlineNs, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(name.port);
    if (::getaddrinfo(name.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        Explain(why, "cannot find the address of " + name.host);
        return SerialPort::kOpenFailed;
    }
    std::string failure = "no answer from " + Where(name);
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (MsLeft(deadlineNs) == 0) break;
#ifdef _WIN32
        const SocketHandle s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
#else
        const SocketHandle s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
#endif
        if (s == kNoSocket) continue;
        if (!MakeNonBlocking(s)) {
            CloseSocket(s);
            continue;
        }
        int error = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = LastSocketError();
            if (InProgress(error)) {
                const int events = WaitSocket(s, POLLOUT, deadlineNs);
                if (events == 0) {
                    CloseSocket(s);
                    failure = "no answer from " + Where(name);
                    continue;
                }
                socklen_t length = sizeof error;
                error = 0;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                 &length) != 0)
                    error = -1;
            }
        }
        if (error != 0) {
            CloseSocket(s);
            failure = "cannot connect to " + Where(name) + ErrorText(error);
            continue;
        }
        TuneSocket(s);
        ::freeaddrinfo(found);
        socket_ = static_cast<std::intptr_t>(s);
        descriptor_ = static_cast<int>(s);
        return 0;
    }
    ::freeaddrinfo(found);
    Explain(why, failure);
    return SerialPort::kOpenFailed;
}

int NetLink::Negotiate(const PortName& name, uint64_t deadlineNs, std::string* why) {
    filter_.Start();
    bool settingsSent = false;
    bool anyCommand = false;
    size_t dataBytes = 0;
    std::string text;
    uint8_t buffer[512];
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(sendMutex_);
            if (!SendReplies(deadlineNs)) {
                Explain(why, ClosedText(name, text));
                return kClosedEarly;
            }
        }
        if (filter_.ComPortRefused()) {
            Explain(why, "the server at " + Where(name) +
                             " refused the COM port control option (RFC 2217); "
                             "use socket:// for a raw TCP port");
            return SerialPort::kSettingsFailed;
        }
        if (filter_.BinaryRefused()) {
            Explain(why, "the server at " + Where(name) + " refused binary transmission");
            return SerialPort::kSettingsFailed;
        }
        if (!settingsSent && filter_.ComPortAccepted() && filter_.BinaryBothWays()) {
            filter_.QueueLineSettings(kBaudRate);
            settingsSent = true;
            continue;
        }
        if (settingsSent) {
            bool all = true;
            for (uint8_t c = TelnetFilter::kSetBaudRate; c <= TelnetFilter::kSetControl; ++c)
                all = all && filter_.ServerConfirmed(c);
            // Whatever the board sent before the line was set up is not ours.
            if (all) return 0;
        }
        // Checked before every wait: a server that keeps sending (data, or Telnet
        // commands without end) never lets a wait time out.
        const int events =
            MsLeft(deadlineNs) == 0 ? 0 : WaitSocket(AsSocket(socket_), POLLIN, deadlineNs);
        if (events == 0 && !anyCommand && dataBytes > 0) {
            Explain(why,
                    "the server at " + Where(name) +
                        " sends data but no Telnet negotiation (a raw TCP port? use socket://)");
            return SerialPort::kOpenFailed;
        }
        if (events == 0) {
            Explain(why, settingsSent ? "the server at " + Where(name) +
                                            " did not confirm the line settings in time"
                                      : "the server at " + Where(name) +
                                            " did not complete the Telnet negotiation in time");
            return settingsSent ? SerialPort::kSettingsFailed : SerialPort::kOpenFailed;
        }
        const long n = ReadRaw(buffer, sizeof buffer);
        if (n < 0) {
            Explain(why, ClosedText(name, text));
            return kClosedEarly;
        }
        if (n > 0) {
            const size_t data = filter_.Filter(buffer, static_cast<size_t>(n));
            anyCommand = anyCommand || data < static_cast<size_t>(n);
            dataBytes += data;
            // What a server says before it closes ("port already in use") is kept
            // for the message.
            KeepText(text, buffer, data);
        }
    }
}

int NetLink::WatchForEarlyClose(const PortName& name, uint64_t connectNs, uint64_t deadlineNs,
                                std::string* why) {
    // A raw TCP server that cannot serve the board now (ser2net while another client
    // holds the tty, and for a moment after it left) says so and closes right after
    // accepting. That comes within a round trip or two (the connect took one) plus
    // the server's own turn to run, which on a busy machine takes tens of ms.
    const uint64_t watch =
        std::max(earlyCloseFloorNs_, std::min<uint64_t>(2 * connectNs + 50000000u, 200000000u));
    const uint64_t until = std::min(deadlineNs, NowNs() + watch);
    std::string text;
    uint8_t buffer[256];
#ifdef POLLRDHUP
    const int events = WaitSocket(AsSocket(socket_), POLLRDHUP, until);
    if ((events & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return 0;
#else
    // No wait for the peer's close alone (Windows): what comes first is looked at
    // without taking it. Text (a server's words; a board's frame begins with a
    // control byte) is taken and the watch goes on for the close after it; a
    // board's bytes end the watch and stay for the session.
    for (;;) {
        const int events = WaitSocket(AsSocket(socket_), POLLIN, until);
        if (events == 0) return 0;
        if (events & (POLLHUP | POLLERR)) break;
        const int n = ::recv(AsSocket(socket_), reinterpret_cast<char*>(buffer),
                             static_cast<int>(sizeof buffer), MSG_PEEK);
        if (n < 0 && WouldBlock(LastSocketError())) continue;
        if (n <= 0) break;  // closed, or failed
        if (!AllText(buffer, static_cast<size_t>(n))) return 0;
        const long taken = ReadRaw(buffer, static_cast<size_t>(n));
        if (taken > 0) KeepText(text, buffer, static_cast<size_t>(taken));
    }
#endif
    long n = 0;
    while ((n = ReadRaw(buffer, sizeof buffer)) > 0) KeepText(text, buffer, static_cast<size_t>(n));
    Explain(why, ClosedText(name, text));
    return kClosedEarly;
}

void NetLink::NoteFailure(int error) {
    if (events_ == nullptr) return;
#ifdef _WIN32
    const bool reset = error == WSAECONNRESET || error == WSAECONNABORTED;
#else
    const bool reset = error == ECONNRESET || error == EPIPE;
#endif
    events_->Note(kLinkReset, reset ? "the server at " + where_ + " reset the connection"
                                    : "the connection to " + where_ + " failed" + ErrorText(error));
}

void NetLink::Close() {
    lastText_.clear();
    if (socket_ != -1) {
        CloseSocket(AsSocket(socket_));
        socket_ = -1;
        descriptor_ = -1;
    }
}

long NetLink::ReadRaw(uint8_t* buffer, size_t capacity) {
    if (socket_ == -1) return -1;
    for (;;) {
#ifdef _WIN32
        const int n = ::recv(AsSocket(socket_), reinterpret_cast<char*>(buffer),
                             static_cast<int>(capacity > 65536 ? 65536 : capacity), 0);
#else
        const ssize_t n = ::recv(socket_, buffer, capacity, MSG_DONTWAIT);
#endif
        if (n > 0) {
            // The text of the reads since the last that was not all text: what a
            // server that closes the connection said before it did.
            if (AllText(buffer, static_cast<size_t>(n))) {
                KeepText(lastText_, buffer, static_cast<size_t>(n));
            } else {
                lastText_.clear();
            }
#ifdef TCP_QUICKACK
            // Linux drops quick acknowledgement again on its own: re-armed after each
            // read, it acknowledges at once, so that a server whose socket holds the
            // rest of an answer for an acknowledgement (Nagle) does not wait out our
            // delayed one (about 40 ms).
            int on = 1;
            (void)::setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
            return static_cast<long>(n);
        }
        if (n == 0) {  // the peer closed the connection: hung up
            if (events_) events_->Note(kLinkClosed, ServerClosed(where_, lastText_));
            return -1;
        }
        const int error = LastSocketError();
        if (Interrupted(error)) continue;
        if (WouldBlock(error)) return 0;
        NoteFailure(error);  // reset, or the like
        return -1;
    }
}

long NetLink::Read(uint8_t* buffer, size_t capacity) {
    if (!telnet_) return ReadRaw(buffer, capacity);
    // One read of the socket per call, whatever it held: a server that sends only
    // Telnet commands makes this return 0 ("nothing for now"), and the caller's
    // deadline, not this loop, decides how long that goes on. The caller holds the
    // session's registration mutex here.
    const long n = ReadRaw(buffer, capacity);
    if (n <= 0) return n;
    const size_t data = filter_.Filter(buffer, static_cast<size_t>(n));
    // The answers the negotiation owes go out without waiting: a server that does
    // not read keeps them queued, and a request's frame on the way out (which holds
    // the send mutex) is not waited for; the next read sends them.
    if (filter_.ReplyLength() > 0) {
        std::unique_lock<std::mutex> guard(sendMutex_, std::try_to_lock);
        if (guard.owns_lock()) filter_.ReplySent(SendNow(filter_.Reply(), filter_.ReplyLength()));
    }
    return static_cast<long>(data);
}

size_t NetLink::SendNow(const uint8_t* data, size_t length, bool* failed) {
    size_t done = 0;
    while (done < length) {
#ifdef _WIN32
        const int n = ::send(AsSocket(socket_), reinterpret_cast<const char*>(data + done),
                             static_cast<int>(length - done), kSendFlags);
#else
        const ssize_t n = ::send(socket_, data + done, length - done, kSendFlags | MSG_DONTWAIT);
#endif
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        const int error = LastSocketError();
        if (n < 0 && Interrupted(error)) continue;
        if (!(n < 0 && WouldBlock(error))) {
            if (failed) *failed = true;
            NoteFailure(error);
        }
        break;
    }
    return done;
}

bool NetLink::SendAll(const uint8_t* data, size_t length, uint64_t deadlineNs) {
    size_t done = 0;
    for (;;) {
        bool failed = false;
        done += SendNow(data + done, length - done, &failed);
        if (done == length) return true;
        if (failed || MsLeft(deadlineNs) == 0) return false;
        const int events = WaitSocket(AsSocket(socket_), POLLOUT, deadlineNs);
        if (events & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
}

bool NetLink::SendReplies(uint64_t deadlineNs) {
    const size_t length = filter_.ReplyLength();
    if (length == 0) return true;
    const bool sent = SendAll(filter_.Reply(), length, deadlineNs);
    filter_.ReplySent(length);
    return sent;
}

bool NetLink::Write(const uint8_t* data, size_t length, int timeoutMs) {
    if (socket_ == -1) return false;
    const uint64_t deadline = NowNs() + uint64_t(timeoutMs > 0 ? timeoutMs : 0) * 1000000u;
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (!telnet_) return SendAll(data, length, deadline);
    // 0xFF in the data goes out doubled.
    uint8_t escaped[1024];
    while (length > 0) {
        size_t consumed = 0;
        const size_t n = TelnetFilter::Escape(data, length, escaped, sizeof escaped, consumed);
        if (!SendAll(escaped, n, deadline)) return false;
        data += consumed;
        length -= consumed;
    }
    return true;
}

void NetLinkDeleter::operator()(NetLink* link) const { delete link; }

long NetRead(NetLink& link, uint8_t* buffer, size_t capacity) {
    return link.Read(buffer, capacity);
}

bool NetWrite(NetLink& link, const uint8_t* data, size_t length, int timeoutMs) {
    return link.Write(data, length, timeoutMs);
}

int SerialPort::OpenNetwork(const char* name) {
    std::unique_ptr<NetLink, NetLinkDeleter> link(new NetLink);
    std::string why;
    int kind = kLinkNone;
    if (const int code = link->Open(ParsePortName(name), kConnectTimeoutMs, &why, &kind);
        code != 0) {
        events_.Note(kind, why);
        return code;
    }
    link->ReportTo(&events_);
    fd_ = link->Descriptor();
    net_ = std::move(link);
    return 0;
}

void SerialPort::CloseNetwork() {
    net_.reset();  // closes the connection
    fd_ = -1;
}

std::string ProbeNetworkPort(const std::string& name, int timeoutMs) {
    NetLink link;
    link.WatchEarlyCloseAtLeastMs(200);
    std::string why;
    if (link.Open(ParsePortName(name), timeoutMs, &why) != 0) return why.empty() ? "failed" : why;
    return {};
}

}  // namespace PYL71_NS
}  // namespace pyl71
