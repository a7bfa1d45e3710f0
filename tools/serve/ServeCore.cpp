/*
 * Holds the parts of the serve command that need no board and no socket loop. These are the board
 * protocol's frame format, a decoder that cuts client bytes into requests, a round-robin queue
 * that takes requests from clients in turn, a subscription table that yields the stream interval,
 * and an allow-list of peer networks. It also holds the command's argument parsing, usage text and
 * status line. A frame is a start byte, a command byte, a 16-bit big-endian payload length, the
 * payload and an end byte: encodeFrame writes it, RequestDecoder::feed reads it back, and
 * FairQueue orders what feed yields across clients.
 */
#include "ServeCore.h"

#include "CommandLine.h"
#include "CommandTable.h"
#include "Json.h"
#include "Options.h"

#include <pyl71chip.h>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pyl71serve {

using pyl71cli::findCommand;
using pyl71cli::Opt;

// Five bytes of framing around the payload. Example: command C with payload {7, 8} gives
// frameStart, C, 0x00, 0x02, 7, 8, frameEnd.
std::vector<uint8_t> encodeFrame(uint8_t command, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 5);
    frame.push_back(frameStart);
    frame.push_back(command);
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(frameEnd);
    return frame;
}

// An answer's payload is the status byte followed by the data, so its length field is one more
// than data.size().
std::vector<uint8_t> encodeAnswer(uint8_t command, uint8_t status, std::span<const uint8_t> data) {
    std::vector<uint8_t> payload;
    payload.reserve(data.size() + 1);
    payload.push_back(status);
    payload.insert(payload.end(), data.begin(), data.end());
    return encodeFrame(command, payload);
}

namespace {

// The longest payload of any request (a write data block of the whole chip).
constexpr size_t maxRequestPayload = 4 + PYL71_CHIP_BYTES;

}  // namespace

// The commands a client may send. feed uses this to tell a real request with a bad length from
// bytes that only look like a frame.
bool RequestDecoder::isRequest(uint8_t command) {
    switch (command) {
        case readWord:
        case writeWord:
        case readProtect:
        case writeProtect:
        case readData:
        case writeData:
        case startStream:
        case stopStream: return true;
        default: return false;
    }
}

// The exact payload length of each request. writeData alone varies, from 5 bytes (four leading
// bytes and one data byte) up to the whole chip plus four.
bool RequestDecoder::requestFits(uint8_t command, size_t length) {
    switch (command) {
        case readWord: return length == 2;
        case writeWord: return length == 4;
        case readProtect: return length == 1;
        case writeProtect: return length == 1 + PYL71_PROTECT_BLOCK_BYTES;
        case readData: return length == 4;
        case writeData: return length >= 5 && length <= maxRequestPayload;
        case startStream: return length == 2;
        case stopStream: return length == 0;
        default: return false;
    }
}

// Removes count bytes from the front and adds them to dropped_, so garbage and discarded frames
// both show up there.
void RequestDecoder::skip(size_t count) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
}

// Appends the bytes, then loops: drop everything before the next frameStart, wait for the 4-byte
// header, judge the command and length, wait for the whole frame, check the end byte, then emit
// the request or discard the frame. An incomplete frame stays in buffer_ for the next call, so a
// request split across reads is still found.
void RequestDecoder::feed(std::span<const uint8_t> bytes, std::vector<Request>& out) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    while (!buffer_.empty()) {
        const auto start = std::find(buffer_.begin(), buffer_.end(), frameStart);
        skip(static_cast<size_t>(start - buffer_.begin()));
        if (buffer_.size() < 4) {
            return;  // the header is not whole yet
        }
        const uint8_t command = buffer_[1];
        // Big-endian: length bytes 0x01 0x04 give 260.
        const size_t length = static_cast<size_t>(buffer_[2] << 8 | buffer_[3]);
        const bool known = requestFits(command, length);
        // This is judged before waiting for the payload. readWord with length 9, or any command
        // whose length exceeds maxRequestPayload, drops only the start byte, and the search
        // resumes one byte further on.
        if (!known && (isRequest(command) || length > maxRequestPayload)) {
            skip(1);  // a known command with a length it never has, or no frame at all
            continue;
        }
        // length + 5 counts the start byte, command, two length bytes, payload and end byte.
        if (buffer_.size() < length + 5) {
            return;  // the frame is not whole yet
        }
        // A wrong end byte means this start byte did not begin a frame. Dropping only that byte
        // lets a real frame that starts inside the rejected span still be found.
        if (buffer_[length + 4] != frameEnd) {
            skip(1);
            continue;
        }
        if (!known) {
            // An unknown command with a plausible length and a proper end byte is a whole frame,
            // so all of it is skipped at once.
            skip(length + 5);  // a frame of a command no request has
            continue;
        }
        Request request{command, {buffer_.begin() + 4, buffer_.begin() + 4 + length}};
        // Example: a writeData payload of 20 bytes carries 16 data bytes, so field(2) must read
        // 16; otherwise the whole frame is dropped.
        if (command == writeData && request.field(2) != length - 4) {
            skip(length + 5);  // its byte count does not match the bytes it carries
            continue;
        }
        // The request already holds its own copy of the payload, so the frame can now leave the
        // buffer.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length + 5));
        out.push_back(std::move(request));
    }
}

