#include "Server.h"

#include "Boards.h"
#include "ServeCore.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyl71serve {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// What a client may have waiting: requests in the queue or at the board (its
// reading pauses beyond that), and answer and snapshot bytes not yet sent (its
// snapshots are dropped beyond that; answers never are).
constexpr size_t maxPendingRequests = 32;
constexpr size_t maxOutputBytes = 64 * 1024;
// The kernel's share of a client's output: small, so that a client that does
// not read is seen as slow soon and its bounded queue here decides.
constexpr int clientSendBuffer = 16 * 1024;
// How often the board is looked at while nobody asks it anything, and how
// often the newest snapshot is looked for while the stream runs.
constexpr auto linkCheckPeriod = 200ms;
constexpr auto snapshotPollPeriod = 4ms;
// A board that went away is looked for again this often.
constexpr auto reopenPeriod = 1s;

// The board's side of the request/answer exchange, as the clients see it.
struct Outbox {
    std::string bytes;     // to be sent
    size_t pending = 0;    // requests queued or at the board
    uint64_t session = 0;  // the board's session the client joined
    int fd = -1;           // the client's connection (the network thread closes it)

    // Sends what it can now, without waiting; the network thread sends the rest
    // when the connection takes more.
    void flush() {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.erase(0, static_cast<size_t>(n));
        }
    }
};

// Everything the network thread and the board thread share, under `mutex`.
struct Shared {
    std::mutex mutex;
    std::condition_variable work;  // the board thread waits here
    FairQueue queue;
    Subscriptions subscriptions;
    std::map<uint64_t, Outbox> outboxes;  // the connected clients
    ServeFigures figures;
    uint64_t session = 0;  // counts the board's opens: clients of an earlier one are closed
    bool streamChanged = false;
    bool stop = false;
    Fd wake;  // eventfd: the board thread has news for the network thread

    void wakeNetwork() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
};

// How the board is found again: by its port, its identity or its index.
struct BoardName {
    const ServeOptions& options;

    PylHandle open() const {
        PylHandle handle = PYL_INVALID_HANDLE;
        if (options.port) {
            handle = PylOpenPort(options.port->c_str());
        } else {
            const std::optional<int32_t> index = indexNow();
            if (index) {
                handle = PylOpenHandle(*index);
            }
        }
        if (handle == PYL_INVALID_HANDLE || handle == 0) {
            return PYL_INVALID_HANDLE;
        }
        if (options.timeoutMs) {
            PylSetTimeOutMs(handle, *options.timeoutMs);
        }
        return handle;
    }
    std::optional<int32_t> indexNow() const {
        if (options.serial || options.usbPath) {
            return options.serial ? pyl71cli::indexOfIdentity(true, *options.serial)
                                  : pyl71cli::indexOfIdentity(false, *options.usbPath);
        }
        return options.board.value_or(0);
    }
    std::string who() const {
        if (options.port) return "the board on " + *options.port;
        if (options.serial) return "the board with serial number " + *options.serial;
        if (options.usbPath) return "the board at USB path " + *options.usbPath;
        return "board " + std::to_string(options.board.value_or(0));
    }
};

bool linkLost(int32_t lastError) {
    return lastError == PYL_ERR_TIMEOUT_RECOVERED || lastError == PYL_ERR_TIMEOUT_FAILED ||
           lastError == PYL_ERR_LINK_FAILED;
}

void note(const std::string& line) { std::fputs(("pyl71: serve: " + line + "\n").c_str(), stderr); }

// The board thread: takes the clients' requests in turn, carries each out with
// the library (its time-outs, recovery and bookkeeping of owed answers apply),
// answers the client that asked, runs the snapshot stream for the subscribers,
// and opens the board again after it went away.
class BoardWorker {
public:
    BoardWorker(Shared& shared, const BoardName& name, PylHandle handle)
        : shared_(shared), name_(name), handle_(handle) {
        thread_ = std::thread([this] { run(); });
    }
    ~BoardWorker() {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.stop = true;
        }
        shared_.work.notify_all();
        thread_.join();
    }
    BoardWorker(const BoardWorker&) = delete;
    BoardWorker& operator=(const BoardWorker&) = delete;

