#include "Server.h"

#include "Boards.h"
#include "Listening.h"
#include "ServeCore.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyl71serve {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using pyl71cli::Fd;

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
    int fd = -1;           // the client's connection (its Client closes it)

    // The client has closed its side (read to its end or not): what is still
    // owed to it is dropped.
    bool departed() const {
        pollfd look{fd, POLLRDHUP, 0};
        return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // Sends what it can now, without waiting; the loop sends the rest
    // when the connection takes more.
    void flush() {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.erase(0, static_cast<size_t>(n));
        }
    }
};

// What the network side and the board side of the server share. One thread
// runs both, in turn: between two requests to the board it takes what the
// clients sent, so that the board is never left idle while a request waits and
// an answer goes out as soon as the board gave it.
struct Shared {
    FairQueue queue;
    Subscriptions subscriptions;
    std::map<uint64_t, Outbox> outboxes;  // the connected clients
    ServeFigures figures;
    uint64_t session = 0;  // counts the board's opens: clients of an earlier one are closed
    bool streamChanged = false;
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

// The board's side: takes the clients' requests in turn, carries each out with
// the library (its time-outs, recovery and bookkeeping of owed answers apply),
// answers the client that asked, runs the snapshot stream for the subscribers,
// and opens the board again after it went away.
class BoardWorker {
public:
    BoardWorker(Shared& shared, const BoardName& name, PylHandle handle)
        : shared_(shared), name_(name), handle_(handle) {}
    // The board's stream is stopped and its port released.
    ~BoardWorker() { closeBoard(); }
    BoardWorker(const BoardWorker&) = delete;
    BoardWorker& operator=(const BoardWorker&) = delete;

    // When the board wants the next step, work or not: the next look for a
    // snapshot while the stream runs, for a lost link, or for a board that went away.
    Clock::time_point nextStep() const {
        if (handle_ == PYL_INVALID_HANDLE) {
            return nextOpen_;
        }
        if (!shared_.queue.empty() || shared_.streamChanged) {
            return Clock::now();
        }
        return streaming_ != 0 ? lastPoll_ + snapshotPollPeriod : lastLook_ + linkCheckPeriod;
    }

    // One step: the board opened again when it is due, or the stream set to what
    // the subscribers want, one request carried out, the newest snapshot passed
    // on, the link looked at.
    void step() {
        shared_.figures.streamInterval = streaming_;
        if (handle_ == PYL_INVALID_HANDLE) {
            if (Clock::now() >= nextOpen_) {
                reopen();
            }
            return;
        }
        bool lost = false;
        if (shared_.streamChanged) {
            shared_.streamChanged = false;
            lost = !runStream(shared_.subscriptions.wanted());
        }
        if (!lost) {
            if (auto next = shared_.queue.pop()) {
                lost = serve(next->first, next->second);
            }
        }
        if (!lost && streaming_ != 0) {
            lost = forwardSnapshot();
        }
        if (!lost && Clock::now() - lastLook_ >= linkCheckPeriod) {
            lastLook_ = Clock::now();
            lost = PylLinkEvent(handle_, nullptr, 0) > PYL_LINK_NONE;
        }
        if (lost) {
            loseBoard();
        }
    }

private:
    struct Outcome {
        bool lost = false;     // the link failed: no answer, the board is opened again
        bool refused = false;  // refused here, without the board
        std::vector<uint8_t> answer;
    };

    void reopen() {
        nextOpen_ = Clock::now() + reopenPeriod;
        const PylHandle handle = name_.open();
        if (handle != PYL_INVALID_HANDLE) {
            handle_ = handle;
            ++shared_.session;
            shared_.figures.boardUp = true;
            note(name_.who() + " is back: serving it again");
            lastLook_ = Clock::now();
        }
    }

    // One client's request, answered to it alone (the answer of a client that
    // left is dropped). True when the link was lost.
    bool serve(uint64_t client, const Request& request) {
        Outcome outcome;
        if (request.command == startStream || request.command == stopStream) {
            outcome = subscription(client, request);
        } else {
            ++shared_.figures.requests;
            outcome = carryOut(request);
        }
        if (outcome.lost) {
            return true;
        }
        if (outcome.refused) {
            ++shared_.figures.refusedRequests;
        }
        const auto found = shared_.outboxes.find(client);
        if (found == shared_.outboxes.end() || found->second.departed()) {
            // It left while the board was busy with its request.
            ++shared_.figures.answersDropped;
            return false;
        }
        Outbox& box = found->second;
        --box.pending;
        const bool queued = !box.bytes.empty();
        box.bytes.append(outcome.answer.begin(), outcome.answer.end());
        if (!queued) {
            box.flush();  // at once; what the connection does not take goes out later
        }
        return false;
    }

