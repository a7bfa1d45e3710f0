// pyl71-bench-serve: one simulated board served by pyl71 serve, against the
// device library on the board's pty: a lone client each way, then 1, 2, 4 and 8
// clients sharing the board at once (read word, one request after another).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Measure.h"
#include "pyl71sim/SimBoard.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

const char kHelp[] =
    R"(Usage: pyl71-bench-serve [--seconds S] [--rounds R]

Read word against the board simulator, one request after another:
  direct          the device library on the board's pty
  served, 1 .. 8  that many clients of the library at once (one process each)
                  through pyl71 serve on loopback, which holds the pty
Each row runs R rounds of S seconds (default 3 x 1 s); the round with the median
total rate is shown, with the per-client p50 and p99 (the worst client's), the
share of the least served client (its requests over the mean), and the
processor time per request of the client (direct) or of the server (served).
Then the goals.
)";

// Reads a process's user plus system time, in seconds, from /proc/PID/stat. Parsing resumes after
// the last ')', because the command name may itself contain spaces or parentheses. Fields are
// counted from 3, so utime is field 14 and stime field 15. The tick total is divided by
// _SC_CLK_TCK: for example, 250 ticks at 100 Hz gives 2.5 s. The value is cumulative, so callers
// subtract two readings.
double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Skipping ") " makes the first token field 3, the process state.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Row {
    double rate = 0;        // requests per second, all clients
    double p50us = 0;       // the median of the clients' p50
    double p99us = 0;       // the worst client's p99
    double leastShare = 0;  // the least served client's requests over the mean
    // Processor time per request in microseconds: the clients' own for direct, the server's for
    // served.
    double cpuPerRequestUs = 0;
    uint64_t failures = 0;
};

// `clients` library processes at once on PYL71_PORTS=port; `cpuOf`: the process
// whose processor time is counted (0: the clients' own).
std::optional<Row> runClients(const std::string& client, const std::string& port, int clients,
                              double seconds, pid_t cpuOf) {
    // Each thread writes only its own slot, and every thread is joined before any slot is read, so
    // no lock is needed.
    std::vector<std::optional<Run>> runs(clients);
    // The server's time is read before the first client starts and after the last one ends, so the
    // difference covers the whole run, idle moments included.
    const double cpu0 = cpuOf ? processCpu(cpuOf) : 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const auto result =
                pyl71test::runChild({client, "--op", "word", "--seconds", std::to_string(seconds)},
                                    {{"PYL71_PORTS", port}}, 120000);
            runs[i] = parseRun(result.out);
        });
    }
    for (auto& t : threads) t.join();
    const double cpu = cpuOf ? processCpu(cpuOf) - cpu0 : 0;
    Row row;
    uint64_t total = 0, least = UINT64_MAX;
    double wall = 0;
    std::vector<double> p50s;
    for (const auto& r : runs) {
        // One client without a readable run discards the whole row.
        if (!r) return std::nullopt;
        total += r->requests;
        least = std::min<uint64_t>(least, r->requests);
        // The total rate uses the longest client's duration as the wall time.
        wall = std::max(wall, r->seconds);
        p50s.push_back(r->p50us);
        row.p99us = std::max(row.p99us, r->p99us);
        row.failures += r->failures;
        if (!cpuOf) row.cpuPerRequestUs += r->cpuSeconds;
    }
    std::sort(p50s.begin(), p50s.end());
    // With an even count this picks the upper middle value: with 4 clients, the third-lowest p50.
    row.p50us = p50s[p50s.size() / 2];
    row.rate = double(total) / wall;
    // For example, 4 clients with 4000 requests in total have a mean of 1000; a least-served
    // client with 800 gives 0.8.
    row.leastShare = double(least) / (double(total) / clients);
    // For example, 0.5 s of processor time over 10000 requests gives 50 us per request.
    row.cpuPerRequestUs = (cpuOf ? cpu : row.cpuPerRequestUs) * 1e6 / double(total);
    return row;
}

