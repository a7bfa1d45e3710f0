// pyl71-sim-server: simulated boards for Windows test programs under Wine.
//   pyl71-sim-server DOSDEVICES_DIR
// Listens on a loopback TCP port, prints "port N", and serves each connection
// (one test program) with boards of its own: every board is a SimBoard on a pty
// that DOSDEVICES_DIR/com<N> links to, so that the program opens it as COM<N>.
// One request a line, one answer a line ("ok ..." or "err reason"); see Serve().
// A connection's boards end with the connection. Ends on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../HexText.h"
#include "pyl71sim/SimBoard.h"

// GCC 12 warns falsely about the answers' " " + std::string (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

using namespace pyl71sim;
namespace fs = std::filesystem;

namespace {

// Set once in main before any connection thread starts, then only read, so it takes no lock.
std::string gDosDevices;
std::mutex gPortsMutex;
// COM numbers held by boards of every connection; each connection runs on its own thread, so
// TakePort and ReleasePort share this set under gPortsMutex.
std::set<int> gPortsInUse;

// COM10 and up: the low numbers are the prefix's own.
int TakePort() {
    std::lock_guard<std::mutex> guard(gPortsMutex);
    // Takes the lowest free number: with 10, 11 and 13 in use, the loop stops at 12 and a released
    // number is handed out again.
    int port = 10;
    while (gPortsInUse.count(port)) ++port;
    gPortsInUse.insert(port);
    return port;
}

void ReleasePort(int port) {
    std::error_code ec;
    // The error_code overload makes a link that is already gone no error. The link goes before the
    // number is freed, so TakePort cannot hand out a number whose old link still exists.
    fs::remove(gDosDevices + "/com" + std::to_string(port), ec);
    std::lock_guard<std::mutex> guard(gPortsMutex);
    gPortsInUse.erase(port);
}

void LinkPort(int port, const std::string& target) {
    pyl71sim::ReplaceLink(target, gDosDevices + "/com" + std::to_string(port));
}

using hextext::Bytes;
using hextext::Hex;

// Keeps the COM number beside its board, so the number can be released when the board goes.
struct Board {
    std::unique_ptr<SimBoard> sim;
    int port = 0;
};

// One per accepted socket. Its boards_ and lastId_ are used only by that connection's thread, so
// they need no lock.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        // Ports are released in the body; the SimBoards themselves are destroyed afterwards, with
        // boards_.
        for (auto& [id, board] : boards_) ReleasePort(board.port);
        ::close(fd_);
    }

    // Reads in chunks and answers each complete line in order, keeping a partial line in buffer
    // for the next read. It returns on end of input, a read error or a failed write, and the
    // caller then destroys the Connection and its boards.
    void Run() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t eol; (eol = buffer.find('\n')) != std::string::npos;) {
                std::string answer;
                try {
                    // Any exception becomes an "err" answer, so one bad request does not end the
                    // connection: with no board 7, a request for board 7 answers "err no board 7".
                    answer = "ok" + Serve(buffer.substr(0, eol));
                } catch (const std::exception& e) {
                    answer = std::string("err ") + e.what();
                }
                buffer.erase(0, eol + 1);
                answer += '\n';
                for (size_t done = 0; done < answer.size();) {
                    const ssize_t w = ::write(fd_, answer.data() + done, answer.size() - done);
                    if (w <= 0) return;
                    done += static_cast<size_t>(w);
                }
            }
        }
    }

