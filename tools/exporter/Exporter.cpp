#include "Exporter.h"

#include "Boards.h"
#include "Commands.h"
#include "ExporterCore.h"

#include <cstdio>

#ifdef _WIN32

namespace pyl71cli {

int runExporter(std::span<const std::string>, Report& report) {
    return report.error("the exporter runs on Linux only");
}

}  // namespace pyl71cli

#else

#include <pyl71usbqrs.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pyl71cli {

namespace {

using Clock = std::chrono::steady_clock;

// The library keeps one last-error value for the whole process: a call and the
// reading of its last error are made one pair at a time, so that each board's
// errors are its own.
std::mutex libraryCalls;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Ports that discovery does not list are named to the library through
// PYL71_PORTS, once, before any board thread runs.
void nameExtraPorts(const std::vector<ExporterTarget>& targets) {
    for (const auto& target : targets) {
        if (target.port) {
            addExtraPort(*target.port);
        }
    }
}

// The library's index of the board `target` names now, or nullopt while none is there.
std::optional<int32_t> indexOfTarget(const ExporterTarget& target) {
    if (target.port) {
        return listedIndexOfPort(*target.port);
    }
    if (target.serial || target.usbPath) {
        return target.serial ? indexOfIdentity(true, *target.serial)
                             : indexOfIdentity(false, *target.usbPath);
    }
    return target.board;
}

bool linkLost(int32_t lastError) {
    return lastError == PYL_ERR_TIMEOUT_RECOVERED || lastError == PYL_ERR_TIMEOUT_FAILED ||
           lastError == PYL_ERR_LINK_FAILED;
}

// One board and its poll loop on a thread of its own.
class BoardPoller {
public:
    BoardPoller(ExporterTarget target, const ExporterOptions& options)
        : target_(std::move(target)), options_(options) {
        // The labels from the start, so that a board that comes later keeps its series.
        const auto ports = listBoards();
        labelFrom(indexOfTarget(target_), ports);
        thread_ = std::thread([this] { run(); });
    }
    ~BoardPoller() {
        {
            std::lock_guard lock(waitMutex_);
            stop_.store(true);
        }
        wake_.notify_all();
        thread_.join();
    }
    BoardPoller(const BoardPoller&) = delete;
    BoardPoller& operator=(const BoardPoller&) = delete;

    BoardFigures figures() const {
        std::lock_guard lock(figuresMutex_);
        return figures_;
    }

private:
    // One library call that is a request to the board: timed and counted.
    template <typename Call>
    bool request(Call&& call) {
        int32_t lastError = 0;
        double seconds = 0;
        {
            std::lock_guard lock(libraryCalls);
            const auto start = Clock::now();
            const bool ok = call() == 1;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            lastError = ok ? PYL_ERR_OK : PylGetLastError();
        }
        {
            std::lock_guard lock(figuresMutex_);
            figures_.countRequest(seconds, lastError);
        }
        if (lastError != PYL_ERR_OK && linkLost(lastError)) {
            linkFailed_ = true;
        }
        return lastError == PYL_ERR_OK;
    }

    void open() {
        const std::optional<int32_t> index = indexOfTarget(target_);
        if (!index) {
            return;
        }
        const auto ports = listBoards();
        {
            std::lock_guard lock(libraryCalls);
            handle_ = PylOpenHandle(*index);
            if (handle_ == 0) {
                handle_ = PYL_INVALID_HANDLE;
            }
            if (handle_ != PYL_INVALID_HANDLE && options_.timeoutMs) {
                PylSetTimeOutMs(handle_, *options_.timeoutMs);
            }
        }
        if (handle_ == PYL_INVALID_HANDLE) {
            return;
        }
        linkFailed_ = false;
        streaming_ = false;
        labelFrom(index, ports);
    }

    // board: the library's index; port: the path given with --port, else the
    // one discovery names; serial: the USB serial number once it is known.
    void labelFrom(std::optional<int32_t> index, const std::vector<BoardEntry>& ports) {
        std::lock_guard lock(figuresMutex_);
        if (target_.port) {
            figures_.port = *target_.port;
        }
        if (!index) {
            return;
        }
        figures_.board = std::to_string(*index);
        if (static_cast<size_t>(*index) < ports.size()) {
            const auto& port = ports[static_cast<size_t>(*index)];
            if (!target_.port) {
                figures_.port = port.port;
            }
            if (!port.serial.empty()) {
                figures_.serial = port.serial;
            }
        }
    }

    // Stops the stream unless the link is known dead (the close then tries once
    // more), and closes the board.
    void close() {
        if (handle_ == PYL_INVALID_HANDLE) {
            return;
        }
        if (streaming_ && !linkFailed_) {
            request([&] { return PylStopAutoTrans(handle_); });
        }
        {
            std::lock_guard lock(libraryCalls);
            PylCloseHandle(handle_);
        }
        handle_ = PYL_INVALID_HANDLE;
        streaming_ = false;
    }