private:
    struct Outcome {
        bool lost = false;     // the link failed: no answer, the board is opened again
        bool refused = false;  // refused here, without the board
        std::vector<uint8_t> answer;
    };

    void run() {
        auto lastLook = Clock::now();
        auto nextOpen = Clock::now();
        std::unique_lock lock(shared_.mutex);
        while (!shared_.stop) {
            shared_.figures.streamInterval = streaming_;
            if (handle_ == PYL_INVALID_HANDLE) {
                shared_.work.wait_until(lock, nextOpen, [&] { return shared_.stop; });
                if (shared_.stop) {
                    break;
                }
                lock.unlock();
                const PylHandle handle = name_.open();
                lock.lock();
                nextOpen = Clock::now() + reopenPeriod;
                if (handle != PYL_INVALID_HANDLE) {
                    handle_ = handle;
                    ++shared_.session;
                    shared_.figures.boardUp = true;
                    note(name_.who() + " is back: serving it again");
                    lastLook = Clock::now();
                }
                continue;
            }
            const auto wakeAt =
                streaming_ != 0 ? Clock::now() + snapshotPollPeriod : lastLook + linkCheckPeriod;
            shared_.work.wait_until(lock, wakeAt, [&] {
                return shared_.stop || !shared_.queue.empty() || shared_.streamChanged;
            });
            if (shared_.stop) {
                break;
            }
            bool lost = false;
            if (shared_.streamChanged) {
                shared_.streamChanged = false;
                const uint16_t wanted = shared_.subscriptions.wanted();
                lock.unlock();
                lost = !runStream(wanted);
                lock.lock();
            }
            if (!lost) {
                if (auto next = shared_.queue.pop()) {
                    lost = serve(lock, next->first, next->second);
                }
            }
            if (!lost && streaming_ != 0) {
                lost = forwardSnapshot(lock);
            }
            if (!lost && Clock::now() - lastLook >= linkCheckPeriod) {
                lastLook = Clock::now();
                lock.unlock();
                lost = PylLinkEvent(handle_, nullptr, 0) > PYL_LINK_NONE;
                lock.lock();
            }
            if (lost) {
                loseBoard(lock);
                nextOpen = Clock::now() + reopenPeriod;
            }
        }
        lock.unlock();
        closeBoard();
    }

    // One client's request, answered to it alone (the answer of a client that
    // left is dropped). True when the link was lost.
    bool serve(std::unique_lock<std::mutex>& lock, uint64_t client, const Request& request) {
        Outcome outcome;
        if (request.command == startStream || request.command == stopStream) {
            outcome = subscription(lock, client, request);
        } else {
            ++shared_.figures.requests;
            lock.unlock();
            outcome = carryOut(request);
            lock.lock();
        }
        if (outcome.lost) {
            return true;
        }
        if (outcome.refused) {
            ++shared_.figures.refusedRequests;
        }
        const auto found = shared_.outboxes.find(client);
        if (found == shared_.outboxes.end()) {
            ++shared_.figures.answersDropped;
            return false;
        }
        Outbox& box = found->second;
        --box.pending;
        const bool queued = !box.bytes.empty();
        box.bytes.append(outcome.answer.begin(), outcome.answer.end());
        if (!queued) {
            box.flush();  // at once: the answer waits for no other thread
        }
        if (!box.bytes.empty() || box.pending + 1 == maxPendingRequests) {
            shared_.wakeNetwork();  // the rest to send, or the client's reading to resume
        }
        return false;
    }

    // A start or stop of the stream is the client's subscription; the board's
    // stream follows the shortest interval of the subscribers.
    Outcome subscription(std::unique_lock<std::mutex>& lock, uint64_t client,
                         const Request& request) {
        Outcome outcome;
        if (request.command == stopStream) {
            shared_.subscriptions.unsubscribe(client);
        } else {
            const uint16_t interval = request.field(0);
            if (interval < PYL71_INTERVAL_MIN || interval > PYL71_INTERVAL_MAX) {
                outcome.refused = true;
                outcome.answer = encodeAnswer(request.command, statusRefused);
                return outcome;
            }
            shared_.subscriptions.subscribe(client, interval);
        }
        const uint16_t wanted = shared_.subscriptions.wanted();
        lock.unlock();
        const int32_t error = restartStream(wanted);
        lock.lock();
        if (linkLost(error)) {
            outcome.lost = true;
            return outcome;
        }
        if (error != PYL_ERR_OK && request.command == startStream) {
            // The board would not run the stream at this interval: the client is
            // told so, and the others keep theirs.
            shared_.subscriptions.unsubscribe(client);
            shared_.streamChanged = true;
            outcome.answer = encodeAnswer(request.command, statusRefused);
            return outcome;
        }
        outcome.answer = encodeAnswer(request.command, statusDone);
        return outcome;
    }

    // Runs the board's stream at `wanted` (0: stopped); false when the link was lost.
    bool runStream(uint16_t wanted) { return !linkLost(restartStream(wanted)); }

    int32_t restartStream(uint16_t wanted) {
        if (wanted == streaming_) {
            return PYL_ERR_OK;
        }
        if (streaming_ != 0) {
            if (PylStopAutoTrans(handle_) != 1) {
                const int32_t error = PylGetLastError();
                if (error != PYL_ERR_AUTO_STOPPED) {
                    return error;
                }
            }
            streaming_ = 0;
        }
        if (wanted != 0) {
            if (PylStartAutoTrans(handle_, wanted) != 1) {
                return PylGetLastError();
            }
            streaming_ = wanted;
        }
        return PYL_ERR_OK;
    }

    // A request other than the stream's, through the library.
    Outcome carryOut(const Request& request) const {
        Outcome outcome;
        std::vector<uint8_t> data;
        int32_t result = 0;
        switch (request.command) {
            case readWord: {
                uint16_t word = 0;
                result = PylReadWord(handle_, request.field(0), &word);
                data = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
                break;
            }
            case writeWord:
                result = PylWriteWord(handle_, request.field(0), request.field(2));
                break;
            case readProtect:
                data.resize(PYL71_PROTECT_BLOCK_BYTES);
                result = PylReadProtect(handle_, request.payload[0], data.data());
                break;
            case writeProtect:
                result = PylWriteProtect(handle_, request.payload[0], request.payload.data() + 1);
                break;
            case readData: {
                const uint16_t count = request.field(2);
                if (count % 2 != 0) {
                    outcome.refused = true;  // the library moves whole words only
                    break;
                }
                data.resize(count);
                result = PylReadData(handle_, request.field(0), count / 2u, data.data());
                break;
            }
            case writeData: {
                const uint16_t count = request.field(2);
                if (count % 2 != 0) {
                    outcome.refused = true;
                    break;
                }
                result =
                    PylWriteData(handle_, request.field(0), count / 2u, request.payload.data() + 4);
                break;
            }
            default: outcome.refused = true; break;
        }
        if (result == 1) {
            outcome.answer = encodeAnswer(request.command, statusDone, data);
            return outcome;
        }
        const int32_t error = outcome.refused ? PYL_ERR_ARGUMENT : PylGetLastError();
        if (linkLost(error)) {
            outcome.lost = true;
            return outcome;
        }
        // The board refused it (6), or its arguments break the board's bounds (4:
        // the library does not send it, and the client hears the refusal the
        // board would give).
        outcome.refused = outcome.refused || error == PYL_ERR_ARGUMENT;
        outcome.answer = encodeAnswer(request.command, statusRefused);
        return outcome;
    }

    // The newest snapshot to every subscriber, when it is new (or once per
    // interval when the memory does not change). True when the link was lost.
    bool forwardSnapshot(std::unique_lock<std::mutex>& lock) {
        const auto now = Clock::now();
        if (now - lastPoll_ < snapshotPollPeriod) {
            return false;
        }
        lastPoll_ = now;
        std::array<uint8_t, PYL71_SNAPSHOT_BYTES> snapshot{};
        lock.unlock();
        const bool got = PylReadGM(handle_, snapshot.data()) == 1 &&
                         PylReadMFR(handle_, snapshot.data() + PYL71_GM_BYTES) == 1;
        const int32_t error = got ? PYL_ERR_OK : PylGetLastError();
        lock.lock();
        if (!got) {
            return linkLost(error);
        }
        const auto period = std::chrono::milliseconds(streaming_);
        if (snapshot == lastSnapshot_ && now - lastSent_ < period) {
            return false;
        }
        lastSnapshot_ = snapshot;
        lastSent_ = now;
        const auto frame = encodeFrame(pyl71serve::snapshot, snapshot);
        bool rest = false;  // bytes left for the network thread to send
        for (const uint64_t client : shared_.subscriptions.clients()) {
            const auto found = shared_.outboxes.find(client);
            if (found == shared_.outboxes.end()) {
                continue;
            }
            if (found->second.bytes.size() >= maxOutputBytes) {
                ++shared_.figures.snapshotsDropped;
                continue;
            }
            Outbox& box = found->second;
            const bool queued = !box.bytes.empty();
            box.bytes.append(frame.begin(), frame.end());
            ++shared_.figures.snapshots;
            if (!queued) {
                box.flush();
            }
            rest = rest || !box.bytes.empty();
        }
        if (rest) {
            shared_.wakeNetwork();
        }
        return false;
    }

    // The board went away: its clients are closed (the network thread sees the
    // new session), their requests and subscriptions forgotten.
    void loseBoard(std::unique_lock<std::mutex>& lock) {
        note(name_.who() + " went away: its clients are closed, and it is looked for every " +
             std::to_string(std::chrono::milliseconds(reopenPeriod).count()) + " ms");
        ++shared_.session;
        ++shared_.figures.boardLosses;
        shared_.figures.boardUp = false;
        shared_.figures.streamInterval = 0;
        shared_.queue.clear();
        shared_.subscriptions.clear();
        shared_.streamChanged = false;
        shared_.wakeNetwork();
        lock.unlock();
        PylCloseHandle(handle_);
        lock.lock();
        handle_ = PYL_INVALID_HANDLE;
        streaming_ = 0;
    }

    void closeBoard() {
        if (handle_ == PYL_INVALID_HANDLE) {
            return;
        }
        if (streaming_ != 0) {
            PylStopAutoTrans(handle_);
        }
        PylCloseHandle(handle_);
        handle_ = PYL_INVALID_HANDLE;
    }

    Shared& shared_;
    const BoardName& name_;
    // Only the board thread touches these.
    PylHandle handle_;
    uint16_t streaming_ = 0;  // the interval the board's stream runs at; 0: off
    Clock::time_point lastPoll_{};
    Clock::time_point lastSent_{};
    std::array<uint8_t, PYL71_SNAPSHOT_BYTES> lastSnapshot_{};
    std::thread thread_;
};