// A client's queue is created by its first request, and the requests of one client keep their
// order.
void FairQueue::push(uint64_t client, Request request) {
    queues_[client].push_back(std::move(request));
}

// Round-robin over the clients with waiting requests, one request per turn. Example: with clients
// 2, 5 and 9 waiting and 5 served last, the order is 9, then 2 (wrapping past the end), then 5.
// last_ may name a client whose queue has since emptied or been removed; upper_bound still finds
// the next id above it.
std::optional<std::pair<uint64_t, Request>> FairQueue::pop() {
    if (queues_.empty()) {
        return std::nullopt;
    }
    // The first client after the one served last, in the order of their ids.
    auto next = served_ ? queues_.upper_bound(last_) : queues_.begin();
    if (next == queues_.end()) {
        next = queues_.begin();
    }
    std::pair<uint64_t, Request> taken{next->first, std::move(next->second.front())};
    next->second.pop_front();
    // An emptied queue is erased, so queues_ holds only clients with waiting requests, and the
    // empty check above means nothing is waiting.
    if (next->second.empty()) {
        queues_.erase(next);
    }
    last_ = taken.first;
    served_ = true;
    return taken;
}

// Drops all of a client's waiting requests and returns how many there were, 0 for a client with
// none.
size_t FairQueue::remove(uint64_t client) {
    const auto found = queues_.find(client);
    if (found == queues_.end()) {
        return 0;
    }
    const size_t count = found->second.size();
    queues_.erase(found);
    return count;
}

size_t FairQueue::waiting(uint64_t client) const {
    const auto found = queues_.find(client);
    return found == queues_.end() ? 0 : found->second.size();
}

// The shortest interval among subscribers, or 0 when there are none; intervals 100 and 250 give
// 100.
uint16_t Subscriptions::wanted() const {
    uint16_t shortest = 0;
    for (const auto& [client, interval] : intervals_) {
        shortest = shortest == 0 ? interval : std::min(shortest, interval);
    }
    return shortest;
}

std::vector<uint64_t> Subscriptions::clients() const {
    std::vector<uint64_t> ids;
    for (const auto& entry : intervals_) {
        ids.push_back(entry.first);
    }
    return ids;
}

bool AllowList::add(std::string_view text, std::string& error) {
    const auto slash = text.find('/');
    std::string address(text.substr(0, slash));
    // Brackets come off only when something lies between them, so "[]" stays as it is and fails
    // below.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    Network network;
    if (::inet_pton(AF_INET, address.c_str(), network.bytes) == 1) {
        network.bits = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), network.bytes) == 1) {
        network.v6 = true;
        network.bits = 128;
    } else {
        error = "--allow takes an IPv4 or IPv6 address with an optional /BITS, not \"" +
                std::string(text) + "\"";
        return false;
    }
    if (slash != std::string_view::npos) {
        const auto bits = pyl71cli::parseNumber(text.substr(slash + 1), network.bits);
        if (!bits || text.substr(slash + 1).starts_with("0x")) {
            error = "--allow: the prefix length of " + address + " must be from 0 to " +
                    std::to_string(network.bits) + ", not \"" +
                    std::string(text.substr(slash + 1)) + "\"";
            return false;
        }
        network.bits = *bits;
    }
    networks_.push_back(network);
    return true;
}

