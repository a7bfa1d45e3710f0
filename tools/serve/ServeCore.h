// pyl71 serve without sockets or a board: its command line, the request frames
// a client sends, the answer frames it gets, the fair order in which the
// clients' requests go to the board, the snapshot subscriptions, the
// allow-list and the status line. Plain classes, tested directly.
#ifndef PYL71_TOOLS_SERVE_CORE_H
#define PYL71_TOOLS_SERVE_CORE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace pyl71serve {

// The board's frame: 0x02, command, payload length (high byte first), payload, 0x03.
inline constexpr uint8_t frameStart = 0x02;
inline constexpr uint8_t frameEnd = 0x03;

// The request commands a client may send.
enum Command : uint8_t {
    readWord = 0x01,
    writeWord = 0x11,
    readProtect = 0x02,
    writeProtect = 0x12,
    readData = 0x21,
    writeData = 0x22,
    startStream = 0xB0,
    stopStream = 0xC0,
    snapshot = 0xA0,  // board to host only
};

// Status byte of an answer: carried out, or refused (then the answer has no data).
inline constexpr uint8_t statusDone = 1;
inline constexpr uint8_t statusRefused = 0;

struct Request {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    // The 16-bit field at `offset` of the payload (high byte first).
    uint16_t field(size_t offset) const {
        return static_cast<uint16_t>(payload[offset] << 8 | payload[offset + 1]);
    }
};

// One frame on the wire.
std::vector<uint8_t> encodeFrame(uint8_t command, std::span<const uint8_t> payload);
// An answer: the status byte, then the data (none for a refusal).
std::vector<uint8_t> encodeAnswer(uint8_t command, uint8_t status,
                                  std::span<const uint8_t> data = {});

// Cuts one client's bytes into whole request frames. A start byte begins a
// frame only when its header fits a request command (the length that command
// always has); a header of any other command with a length that a request
// could have is skipped whole when its end byte is right, so a frame of an
// unknown command never reaches the board, not even a request hidden in its
// payload. Everything else (garbage, a wrong end byte) is skipped byte by byte
// until a frame fits again, and counted.
class RequestDecoder {
public:
    // Appends bytes and moves every complete request to `out`.
    void feed(std::span<const uint8_t> bytes, std::vector<Request>& out);
    // Bytes dropped so far: garbage, frames of unknown commands, bad frames.
    uint64_t dropped() const { return dropped_; }
    // The bytes held for a frame not yet whole.
    size_t held() const { return buffer_.size(); }

    static bool isRequest(uint8_t command);
    // Whether a request of `command` may carry `length` payload bytes.
    static bool requestFits(uint8_t command, size_t length);

private:
    void skip(size_t count);
    std::vector<uint8_t> buffer_;
    uint64_t dropped_ = 0;
};

// The order in which the clients' requests go to the board: one request of each
// client with requests waiting in turn, so that a client with a long stream of
// requests cannot starve another.
class FairQueue {
public:
    void push(uint64_t client, Request request);
    // The next request in turn, or nullopt when none waits.
    std::optional<std::pair<uint64_t, Request>> pop();
    // Drops the client's waiting requests; returns how many.
    size_t remove(uint64_t client);
    size_t waiting(uint64_t client) const;
    bool empty() const { return queues_.empty(); }
    void clear() { queues_.clear(); }

private:
    std::map<uint64_t, std::deque<Request>> queues_;  // only clients with requests
    uint64_t last_ = 0;                               // the client served last
    bool served_ = false;
};

// Who takes the snapshot stream and at which interval: the board's stream runs
// at the shortest interval asked while anyone subscribes.
class Subscriptions {
public:
    void subscribe(uint64_t client, uint16_t interval) { intervals_[client] = interval; }
    void unsubscribe(uint64_t client) { intervals_.erase(client); }
    bool subscribed(uint64_t client) const { return intervals_.count(client) != 0; }
    // The interval the board's stream should run at; 0 for none.
    uint16_t wanted() const;
    std::vector<uint64_t> clients() const;
    void clear() { intervals_.clear(); }

private:
    std::map<uint64_t, uint16_t> intervals_;
};

// --allow ADDR[/BITS]: IPv4 or IPv6 networks.
class AllowList {
public:
    // False with `error` for a value that is no address or prefix.
    bool add(std::string_view text, std::string& error);
    bool empty() const { return networks_.empty(); }
    // True when the list is empty or the peer lies in one of its networks. An
    // IPv4 peer that reaches an IPv6 socket (::ffff:a.b.c.d) is taken as IPv4.
    bool admits(const sockaddr* peer) const;

private:
    struct Network {
        bool v6 = false;
        uint8_t bytes[16] = {};
        unsigned bits = 0;
    };
    static bool matches(const Network& network, bool v6, const uint8_t* bytes);
    std::vector<Network> networks_;
};

// A peer's address as "HOST:PORT" ("[HOST]:PORT" for IPv6).
std::string peerName(const sockaddr* peer);

inline constexpr uint16_t defaultPort = 7171;
inline constexpr uint32_t defaultMaxClients = 32;
inline constexpr uint32_t maxMaxClients = 1000;

struct ServeOptions {
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = defaultPort;
    // The board: by index, port name, serial number or USB path (board 0 when none).
    std::optional<int32_t> board;
    std::optional<std::string> port;
    std::optional<std::string> serial;
    std::optional<std::string> usbPath;
    AllowList allow;
    uint32_t maxClients = defaultMaxClients;
    std::optional<int32_t> timeoutMs;  // the library's response time-out
    uint32_t statusEveryS = 0;         // 0: a status line only on SIGUSR1
    bool json = false;                 // the status line as JSON
    bool help = false;
};

struct ServeParse {
    std::optional<ServeOptions> options;
    std::string error;
};

// `args` are the arguments after "serve".
ServeParse parseServeArgs(std::span<const std::string> args);

std::string serveUsage();

// What the server has done since it started.
struct ServeFigures {
    bool boardUp = false;
    uint64_t clients = 0;           // connected now
    uint64_t clientsServed = 0;     // accepted since the start
    uint64_t clientsRefused = 0;    // not on the allow-list, or over --max-clients
    uint64_t requests = 0;          // sent to the board
    uint64_t refusedRequests = 0;   // answered with a refusal without the board
    uint64_t answersDropped = 0;    // answers for clients that had left
    uint64_t snapshots = 0;         // sent to clients
    uint64_t snapshotsDropped = 0;  // not sent to a slow client
    uint64_t garbageBytes = 0;      // dropped from the clients' streams
    uint64_t boardLosses = 0;
    uint16_t streamInterval = 0;  // 0: the board's stream is off
};

// One status line: "pyl71 serve: clients 2, requests 10, ..." or a JSON object.
std::string statusLine(const ServeFigures& figures, bool json);

}  // namespace pyl71serve

#endif