// SIGINT, SIGTERM and SIGHUP stop the server; SIGUSR1 asks for a status line.
// They arrive on a descriptor that the network thread polls, and are blocked
// before the board thread starts so that it never takes them.
class Signals {
public:
    Signals() {
        sigset_t set;
        sigemptyset(&set);
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            sigaddset(&set, number);
        }
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        fd_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~Signals() {
        signalfd_siginfo info;
        while (fd_.valid() &&
               ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        fd_.reset();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    // The signals that came: a stop, and whether a status line was asked for.
    std::pair<bool, bool> take() const {
        bool stop = false;
        bool status = false;
        signalfd_siginfo info;
        while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            (info.ssi_signo == SIGUSR1 ? status : stop) = true;
        }
        return {stop, status};
    }

private:
    sigset_t old_{};
    Fd fd_;
};

Fd listenOn(const ServeOptions& options, std::string& where, std::string& error) {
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
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0) {
            error = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        where = peerName(reinterpret_cast<const sockaddr*>(&bound));
        return fd;
    }
    error = "cannot listen on " + options.listenHost + ":" + port + ": " + error;
    return Fd();
}

// One connected client, as the network thread sees it.
struct Client {
    uint64_t id = 0;
    Fd fd;
    std::string peer;
    RequestDecoder decoder;
};

