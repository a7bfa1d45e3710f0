#include "Exporter.h"

#include "CommandLine.h"
#include "ExporterCore.h"

#include <cstdio>

#ifdef _WIN32

namespace pyl71cli {

int runExporter(std::span<const std::string>, Report& report) {
    return report.error("the exporter runs on Linux only");
}

}  // namespace pyl71cli

#else

#include "HttpServer.h"
#include "Listening.h"
#include "WebConfig.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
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

// The path with links resolved, or "" when it does not exist.
std::string resolvedPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

// What the library's list shows of the board a target names.
struct Sighting {
    bool listed = false;
    int32_t index = 0;
    std::string port;
    std::string serial;
    int32_t state = PYL_BOARD_ABSENT;
    int32_t holder = 0;
};

Sighting lookUp(const ExporterTarget& target) {
    Sighting seen;
    const std::string wanted = target.port ? resolvedPath(target.port->c_str()) : std::string();
    // Listing sets the process's last error, which the other boards' requests read.
    std::lock_guard lock(libraryCalls);
    const std::unique_ptr<PylBoardList, decltype(&PylFreeBoardList)> list(PylListBoards(),
                                                                          PylFreeBoardList);
    const int32_t count = PylBoardListCount(list.get());
    for (int32_t i = 0; i < count; ++i) {
        const std::string port = PylBoardPort(list.get(), i);
        const std::string serial = PylBoardSerial(list.get(), i);
        bool match = false;
        if (target.board) {
            match = *target.board == i;
        } else if (target.port) {
            match =
                port == *target.port || (!wanted.empty() && resolvedPath(port.c_str()) == wanted);
        } else {
            match = (!target.serial || serial == *target.serial) &&
                    (!target.usbPath || PylBoardUsbPath(list.get(), i) == *target.usbPath);
        }
        if (match) {
            seen.listed = true;
            seen.index = i;
            seen.port = port;
            seen.serial = serial;
            seen.state = PylBoardState(list.get(), i);
            seen.holder = PylBoardHolder(list.get(), i);
            break;
        }
    }
    return seen;
}

LinkState stateOfListed(int32_t state) {
    switch (state) {
        case PYL_BOARD_BUSY: return LinkState::busy;
        case PYL_BOARD_UNREACHABLE: return LinkState::unreachable;
        case PYL_BOARD_ABSENT: return LinkState::absent;
        default: return LinkState::notAnswering;
    }
}

