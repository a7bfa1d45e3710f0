// pyl71-bench-net: the device library on a network port through ser2net on
// loopback, beside the same library on the local pty, with raw C clients as the
// floors: read word and a 2048-byte read data block, one request after another.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Measure.h"
#include "RawLink.h"
#include "Ser2net.h"
#include "pyl71sim/SimBoard.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

const char kHelp[] =
    R"(Usage: pyl71-bench-net [--seconds S] [--rounds R]

Read word and 2048-byte read data block against the board simulator, one request
after another, through:
  raw C client, pty          blocking write/read on the simulator's pty
  library, pty               the device library on the same pty (PYL71_PORTS)
  raw C client, ser2net      blocking send/recv through ser2net's raw TCP port
  library, socket://         the library through the same raw TCP port
  library, rfc2217://        the library through ser2net's Telnet (RFC 2217) port
  raw C client, defaults     as "raw C client, ser2net", ser2net at its defaults
  library, socket:// deflt   the library through that ser2net
ser2net runs on loopback, in front of the same pty, with the README's settings
(tcp(nodelay), chardelay: false, dev-to-net-bufsize: 4096); a second one, at its
defaults, serves a second simulated board. Each client runs R rounds of S seconds
per request kind (default 3 x 0.5 s), interleaved; the round with the median rate
is shown. Then the ratios (p50, rate, CPU per request): each library row against
its floor, and against the library on the local pty.
)";