// The network thread: accepts, reads whole requests into the fair queue, and
// sends each client what the board thread left in its outbox.
class Network {
public:
    Network(Shared& shared, const ServeOptions& options, Fd server, const Signals& signals)
        : shared_(shared), options_(options), server_(std::move(server)), signals_(signals) {}

    void run() {
        auto nextStatus = Clock::now() + std::chrono::seconds(options_.statusEveryS);
        uint64_t seenSession = currentSession();
        while (true) {
            std::vector<pollfd> fds = {{server_.get(), POLLIN, 0},
                                       {signals_.fd(), POLLIN, 0},
                                       {shared_.wake.get(), POLLIN, 0}};
            {
                std::lock_guard lock(shared_.mutex);
                for (const auto& client : clients_) {
                    const Outbox& box = shared_.outboxes.at(client.id);
                    short events = 0;
                    if (box.pending < maxPendingRequests && box.bytes.size() < maxOutputBytes) {
                        events |= POLLIN;
                    }
                    if (!box.bytes.empty()) {
                        events |= POLLOUT;
                    }
                    fds.push_back({client.fd.get(), events, 0});
                }
            }
            int timeout = -1;
            if (options_.statusEveryS != 0) {
                timeout = static_cast<int>(std::max<int64_t>(
                    0,
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextStatus - Clock::now())
                        .count()));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                note(std::string("poll failed: ") + std::strerror(errno));
                return;
            }
            if (fds[1].revents != 0) {
                const auto [stop, status] = signals_.take();
                if (status) {
                    printStatus();
                }
                if (stop) {
                    return;
                }
            }
            if (options_.statusEveryS != 0 && Clock::now() >= nextStatus) {
                printStatus();
                nextStatus = Clock::now() + std::chrono::seconds(options_.statusEveryS);
            }
            if (fds[2].revents != 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(shared_.wake.get(), &count, sizeof count);
            }
            // The board went away (or came back): the clients of its earlier
            // session hang up at once.
            if (const uint64_t session = currentSession(); session != seenSession) {
                seenSession = session;
                while (!clients_.empty()) {
                    drop(clients_.size() - 1, "the board went away");
                }
                continue;
            }
            for (size_t i = clients_.size(); i-- > 0;) {
                const short revents = fds[3 + i].revents;
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive(i)) {
                    continue;
                }
                if ((revents & POLLOUT) != 0) {
                    send(i);
                }
            }
            if (fds[0].revents != 0) {
                accept();
            }
        }
    }

    ~Network() {
        while (!clients_.empty()) {
            drop(clients_.size() - 1, "");
        }
    }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