// Compares the whole prefix bytes, then the leading bits of the next byte. Example: /20 compares 2
// bytes, then the top 4 bits under mask 0xF0; /0 compares nothing and matches every address of its
// family.
bool AllowList::matches(const Network& network, bool v6, const uint8_t* bytes) {
    if (network.v6 != v6) {
        return false;
    }
    const unsigned whole = network.bits / 8;
    if (std::memcmp(network.bytes, bytes, whole) != 0) {
        return false;
    }
    const unsigned rest = network.bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (network.bytes[whole] & mask) == (bytes[whole] & mask);
}

// An empty list admits everyone, as the default of --allow says. An IPv4-mapped IPv6 peer
// (::ffff:a.b.c.d) is checked as IPv4 by its last four bytes, so IPv4 networks still apply on a
// dual-stack socket. Families other than IPv4 and IPv6 are refused.
bool AllowList::admits(const sockaddr* peer) const {
    if (networks_.empty()) {
        return true;
    }
    bool v6 = false;
    const uint8_t* bytes = nullptr;
    if (peer->sa_family == AF_INET) {
        bytes = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr.s_addr);
    } else if (peer->sa_family == AF_INET6) {
        const auto* address = &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        bytes = address->s6_addr;
        v6 = !IN6_IS_ADDR_V4MAPPED(address);
        if (!v6) {
            bytes += 12;
        }
    } else {
        return false;
    }
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const Network& network) { return matches(network, v6, bytes); });
}