// Sorts a copy by total rate and returns the middle row (index 1 of 3). The list must not be
// empty, so callers check before calling.
Row medianRow(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.rate < b.rate; });
    return rows[rows.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1;
    int rounds = 3;
    if (const auto status =
            bench::parseSecondsAndRounds(argc, argv, "pyl71-bench-serve", kHelp, seconds, rounds))
        return *status;
    signal(SIGPIPE, SIG_IGN);
    // A pty is one program's at a time: the server holds one board, the direct
    // client has its own, alike.
    pyl71sim::SimBoard board;
    // The server holds one pty, so the direct client needs a board of its own.
    pyl71sim::SimBoard directBoard;
    pyl71sim::FakeHost host;  // no USB boards: the port named in PYL71_PORTS is board 0
    host.setEnvironment();
    const fs::path client = fs::read_symlink("/proc/self/exe").parent_path() / "pyl71-bench-client";

    // Listening on port 0 lets the system pick a free port; the resulting URL is then read from
    // the server's stderr.
    pyl71test::Child server(
        {PYL71_PATH, "serve", "--port", board.path(), "--listen", "127.0.0.1:0"});
    // The server counts as ready once "SIGTERM stops" appears on its stderr, waiting up to 20000.
    if (!server.waitForError("SIGTERM stops", 20000)) {
        std::fprintf(stderr, "pyl71-bench-serve: the server did not start: %s\n",
                     server.err().c_str());
        return 1;
    }
    std::smatch found;
    const std::string said = server.err();
    if (!std::regex_search(said, found, std::regex(R"(socket://[0-9.]+:[0-9]+)"))) {
        std::fprintf(stderr, "pyl71-bench-serve: no URL in: %s\n", said.c_str());
        return 1;
    }
    const std::string url = found.str();

    std::fprintf(stderr, "pyl71-bench-serve: %d rounds of %.2f s per row at %s...\n", rounds,
                 seconds, url.c_str());
    const std::vector<int> shares = {1, 2, 4, 8};
    std::vector<Row> directRuns;
    std::vector<std::vector<Row>> servedRuns(shares.size());
    for (int round = 0; round < rounds; ++round) {
        // Passing 0 as cpuOf makes runClients sum the client's own processor time.
        if (auto r = runClients(client, directBoard.path(), 1, seconds, 0))
            directRuns.push_back(*r);
        for (size_t i = 0; i < shares.size(); ++i) {
            if (auto r = runClients(client, url, shares[i], seconds, server.pid()))
                servedRuns[i].push_back(*r);
        }
    }
    if (directRuns.empty()) {
        std::fprintf(stderr, "pyl71-bench-serve: the direct client did not run\n");
        return 1;
    }
    const Row direct = medianRow(directRuns);
    std::printf("\n%-16s %9s %9s %9s %12s %14s\n", "read word", "req/s", "p50 us", "p99 us",
                "least share", "CPU us/req");
    auto print = [](const char* name, const Row& r) {
        std::printf("%-16s %9.0f %9.1f %9.1f %11.0f%% %14.1f%s\n", name, r.rate, r.p50us, r.p99us,
                    r.leastShare * 100, r.cpuPerRequestUs, r.failures ? " !" : "");
    };
    print("direct", direct);
    std::vector<Row> served;
    for (size_t i = 0; i < shares.size(); ++i) {
        // A share count with no successful rounds is skipped, which shifts the later entries of
        // served.
        if (servedRuns[i].empty()) continue;
        served.push_back(medianRow(servedRuns[i]));
        const std::string name = "served, " + std::to_string(shares[i]);
        print(name.c_str(), served.back());
    }
    std::printf(
        "(CPU: the client's own for direct, the server's for served; \"!\": some requests "
        "failed; %u processors)\n\n",
        std::thread::hardware_concurrency());
    // served[0] and served[2] are the 1-client and 4-client rows only when every share count
    // produced a row, which this check ensures.
    if (served.size() == shares.size()) {
        const Row& lone = served[0];
        const Row& four = served[2];
        // Starts at 100%, so the goal line shows the lowest share across all served rows.
        double least = 1;
        for (const auto& r : served) least = std::min(least, r.leastShare);
        std::printf("goals:\n");
        std::printf("  lone client p50 / direct p50      %6.2fx  (goal <= 2.5x)\n",
                    lone.p50us / direct.p50us);
        std::printf("  4 clients' rate / direct rate     %6.2fx  (goal >= 0.8x)\n",
                    four.rate / direct.rate);
        std::printf("  least served share                %6.0f%%  (goal >= 70%%)\n", least * 100);
        std::printf("  server CPU / library CPU per req  %6.2fx  (goal <= 2x)\n",
                    lone.cpuPerRequestUs / direct.cpuPerRequestUs);
    }
    // Stops the server with SIGTERM, then waits up to 20000 for it to exit.
    server.sendSignal(SIGTERM);
    server.finish(20000);
    return 0;
}