private:
    uint64_t currentSession() {
        std::lock_guard lock(shared_.mutex);
        return shared_.session;
    }

    void printStatus() {
        ServeFigures figures;
        {
            std::lock_guard lock(shared_.mutex);
            figures = shared_.figures;
            figures.clients = clients_.size();
        }
        std::fputs(statusLine(figures, options_.json).c_str(), stderr);
    }

    void accept() {
        while (true) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            Fd fd(::accept4(server_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.valid()) {
                return;  // none waits (or it went before it was taken)
            }
            const auto* address = reinterpret_cast<const sockaddr*>(&peer);
            const std::string name = peerName(address);
            std::lock_guard lock(shared_.mutex);
            std::string refusal;
            if (!options_.allow.admits(address)) {
                refusal = "not on the allow-list";
            } else if (clients_.size() >= options_.maxClients) {
                refusal =
                    "already " + std::to_string(options_.maxClients) + " clients (--max-clients)";
            } else if (!shared_.figures.boardUp) {
                refusal = "the board is away";
            }
            if (!refusal.empty()) {
                ++shared_.figures.clientsRefused;
                note("refused " + name + ": " + refusal);
                continue;  // closed at once
            }
            const int one = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &clientSendBuffer,
                         sizeof clientSendBuffer);
            const uint64_t id = ++lastId_;
            shared_.outboxes[id].session = shared_.session;
            shared_.outboxes[id].fd = fd.get();
            ++shared_.figures.clientsServed;
            clients_.push_back(Client{id, std::move(fd), name, {}});
            note("client " + name + " connected (" + std::to_string(clients_.size()) + " now)");
        }
    }

    // False when the client left (and was dropped).
    bool receive(size_t index) {
        Client& client = clients_[index];
        std::array<uint8_t, 4096> buffer{};
        const ssize_t n = ::recv(client.fd.get(), buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(index, "left");
            return false;
        }
        if (n < 0) {
            return true;
        }
        std::vector<Request> requests;
        const uint64_t droppedBefore = client.decoder.dropped();
        client.decoder.feed({buffer.data(), static_cast<size_t>(n)}, requests);
        const uint64_t garbage = client.decoder.dropped() - droppedBefore;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.figures.garbageBytes += garbage;
            shared_.outboxes.at(client.id).pending += requests.size();
            for (auto& request : requests) {
                shared_.queue.push(client.id, std::move(request));
            }
        }
        if (garbage != 0) {
            note("dropped " + std::to_string(garbage) + " bytes from " + client.peer +
                 " that are no request");
        }
        if (!requests.empty()) {
            shared_.work.notify_one();
        }
        return true;
    }

    void send(size_t index) {
        std::lock_guard lock(shared_.mutex);
        shared_.outboxes.at(clients_[index].id).flush();
    }

    // The client's waiting requests and subscription go with it; an answer the
    // board still owes it is dropped when it comes.
    void drop(size_t index, const std::string& why) {
        const Client& client = clients_[index];
        {
            std::lock_guard lock(shared_.mutex);
            shared_.queue.remove(client.id);
            shared_.outboxes.erase(client.id);
            if (shared_.subscriptions.subscribed(client.id)) {
                shared_.subscriptions.unsubscribe(client.id);
                shared_.streamChanged = true;
            }
        }
        shared_.work.notify_one();
        if (!why.empty()) {
            note("client " + client.peer + " " + why + " (" + std::to_string(clients_.size() - 1) +
                 " now)");
        }
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    Shared& shared_;
    const ServeOptions& options_;
    Fd server_;
    const Signals& signals_;
    std::vector<Client> clients_;
    uint64_t lastId_ = 0;
};

}  // namespace