// The raw C client over TCP: blocking send, blocking receive of the whole answer.
class RawTcp : public bench::RawClient {
public:
    // Connects to the loopback port with TCP_NODELAY set, so that each small request frame is sent
    // at once instead of being held back by Nagle's algorithm. On any failure fd_ ends as -1, so
    // ok() is false and the run that made this client returns nothing; otherwise RawClient's
    // destructor closes the socket.
    explicit RawTcp(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        int on = 1;
        // The || chain stops at the first failure, so setsockopt and connect are never called on a
        // socket that was not created.
        if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
};

// Formats one request kind's group of columns from the round that median() picks: rate, p50, p99
// and CPU per request, then " !" when that round counted failures.
std::string cells(const std::vector<Run>& runs) {
    // A client with no successful round gets this placeholder, padded so that the next column
    // group stays aligned.
    if (runs.empty()) return "      (not run)                       ";
    const Run r = median(runs);
    char text[128];
    std::snprintf(text, sizeof text, "%8.0f %8.1f %8.1f %10.1f%s", rate(r), r.p50us, r.p99us,
                  cpuPerRequest(r), r.failures ? " !" : "  ");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0.5;
    int rounds = 3;
    if (const auto status =
            bench::parseSecondsAndRounds(argc, argv, "pyl71-bench-net", kHelp, seconds, rounds))
        return *status;
    // Five of the seven clients go through ser2net, so the bench stops early with status 1 when it
    // is missing.
    if (!pyl71test::Ser2net::Installed()) {
        std::fprintf(stderr, "pyl71-bench-net: ser2net is not installed\n");
        return 1;
    }
    // A write to a socket that ser2net has closed then fails with EPIPE, so writeAll returns
    // false, instead of the signal ending the whole bench.
    signal(SIGPIPE, SIG_IGN);
    pyl71sim::SimBoard board;
    pyl71sim::FakeHost host;  // no USB boards: the port named in PYL71_PORTS is board 0
    host.setEnvironment();
    pyl71test::Ser2net server(board.path());
    // ser2net at its defaults, for the floor a user gets without the README's settings.
    pyl71sim::SimBoard slowBoard;
    pyl71test::Ser2net slowServer(slowBoard.path(), pyl71test::Ser2net::kDefaults);
    // Both servers are built before either is checked, and the bench needs both, because the
    // default-settings rows depend on the second one.
    if (!server.ready() || !slowServer.ready()) {
        std::fprintf(stderr, "pyl71-bench-net: ser2net did not start\n");
        return 1;
    }
    // The library clients run pyl71-bench-client from the directory of this executable, found
    // through the /proc/self/exe link (Linux only).
    const fs::path client = fs::read_symlink("/proc/self/exe").parent_path() / "pyl71-bench-client";

    // Returns a client that runs pyl71-bench-client as a child process with PYL71_PORTS set to the
    // given port, and parses its output into a Run (empty when there is none). port is captured by
    // value because library's parameter is gone by the time the client runs; client is captured by
    // reference and lives until main returns.
    auto library = [&](std::string port) {
        return [&, port](const char* op, double s) -> std::optional<Run> {
            const auto result =
                pyl71test::runChild({client.string(), "--op", op, "--seconds", std::to_string(s)},
                                    {{"PYL71_PORTS", port}}, 60000);
            return parseRun(result.out);
        };
    };
    // Each Client holds a name, a run function and its word and block rounds; the two empty braces
    // start both round lists empty.
    std::vector<Client> clients;
    clients.push_back(
        {"raw C client, pty",
         [&](const char* op, double s) -> std::optional<Run> {
             // Each run opens its own link and closes it on return, so a run that fails to open
             // returns nothing and adds no round.
             bench::RawLink link(board.path());
             if (!link.ok()) return std::nullopt;
             // measure repeats the request for s seconds; strcmp is 0 on a match, so "word"
             // selects readWord and any other op selects readBlock.
             return bench::measure(
                 [&] { return !std::strcmp(op, "word") ? link.readWord() : link.readBlock(); }, s);
         },
         {},
         {}});
    clients.push_back({"library, pty", library(board.path()), {}, {}});
    // Same shape as the pty client, but over TCP: the inner lambda keeps only the port, and each
    // run connects anew.
    auto rawTcp = [&](uint16_t port) {
        return [port](const char* op, double s) -> std::optional<Run> {
            RawTcp link(port);
            if (!link.ok()) return std::nullopt;
            return bench::measure(
                [&] { return !std::strcmp(op, "word") ? link.readWord() : link.readBlock(); }, s);
        };
    };
    clients.push_back({"raw C client, ser2net", rawTcp(server.rawPort()), {}, {}});
    clients.push_back({"library, socket://", library(server.socketUrl()), {}, {}});
    clients.push_back({"library, rfc2217://", library(server.rfc2217Url()), {}, {}});
    clients.push_back({"raw C client, defaults", rawTcp(slowServer.rawPort()), {}, {}});
    clients.push_back({"library, socket:// deflt", library(slowServer.socketUrl()), {}, {}});

    std::fprintf(stderr, "pyl71-bench-net: %d rounds of %.2f s per client and request kind...\n",
                 rounds, seconds);
    // Rounds are interleaved: every client runs both request kinds in a round before the next
    // round starts, so any slow period on the machine is spread across all clients rather than
    // falling on one.
    for (int round = 0; round < rounds; ++round) {
        for (auto& c : clients) {
            for (const char* op : {"word", "block"}) {
                // ser2net holds the tty a moment after a client left, and its other
                // port turns clients away meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                // A failed run adds nothing, so a client can end with fewer than R rounds, or with
                // none; its cells then read "(not run)".
                if (auto r = c.run(op, seconds))
                    (!std::strcmp(op, "word") ? c.word : c.block).push_back(*r);
            }
        }
    }
    std::printf("\n%-27s %-38s   %-38s\n", "", "read word", "read data block, 2048 bytes");
    std::printf("%-27s %8s %8s %8s %10s    %8s %8s %8s %10s\n", "client", "req/s", "p50 us",
                "p99 us", "CPU us/req", "req/s", "p50 us", "p99 us", "CPU us/req");
    for (const auto& c : clients)
        std::printf("%-27s %s  %s\n", c.name.c_str(), cells(c.word).c_str(),
                    cells(c.block).c_str());
    std::printf("(\"!\": some requests failed; %u processors)\n\n",
                std::thread::hardware_concurrency());

    // Returns a client only when it has both word and block rounds, so the ratios below never take
    // the median of an empty list.
    auto find = [&](const std::string& name) -> const Client* {
        for (const auto& c : clients)
            if (c.name == name && !c.word.empty() && !c.block.empty()) return &c;
        return nullptr;
    };
    // Each pair divides the row client's medians by the against client's, for the library against
    // its raw floor, ser2net against the local pty, and the default settings against the tuned
    // ones.
    const struct {
        const char* row;
        const char* against;
    } ratios[] = {
        {"library, pty", "raw C client, pty"},
        {"library, socket://", "raw C client, ser2net"},
        {"library, rfc2217://", "raw C client, ser2net"},
        {"library, socket://", "library, pty"},
        {"library, rfc2217://", "library, pty"},
        {"raw C client, ser2net", "raw C client, pty"},
        {"library, socket:// deflt", "raw C client, defaults"},
        {"raw C client, defaults", "raw C client, pty"},
    };
    std::printf("ratios (p50 latency, rate, CPU per request):\n");
    for (const auto& r : ratios) {
        const Client* a = find(r.row);
        const Client* b = find(r.against);
        if (!a || !b) continue;
        for (const char* op : {"word", "block"}) {
            const Run x = median(!std::strcmp(op, "word") ? a->word : a->block);
            const Run y = median(!std::strcmp(op, "word") ? b->word : b->block);
            // Above 1x, p50 and CPU mean the row client is slower or costs more per request, while
            // rate means it is faster: a p50 of 300 us against 100 us prints 3.00x.
            std::printf("  %-5s %-24s / %-22s p50 %6.2fx  rate %5.2fx  CPU %5.2fx\n", op, r.row,
                        r.against, x.p50us / y.p50us, rate(x) / rate(y),
                        cpuPerRequest(x) / cpuPerRequest(y));
        }
    }
    return 0;
}