    void markDown(bool wasUp) {
        std::lock_guard lock(figuresMutex_);
        figures_.up = false;
        figures_.memberStations.reset();
        figures_.started.reset();
        figures_.gmm.reset();
        figures_.words.clear();
        if (wasUp) {
            ++figures_.linkLosses;
        }
    }

    // The snapshot interval in the board's unit: about two snapshots a poll round
    // on a board whose unit is a millisecond.
    uint32_t streamInterval() const {
        return std::clamp<uint32_t>(options_.intervalMs / 2, PYL71_INTERVAL_MIN,
                                    PYL71_INTERVAL_MAX);
    }

    void pollRound() {
        if (!streaming_ && request([&] { return PylStartAutoTrans(handle_, streamInterval()); })) {
            streaming_ = true;
            roundsSinceStart_ = 0;
        }
        std::optional<unsigned> members;
        if (streaming_) {
            std::array<uint8_t, PYL71_MFR_BYTES> mfr{};
            int32_t lastError = 0;
            {
                std::lock_guard lock(libraryCalls);
                lastError = PylReadMFR(handle_, mfr.data()) == 1 ? 0 : PylGetLastError();
            }
            ++roundsSinceStart_;
            std::lock_guard lock(figuresMutex_);
            if (lastError == PYL_ERR_OK) {
                ++figures_.snapshotsReceived;
                unsigned count = 0;
                for (uint8_t byte : mfr) {
                    count += static_cast<unsigned>(std::popcount(byte));
                }
                members = count;
            } else if (roundsSinceStart_ > 1 || lastError != PYL_ERR_RESPONSE) {
                // The first round may come before the first snapshot; later
                // rounds without one mean the stream has stopped delivering.
                ++figures_.snapshotsLost;
            }
            if (linkLost(lastError)) {
                linkFailed_ = true;
            }
        }
        if (!members && !linkFailed_) {
            // No snapshot: MFR by a request.
            std::array<uint8_t, PYL71_MFR_BYTES> mfr{};
            if (request([&] {
                    return PylReadData(handle_, PYL71_MFR, PYL71_MFR_BYTES / 2, mfr.data());
                })) {
                unsigned count = 0;
                for (uint8_t byte : mfr) {
                    count += static_cast<unsigned>(std::popcount(byte));
                }
                members = count;
            }
        }
        uint16_t scr = 0;
        const bool scrRead =
            !linkFailed_ && request([&] { return PylReadWord(handle_, PYL71_SCR, &scr); });
        std::map<std::string, uint16_t> words;
        for (const auto& word : options_.words) {
            uint16_t value = 0;
            if (linkFailed_) {
                break;
            }
            if (request([&] { return PylReadWord(handle_, word.address, &value); })) {
                words[word.name] = value;
            }
        }
        if (linkFailed_ || !scrRead) {
            return;
        }
        std::lock_guard lock(figuresMutex_);
        figures_.up = true;
        figures_.memberStations = members;
        figures_.started = (scr & PYL71_SCR_START) != 0;
        figures_.gmm = (scr & PYL71_SCR_GMM) != 0;
        figures_.words = std::move(words);
    }

    void run() {
        auto next = Clock::now();
        while (!stop_.load()) {
            bool wasUp = false;
            {
                std::lock_guard lock(figuresMutex_);
                wasUp = figures_.up;
            }
            if (handle_ == PYL_INVALID_HANDLE && Clock::now() >= reopenAt_) {
                open();
            }
            if (handle_ != PYL_INVALID_HANDLE) {
                pollRound();
                bool up = false;
                {
                    std::lock_guard lock(figuresMutex_);
                    up = figures_.up;
                }
                if (linkFailed_) {
                    close();
                    markDown(wasUp);
                    // A board that does not answer costs the library's time-out
                    // and recovery (seconds) at every try, during which the
                    // other boards wait: it is tried again less and less often.
                    reopenAt_ = Clock::now() + reopenDelay_;
                    reopenDelay_ = std::min(reopenDelay_ * 2, maxReopenDelay);
                } else if (!up) {
                    markDown(false);
                } else {
                    reopenDelay_ = firstReopenDelay;
                }
            } else {
                markDown(wasUp);
            }
            next += std::chrono::milliseconds(options_.intervalMs);
            const auto now = Clock::now();
            if (next < now) {
                next = now;  // a slow round does not make the next ones come in a burst
            }
            std::unique_lock lock(waitMutex_);
            wake_.wait_until(lock, next, [&] { return stop_.load(); });
        }
        close();
    }