// Gives host:port for IPv4 and [host]:port for IPv6, with the port turned from network byte order;
// any other family gives "?".
std::string peerName(const sockaddr* peer) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (peer->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (peer->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return host;
}

// parse.options is set only at the very end, so every early return leaves it empty with error set.
// Each option must be one that the command table lists for serve. Options that choose the board go
// to takeBoardOption, which gathers them in choice; the rest are handled in the switch.
ServeParse parseServeArgs(std::span<const std::string> args) {
    ServeParse parse;
    ServeOptions options;
    std::string& error = parse.error;
    pyl71cli::ScannedArgs scanned;
    if (!pyl71cli::scanOptions(args, scanned, error)) {
        return parse;
    }
    if (!scanned.operands.empty()) {
        error = "serve takes no operand \"" + scanned.operands.front() + "\"";
        return parse;
    }
    const auto takes = pyl71cli::optionsOf(*findCommand({"serve"}));
    pyl71cli::BoardChoice choice;
    for (const auto& given : scanned.options) {
        const std::string text = given.value.value_or("");
        // An option that exists but is not listed for serve gets the same message as the default
        // case below.
        if (std::find(takes.begin(), takes.end(), given.id) == takes.end()) {
            error = pyl71cli::notApplicable(given.spelled, "serve");
            return parse;
        }
        bool taken = false;
        if (!pyl71cli::takeBoardOption(given, choice, taken, error)) {
            return parse;
        }
        if (taken) {
            continue;
        }
        switch (given.id) {
            case Opt::help: options.help = true; break;
            case Opt::json: options.json = true; break;
            case Opt::listen: {
                const auto address = pyl71cli::listenAddress(text, defaultPort, error);
                if (!address) {
                    return parse;
                }
                options.listenHost = address->first;
                options.listenPort = address->second;
                break;
            }
            case Opt::allow:
                if (!options.allow.add(text, error)) {
                    return parse;
                }
                break;
            case Opt::maxClients: {
                const auto count =
                    pyl71cli::numberIn("--max-clients", text, 1, maxMaxClients, error);
                if (!count) {
                    return parse;
                }
                options.maxClients = *count;
                break;
            }
            case Opt::status: {
                // From 1 second to 86400, one day.
                const auto seconds = pyl71cli::numberIn("--status", text, 1, 86400, error);
                if (!seconds) {
                    return parse;
                }
                options.statusEveryS = *seconds;
                break;
            }
            case Opt::timeout:
                // An empty result from timeoutValue means it refused the value and set error.
                options.timeoutMs = pyl71cli::timeoutValue(given, error);
                if (!options.timeoutMs) {
                    return parse;
                }
                break;
            default: error = pyl71cli::notApplicable(given.spelled, "serve"); return parse;
        }
    }
    // With no board named, the defaults that ServeOptions holds stay in place.
    if (choice.named() > 1) {
        error = "serve holds one board: name it once with --board, --port, --serial or --usb-path";
        return parse;
    }
    if (!choice.boards.empty()) {
        options.board = choice.boards.front();
    }
    if (!choice.ports.empty()) {
        options.port = choice.ports.front();
    }
    options.serial = choice.serial;
    options.usbPath = choice.usbPath;
    parse.options = std::move(options);
    return parse;
}

// The default port and the client limits are spliced in from the same constants the parser uses.
std::string serveUsage() {
    return "Usage: pyl71 serve [--listen HOST:PORT] [--board N | --port NAME | --serial SERIAL |\n"
           "                   --usb-path PATH] [--allow ADDR[/BITS]]... [--max-clients N]\n"
           "                   [--timeout MS] [--status S] [--json]\n"
           "\n"
           "Holds one board and serves it to any number of programs at once. Each\n"
           "connection speaks the board's own frame protocol: give the programs the URL\n"
           "socket://HOST:PORT that the server prints on standard error when it starts.\n"
           "Requests go to the board one at a time, in turn between the clients; each\n"
           "answer goes to the client that asked. A client's start of the snapshot stream\n"
           "is its own subscription. SIGTERM stops the server; SIGUSR1 prints a status\n"
           "line on standard error.\n"
           "\n"
           "  --listen HOST:PORT   where to listen (default 127.0.0.1:" +
           std::to_string(defaultPort) +
           "; port 0: any free one)\n"
           "  --board N, -b N      the board by its index (default 0)\n"
           "  --port NAME          the board on the tty NAME, or at socket://HOST:PORT or\n"
           "                       rfc2217://HOST:PORT\n"
           "  --serial SERIAL      the board with this USB serial number (pyl71 list)\n"
           "  --usb-path PATH      the board at this USB path, e.g. 1-3 (pyl71 list)\n"
           "  --allow ADDR[/BITS]  admit only peers in these networks (repeatable;\n"
           "                       default: every peer that reaches the address)\n"
           "  --max-clients N      clients at once, 1 to " +
           std::to_string(maxMaxClients) + " (default " + std::to_string(defaultMaxClients) +
           ")\n"
           "  --timeout MS         the library's response time-out for the board\n"
           "  --status S           a status line on standard error every S seconds\n"
           "  --json               status lines as JSON objects\n"
           "  --help, -h           this text\n"
           "\n"
           "A board that goes away (unplugged, its connection lost, a time-out) hangs up\n"
           "its clients at once and is opened again when it returns.\n";
}

// The same figures either as one JSON object with snake_case keys or as one text line ending in a
// newline; stream_interval appears only in the JSON form.
std::string statusLine(const ServeFigures& f, bool json) {
    if (json) {
        return pyl71cli::Json()
            .beginObject()
            .field("board_up", f.boardUp)
            .field("clients", f.clients)
            .field("clients_served", f.clientsServed)
            .field("clients_refused", f.clientsRefused)
            .field("requests", f.requests)
            .field("refused_requests", f.refusedRequests)
            .field("answers_dropped", f.answersDropped)
            .field("snapshots", f.snapshots)
            .field("snapshots_dropped", f.snapshotsDropped)
            .field("garbage_bytes", f.garbageBytes)
            .field("board_losses", f.boardLosses)
            .field("stream_interval", f.streamInterval)
            .endObject()
            .text();
    }
    return "pyl71: serve: board " + std::string(f.boardUp ? "up" : "down") + ", clients " +
           std::to_string(f.clients) + " (" + std::to_string(f.clientsServed) + " served, " +
           std::to_string(f.clientsRefused) + " refused), requests " + std::to_string(f.requests) +
           " (" + std::to_string(f.refusedRequests) +
           " refused here), answers dropped for departed clients " +
           std::to_string(f.answersDropped) + ", snapshots " + std::to_string(f.snapshots) + " (" +
           std::to_string(f.snapshotsDropped) + " dropped for slow clients), garbage bytes " +
           std::to_string(f.garbageBytes) + ", board losses " + std::to_string(f.boardLosses) +
           "\n";
}

}  // namespace pyl71serve