    // A start or stop of the stream is the client's subscription; the board's
    // stream follows the shortest interval of the subscribers.
    Outcome subscription(uint64_t client, const Request& request) {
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
        const int32_t error = restartStream(wanted);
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
    bool forwardSnapshot() {
        const auto now = Clock::now();
        if (now - lastPoll_ < snapshotPollPeriod) {
            return false;
        }
        lastPoll_ = now;
        std::array<uint8_t, PYL71_SNAPSHOT_BYTES> snapshot{};
        const bool got = PylReadGM(handle_, snapshot.data()) == 1 &&
                         PylReadMFR(handle_, snapshot.data() + PYL71_GM_BYTES) == 1;
        const int32_t error = got ? PYL_ERR_OK : PylGetLastError();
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
        }
        return false;
    }

    // The board went away: its clients are closed (the loop sees the
    // new session), their requests and subscriptions forgotten.
    void loseBoard() {
        note(name_.who() + " went away: its clients are closed, and it is looked for every " +
             std::to_string(std::chrono::milliseconds(reopenPeriod).count()) + " ms");
        ++shared_.session;
        ++shared_.figures.boardLosses;
        shared_.figures.boardUp = false;
        shared_.figures.streamInterval = 0;
        shared_.queue.clear();
        shared_.subscriptions.clear();
        shared_.streamChanged = false;
        PylCloseHandle(handle_);
        handle_ = PYL_INVALID_HANDLE;
        streaming_ = 0;
        nextOpen_ = Clock::now() + reopenPeriod;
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
    // The board's own state.
    PylHandle handle_;
    uint16_t streaming_ = 0;  // the interval the board's stream runs at; 0: off
    Clock::time_point lastPoll_{};
    Clock::time_point lastSent_{};
    Clock::time_point lastLook_ = Clock::now();  // the link's last look
    Clock::time_point nextOpen_{};
    std::array<uint8_t, PYL71_SNAPSHOT_BYTES> lastSnapshot_{};
};

// One connected client.
struct Client {
    uint64_t id = 0;
    Fd fd;
    std::string peer;
    RequestDecoder decoder;
};

// The server's loop: accepts, reads whole requests into the fair queue, lets
// the board take its next step, and sends each client what the connection did
// not take at once.
class Network {
public:
    Network(Shared& shared, const ServeOptions& options, Fd server,
            const pyl71cli::SignalDescriptor& signals, BoardWorker& board)
        : shared_(shared),
          options_(options),
          server_(std::move(server)),
          signals_(signals),
          board_(board) {}

    void run() {
        auto nextStatus = Clock::now() + std::chrono::seconds(options_.statusEveryS);
        uint64_t seenSession = shared_.session;
        while (true) {
            std::vector<pollfd> fds = {{server_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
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
            // No longer than until the board's next step or the next status line.
            auto until = board_.nextStep();
            if (options_.statusEveryS != 0) {
                until = std::min(until, nextStatus);
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            const int timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                note(std::string("poll failed: ") + std::strerror(errno));
                return;
            }
            if (fds[1].revents != 0) {
                bool stop = false;
                bool status = false;
                for (const int number : signals_.take()) (number == SIGUSR1 ? status : stop) = true;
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
            for (size_t i = clients_.size(); i-- > 0;) {
                const short revents = fds[2 + i].revents;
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
            board_.step();
            // The board went away (or came back): the clients of its earlier
            // session hang up at once.
            if (shared_.session != seenSession) {
                seenSession = shared_.session;
                while (!clients_.empty()) {
                    drop(clients_.size() - 1, "the board went away");
                }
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
    void printStatus() {
        ServeFigures figures = shared_.figures;
        figures.clients = clients_.size();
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
        }
        return true;
    }

    void send(size_t index) { shared_.outboxes.at(clients_[index].id).flush(); }

    // The client's waiting requests and subscription go with it; an answer the
    // board still owes it is dropped when it comes.
    void drop(size_t index, const std::string& why) {
        const Client& client = clients_[index];
        {
            shared_.queue.remove(client.id);
            shared_.outboxes.erase(client.id);
            if (shared_.subscriptions.subscribed(client.id)) {
                shared_.subscriptions.unsubscribe(client.id);
                shared_.streamChanged = true;
            }
        }
        if (!why.empty()) {
            note("client " + client.peer + " " + why + " (" + std::to_string(clients_.size() - 1) +
                 " now)");
        }
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    Shared& shared_;
    const ServeOptions& options_;
    Fd server_;
    const pyl71cli::SignalDescriptor& signals_;
    BoardWorker& board_;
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
    // every thread of the server leaves them to the loop.
    // SIGINT, SIGTERM and SIGHUP stop the server; SIGUSR1 asks for a status line.
    // Blocked before the library starts its receive threads, so that those never
    // take them.
    const pyl71cli::SignalDescriptor signals({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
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
    Fd server = pyl71cli::listenOn(options.listenHost, options.listenPort, 64, where, error);
    if (!server.valid()) {
        PylCloseHandle(handle);
        return report.error("serve: " + error);
    }
    Shared shared;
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
        Network network(shared, options, std::move(server), signals, board);
        network.run();
        // The clients are closed first, then the board's stream is stopped and
        // the port released.
    }
    report.note("pyl71: serve: stopped; the board is released\n");
    return pyl71cli::exitOk;
}

}  // namespace pyl71serve