    const ExporterTarget target_;
    const ExporterOptions& options_;
    // Only the poll thread touches these.
    PylHandle handle_ = PYL_INVALID_HANDLE;
    bool linkFailed_ = false;
    bool streaming_ = false;
    uint64_t roundsSinceStart_ = 0;
    static constexpr std::chrono::milliseconds firstReopenDelay{1000};
    static constexpr std::chrono::milliseconds maxReopenDelay{30000};
    Clock::time_point reopenAt_{};
    std::chrono::milliseconds reopenDelay_ = firstReopenDelay;

    mutable std::mutex figuresMutex_;
    BoardFigures figures_;

    std::atomic<bool> stop_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// SIGINT, SIGTERM and SIGHUP arrive on a descriptor that the server polls. They
// are blocked before the board threads start, so that those threads inherit the
// block and never take them.
class StopSignals {
public:
    StopSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd_ >= 0) {
            drain();
            ::close(fd_);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Takes the pending signals, which would otherwise end the program with
    // their default action once they are unblocked.
    void drain() const {
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

private:
    sigset_t old_{};
    int fd_ = -1;
};

Fd listenOn(const ExporterOptions& options, std::string& where, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.listenPort);
    const int rc = ::getaddrinfo(options.listenHost.empty() ? nullptr : options.listenHost.c_str(),
                                 port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + options.listenHost + ": " + ::gai_strerror(rc);
        return Fd();
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       ai->ai_protocol));
        if (!fd.valid()) {
            error = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 16) != 0) {
            error = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, service,
                          sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            where = bound.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + service
                                                : std::string(host) + ":" + service;
        }
        return fd;
    }
    error = "cannot listen on " + options.listenHost + ":" + port + ": " + error;
    return Fd();
}

// How long one client may take to send its request and take the answer: a slow
// or stalled client cannot hold the server for longer.
constexpr auto clientDeadline = std::chrono::seconds(5);

// Waits for `events` on the client until the deadline; false on time-out or a
// stop signal.
bool waitClient(int client, short events, int signals, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{client, events, 0}, {signals, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        return true;
    }
}

template <typename Metrics>
void serveClient(int client, int signals, Metrics&& metrics) {
    const auto deadline = Clock::now() + clientDeadline;
    std::string received;
    std::optional<HttpReply> reply;
    char buffer[2048];
    while (!reply) {
        if (!waitClient(client, POLLIN, signals, deadline)) {
            return;  // no whole request in time, or the exporter is stopping
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        received.append(buffer, static_cast<size_t>(n));
        if (const auto end = requestHeadEnd(received)) {
            reply = *end > maxRequestBytes ? errorReply(431, "Request Header Fields Too Large")
                                           : answerRequest(received.substr(0, *end), metrics);
        } else if (received.size() > maxRequestBytes) {
            reply = errorReply(431, "Request Header Fields Too Large");
        }
    }
    const std::string out = serializeReply(*reply);
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (!waitClient(client, POLLOUT, signals, deadline)) {
                return;
            }
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
}

}  // namespace

int runExporter(std::span<const std::string> args, Report& report) {
    const auto parse = parseExporterArgs(args);
    if (!parse.options) {
        return report.usageError(parse.error + " (see pyl71 exporter --help)");
    }
    const ExporterOptions& options = *parse.options;
    if (options.help) {
        report.print(exporterUsage());
        return exitOk;
    }
    StopSignals signals;
    if (!signals.valid()) {
        return report.error(std::string("exporter: cannot watch for signals: ") +
                            std::strerror(errno));
    }
    std::string where;
    std::string error;
    const Fd server = listenOn(options, where, error);
    if (!server.valid()) {
        return report.error("exporter: " + error);
    }
    nameExtraPorts(options.targets);
    std::vector<std::unique_ptr<BoardPoller> > boards;
    for (const auto& target : options.targets) {
        boards.push_back(std::make_unique<BoardPoller>(target, options));
    }
    const auto metrics = [&] {
        std::vector<BoardFigures> figures;
        for (const auto& board : boards) {
            figures.push_back(board->figures());
        }
        return renderMetrics(figures);
    };
    // Scripts and tests may wait for this line; with port 0 it names the port.
    report.note("pyl71: exporter listening on http://" + where + "/metrics (" +
                std::to_string(boards.size()) + " board" + (boards.size() == 1 ? "" : "s") +
                "); SIGTERM stops\n");
    while (true) {
        pollfd fds[2] = {{server.get(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const Fd client(
                ::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.valid()) {
                serveClient(client.get(), signals.fd(), metrics);
            }
        }
    }
    boards.clear();  // each stops its stream and closes its board
    report.note("pyl71: exporter stopped\n");
    return exitOk;
}

}  // namespace pyl71cli

#endif  // _WIN32