int runServe(std::span<const std::string> args, pyl71cli::Report& report,
             const OpenFailure& openFailed) {
    ServeParse parse = parseServeArgs(args);
    if (!parse.options) {
        return report.usageError(parse.error + " (see pyl71 serve --help)");
    }
    const ServeOptions& options = *parse.options;
    if (options.help) {
        report.print(serveUsage());
        return pyl71cli::exitOk;
    }
    const BoardName name{options};
    if ((options.serial || options.usbPath) && !name.indexNow()) {
        return report.error("serve: there is no " + name.who().substr(4) +
                            " (pyl71 list shows the boards)");
    }
    // Blocked before the library starts the board's receive thread, so that
    // every thread of the server leaves them to the network thread.
    Signals signals;
    if (!signals.valid()) {
        return report.error(std::string("serve: cannot watch for signals: ") +
                            std::strerror(errno));
    }
    const PylHandle handle = name.open();
    if (handle == PYL_INVALID_HANDLE) {
        return openFailed(name.indexNow().value_or(-1), name.who(), options.port.value_or(""));
    }
    std::string where;
    std::string error;
    Fd server = listenOn(options, where, error);
    if (!server.valid()) {
        PylCloseHandle(handle);
        return report.error("serve: " + error);
    }
    Shared shared;
    shared.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared.wake.valid()) {
        PylCloseHandle(handle);
        return report.error(std::string("serve: cannot make an event: ") + std::strerror(errno));
    }
    shared.figures.boardUp = true;
    shared.session = 1;
    report.note("pyl71: serving " + name.who() + " at socket://" + where + " (library version 0x" +
                [] {
                    char text[8];
                    std::snprintf(text, sizeof text, "%04X",
                                  static_cast<unsigned>(PylGetVersion()));
                    return std::string(text);
                }() +
                "); SIGTERM stops\n");
    {
        BoardWorker board(shared, name, handle);
        Network network(shared, options, std::move(server), signals);
        network.run();
        // The clients are closed first, then the board's stream is stopped and
        // the port released.
    }
    report.note("pyl71: serve: stopped; the board is released\n");
    return pyl71cli::exitOk;
}

}  // namespace pyl71serve