private:
    SimBoard& Find(int id) {
        const auto it = boards_.find(id);
        if (it == boards_.end()) throw std::runtime_error("no board " + std::to_string(id));
        return *it->second.sim;
    }

    // Returns the answer's text after "ok".
    std::string Serve(const std::string& line) {
        // "new" and "anylate" take no board id; every other verb reads the id next.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "new") {
            SimOptions o;
            unsigned identity = 0, earlier = 0, log = 0;
            std::string scenario;
            in >> identity >> earlier >> o.snapshotUnitUs >> scenario >> log;
            o.identity = static_cast<uint16_t>(identity);
            o.earlierGeneration = earlier != 0;
            o.logRequests = log != 0;
            if (!parseScenario(scenario, o.scenario)) throw std::runtime_error("bad scenario");
            Board board;
            board.sim = std::make_unique<SimBoard>(o);
            board.port = TakePort();
            LinkPort(board.port, board.sim->path());
            // Ids start at 1 and are not reused within a connection.
            const int id = ++lastId_;
            const int port = board.port;
            boards_.emplace(id, std::move(board));
            // " id port", e.g. " 1 10", which the client reads as its id and COM number.
            return " " + std::to_string(id) + " " + std::to_string(port);
        }
        if (verb == "anylate") {
            long long ageUs = 0;
            int ms = 0;
            in >> ageUs >> ms;
            // The age is taken back from this clock: an age of 2500 µs gives a point 2.5 ms before
            // now.
            const auto since = std::chrono::steady_clock::now() - std::chrono::microseconds(ageUs);
            // Only this connection's boards are checked.
            for (const auto& [id, board] : boards_)
                if (board.sim->answeredLate(since, std::chrono::milliseconds(ms))) return " 1";
            return " 0";
        }
        int id = 0;
        in >> id;
        // An unknown id still answers ok, so deleting twice is harmless. The board is destroyed
        // before its link is removed and its number freed.
        if (verb == "del") {
            const auto it = boards_.find(id);
            if (it != boards_.end()) {
                const int port = it->second.port;
                boards_.erase(it);
                ReleasePort(port);
            }
            return "";
        }
        SimBoard& b = Find(id);
        unsigned a = 0, v = 0;
        std::string text;
        // The comma operator reads the arguments, acts, then returns the answer text; a field that
        // fails to parse stays 0.
        if (verb == "word") return in >> a, " " + std::to_string(b.word(static_cast<uint16_t>(a)));
        if (verb == "setword")
            return in >> a >> v, b.setWord(static_cast<uint16_t>(a), static_cast<uint16_t>(v)), "";
        if (verb == "byte") return in >> a, " " + std::to_string(b.byte(static_cast<uint16_t>(a)));
        if (verb == "setbyte")
            return in >> a >> v, b.setByte(static_cast<uint16_t>(a), static_cast<uint8_t>(v)), "";
        if (verb == "memory") {
            const auto m = b.memory();
            return " " + Hex(m.data(), m.size());
        }
        if (verb == "setmemory") {
            in >> text;
            // Hex shorter than 2048 bytes leaves the rest zero; longer is cut off.
            const auto bytes = Bytes(text);
            std::array<uint8_t, 2048> m{};
            std::copy_n(bytes.begin(), std::min(bytes.size(), m.size()), m.begin());
            b.setMemory(m);
            return "";
        }
        if (verb == "protect") {
            in >> a;
            const auto p = b.protect(a);
            return " " + Hex(p.data(), p.size());
        }
        if (verb == "setprotect") {
            in >> a >> text;
            const auto bytes = Bytes(text);
            std::array<uint8_t, 8> p{};
            std::copy_n(bytes.begin(), std::min(bytes.size(), p.size()), p.begin());
            b.setProtect(a, p);
            return "";
        }
        if (verb == "setidentity") return in >> v, b.setIdentity(static_cast<uint16_t>(v)), "";
        if (verb == "identity") return " " + std::to_string(b.identity());
        if (verb == "requests") {
            std::string out;
            // Each request becomes " CC:PAYLOAD:F", e.g. command 0x41 with payload 01 02 that was
            // answered gives " 41:0102:1".
            for (const Request& r : b.requests())
                out += " " + Hex(&r.command, 1) + ":" + Hex(r.payload.data(), r.payload.size()) +
                       (r.answered != std::chrono::steady_clock::time_point{} ? ":1" : ":0");
            return out;
        }
        if (verb == "clear") return b.clearRequests(), "";
        if (verb == "count")
            return in >> a, " " + std::to_string(b.countRequests(static_cast<uint8_t>(a)));
        if (verb == "total") return " " + std::to_string(b.requestCount());
        if (verb == "wait") {
            int ms = 0;
            in >> a >> ms;
            // a is reused here as the request count.
            return b.waitForRequests(a, ms) ? " 1" : " 0";
        }
        if (verb == "late") {
            long long ageUs = 0;
            int ms = 0;
            in >> ageUs >> ms;
            const auto since = std::chrono::steady_clock::now() - std::chrono::microseconds(ageUs);
            return b.answeredLate(since, std::chrono::milliseconds(ms)) ? " 1" : " 0";
        }
        if (verb == "autorunning") return b.autoTransferRunning() ? " 1" : " 0";
        if (verb == "autointerval") return " " + std::to_string(b.autoTransferInterval());
        if (verb == "snapshot") return b.sendSnapshot(), "";
        if (verb == "snapshots") return " " + std::to_string(b.snapshotsSent());
        if (verb == "drop") return in >> v, b.dropResponses(v), "";
        if (verb == "delay") return in >> v, b.setResponseDelayMs(v), "";
        if (verb == "wronglength") return in >> v, b.wrongLengthResponses(v), "";
        if (verb == "wrongend") return in >> v, b.wrongEndByteResponses(v), "";
        if (verb == "refuse") return in >> v, b.refuseRequests(v), "";
        if (verb == "raw") return in >> text, b.sendRaw(Bytes(text)), "";
        if (verb == "silent") return in >> v, b.setSilent(v != 0), "";
        if (verb == "hangup") return b.hangUp(), "";
        if (verb == "replug") {
            const std::string& path = b.replug();
            // Replugging may give the board another pty path, so the same COM number is linked
            // again; at(id) cannot throw because Find already found the id.
            LinkPort(boards_.at(id).port, path);
            return "";
        }
        if (verb == "hungup") return b.hungUp() ? " 1" : " 0";
        if (verb == "hostopen") return b.hostOpen() ? " 1" : " 0";
        throw std::runtime_error("unknown request " + verb);
    }

    int fd_;
    int lastId_ = 0;
    std::map<int, Board> boards_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pyl71-sim-server DOSDEVICES_DIR\n");
        return 2;
    }
    gDosDevices = argv[1];
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("pyl71-sim-server");
        return 1;
    }
    // Flushed at once so whoever reads this output learns the port before any client connects;
    // clients take it from PYL71_SIM_SERVER.
    std::printf("port %u\n", unsigned{ntohs(address.sin_port)});
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop keeps listening.
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The Connection lives inside its detached thread until Run returns, so main can go
        // straight back to accept.
        std::thread([fd] { Connection(fd).Run(); }).detach();
    }
}