// The state that what happened to a link (or to an open) shows.
LinkState stateOfLinkEvent(int32_t event) {
    switch (event) {
        case PYL_LINK_BUSY: return LinkState::busy;
        case PYL_LINK_MISSING:
        case PYL_LINK_HANGUP: return LinkState::absent;
        case PYL_LINK_NONE: return LinkState::notAnswering;
        default: return LinkState::unreachable;
    }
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
        if (target_.board) {
            figures_.board = std::to_string(*target_.board);
        }
        if (target_.port) {
            figures_.port = *target_.port;
        }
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

    // Opens the board by its port. Whatever keeps it closed is its state: the
    // list tells a busy (and who holds it), absent or unreachable board, and so
    // does a failed open for a port that the list does not show.
    void open() {
        const Sighting seen = lookUp(target_);
        {
            std::lock_guard lock(figuresMutex_);
            if (seen.listed) {
                figures_.board = std::to_string(seen.index);
                if (!target_.port) {
                    figures_.port = seen.port;
                }
                figures_.serial = seen.serial;
            }
        }
        if (seen.listed && seen.state != PYL_BOARD_FREE) {
            setState(stateOfListed(seen.state), seen.holder);
            return;
        }
        if (!seen.listed && !target_.port) {
            setState(LinkState::absent);
            return;
        }
        const std::string port = seen.listed ? seen.port : *target_.port;
        int32_t event = PYL_LINK_NONE;
        {
            std::lock_guard lock(libraryCalls);
            handle_ = PylOpenPort(port.c_str());
            if (handle_ == 0) {
                handle_ = PYL_INVALID_HANDLE;
            }
            if (handle_ == PYL_INVALID_HANDLE) {
                event = PylLinkEvent(PYL_INVALID_HANDLE, nullptr, 0);
            } else if (options_.timeoutMs) {
                PylSetTimeOutMs(handle_, *options_.timeoutMs);
            }
        }
        if (handle_ == PYL_INVALID_HANDLE) {
            setState(stateOfLinkEvent(event), seen.holder);
            return;
        }
        linkFailed_ = false;
        streaming_ = false;
    }

    void setState(LinkState state, int32_t holder = 0) {
        std::lock_guard lock(figuresMutex_);
        figures_.state = state;
        figures_.holder = state == LinkState::busy ? holder : 0;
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
        figures_.state = LinkState::up;
        figures_.holder = 0;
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
                if (handle_ == PYL_INVALID_HANDLE) {
                    // Looked at again a poll interval later, at most once a second
                    // (looking opens every local port the list shows).
                    reopenAt_ =
                        Clock::now() +
                        std::max(std::chrono::milliseconds(options_.intervalMs), firstReopenDelay);
                }
            }
            if (handle_ != PYL_INVALID_HANDLE) {
                pollRound();
                bool up = false;
                {
                    std::lock_guard lock(figuresMutex_);
                    up = figures_.up;
                }
                if (linkFailed_) {
                    int32_t event = PYL_LINK_NONE;
                    {
                        std::lock_guard lock(libraryCalls);
                        event = PylLinkEvent(handle_, nullptr, 0);
                    }
                    close();
                    markDown(wasUp);
                    setState(stateOfLinkEvent(event));
                    // A board that does not answer costs the library's time-out
                    // and recovery (seconds) at every try, during which the
                    // other boards wait: it is tried again less and less often.
                    reopenAt_ = Clock::now() + reopenDelay_;
                    reopenDelay_ = std::min(reopenDelay_ * 2, maxReopenDelay);
                } else if (!up) {
                    markDown(false);
                    setState(LinkState::notAnswering);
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
    HttpServer::Settings settings;
    if (options.webConfig) {
        // A file that cannot be used is refused before anything listens.
        auto load = loadWebConfig(*options.webConfig);
        if (!load.config) {
            return report.usageError("exporter: --web-config " + load.error);
        }
        if (load.config->tls) {
            const std::string wrong = HttpServer::checkTls(*load.config->tls);
            if (!wrong.empty()) {
                return report.usageError("exporter: --web-config " + *options.webConfig + ": " +
                                         wrong);
            }
        }
        settings.web = std::move(*load.config);
    }
    // SIGINT, SIGTERM and SIGHUP stop the exporter; blocked before the board
    // threads start, so that those threads inherit the block and never take them.
    const SignalDescriptor signals({SIGINT, SIGTERM, SIGHUP});
    if (!signals.valid()) {
        return report.error(std::string("exporter: cannot watch for signals: ") +
                            std::strerror(errno));
    }
    std::string where;
    std::string error;
    const Fd listening = listenOn(options.listenHost, options.listenPort, 128, where, error);
    if (!listening.valid()) {
        return report.error("exporter: " + error);
    }
    std::vector<std::unique_ptr<BoardPoller> > boards;
    for (const auto& target : options.targets) {
        boards.push_back(std::make_unique<BoardPoller>(target, options));
    }
    const bool tls = settings.web.tls.has_value();
    const bool auth = !settings.web.users.empty();
    // Rendered from the pollers' last figures: a scrape never waits for a board.
    auto server = HttpServer::start(
        listening.get(), std::move(settings),
        [&boards] {
            std::vector<BoardFigures> figures;
            figures.reserve(boards.size());
            for (const auto& board : boards) {
                figures.push_back(board->figures());
            }
            return renderMetrics(figures);
        },
        error);
    if (!server) {
        boards.clear();
        return report.error("exporter: " + error);
    }
    if (auth && !tls) {
        report.note(
            "pyl71: exporter: basic auth without tls_server_config: passwords cross the "
            "network in the clear\n");
    }
    // Scripts and tests may wait for this line; with port 0 it names the port.
    report.note(std::string("pyl71: exporter listening on ") + (tls ? "https://" : "http://") +
                where + "/metrics (" + std::to_string(boards.size()) + " board" +
                (boards.size() == 1 ? "" : "s") + (auth ? ", basic auth" : "") +
                "); SIGTERM stops\n");
    while (true) {
        pollfd fds[1] = {{signals.fd(), POLLIN, 0}};
        if (::poll(fds, 1, -1) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
    }
    server.reset();  // closes every connection
    boards.clear();  // each stops its stream and closes its board
    report.note("pyl71: exporter stopped\n");
    return exitOk;
}

}  // namespace pyl71cli

#endif  // _WIN32
