// pyl71-bench: request rate, latency and processor time of the ways to talk to
// a board, side by side in one run, against the board simulator on a pty.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Measure.h"
#include "RawLink.h"
#include "pyl71sim/SimBoard.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Printed as it stands by -h or --help before any child is started; the defaults it names are the
// ones main sets: 0.5 s a round, 3 rounds and 2 s idle.
const char kHelp[] =
    R"(Usage: pyl71-bench [--seconds S] [--rounds R] [--idle-seconds S] [--json FILE]

Measures read word and a 2048-byte read data block, one request after another,
for each client below, against the board simulator (pyl71-sim, scenario idle)
over a pseudo-terminal, and prints them side by side:
  raw pty echo floor   blocking write/read against a minimal echo peer that
                       returns a canned response of the right size
  raw C client         the same blocking loop against the simulator
  library              the device library's design (pyl71core)
  busy-polling design  receive thread polling without sleep, requester spinning
                       (pyl71core_busypoll, built for the benchmark only)
  Python + pyserial    a plain Python client of the protocol
Each client runs R rounds of S seconds per request kind (default 3 x 0.5 s),
interleaved; the round with the median rate is shown. CPU us/req is the
client process's processor time (all its threads) per request; <25us is the
share of requests faster than 25 us (see the README's benchmark section on the
two modes of a machine whose idle processors halt). Then the
processor time of an open, idle library session over --idle-seconds (default 2).
Then the scale rows, with boards simulated inside the harness: 1, 2 and 4 boards
driven at once by one library client thread each (total req/s, CPU us/req of the
client process), and 4 boards streaming snapshots at interval 8 (8 ms) with one
reader each (CPU of the client process, frames sent but not stored, torn reads);
then the frame parser alone (pyl71-bench-parser, Feed MB/s). The goals are
checked last: ratios against the raw C client of the same run.
--json FILE writes every figure of the run, the ratios, the goals and the idle
figure, as one JSON object.
)";

// The machine's 1-minute load average: figures taken on a busy machine say little.
std::string loadAverage() {
    // Only the first whitespace-separated field of /proc/loadavg is kept. If the file cannot be
    // opened or read, the text stays "?", so the report and the JSON still get a string.
    FILE* f = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (f) {
        if (std::fscanf(f, "%63s", text) != 1) std::strcpy(text, "?");
        std::fclose(f);
    }
    return text;
}

// The simulator, the library clients and the parser benchmark are all looked up in this directory,
// beside the running executable.
fs::path selfDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Runs a program and returns its standard output (empty on failure).
std::string capture(const std::vector<std::string>& args) {
    int out[2];
    // O_CLOEXEC keeps the pipe from leaking into other children. The copy dup2 makes in the child
    // does not carry the flag, so the executed program keeps its stdout.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so args[0] must be a full path, as main gives for python3. If
        // exec fails, the child exits with 127 and the parent reports a failure.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its own write end, or read would never see end of file after the child
    // exits.
    close(out[1]);
    std::string text;
    char buf[4096];
    // Reads until end of file and holds the whole output in memory.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A failure is only reported here; whatever output there was is still returned, and each
    // caller rejects it when its expected line is missing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pyl71-bench: %s failed (status %d)\n", args[0].c_str(), status);
    }
    return text;
}

// The simulator as a child process, serving one board through a host device tree.
struct Simulator {
    // pid stays -1 until the fork. tree is the temporary host device tree given to the simulator;
    // pts is the pseudo-terminal it reports for board 0.
    pid_t pid = -1;
    std::string tree, pts;

    bool start(const fs::path& program) {
        // mkdtemp fills in the XXXXXX and creates the directory. tree is set before anything else
        // can fail, so the destructor removes the directory on every path.
        char pattern[] = "/tmp/pyl71-bench.XXXXXX";
        if (!mkdtemp(pattern)) return false;
        tree = pattern;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            const std::string p = program.string();
            // The simulator builds its host tree under tree and runs the idle scenario. Its stdout
            // goes into the pipe so the harness can wait for it.
            execl(p.c_str(), p.c_str(), "--fake-host", tree.c_str(), "--scenario", "idle",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[512];
        bool ready = false;
        // Waits for a line starting with "ready". If the simulator exits first, fgets reaches end
        // of file and start returns false.
        while (f && std::fgets(line, sizeof line, f)) {
            char path[256];
            // Only the first "board 0:" line counts. For example, "board 0: /dev/pts/5 (…" sets
            // pts to /dev/pts/5.
            if (pts.empty() && std::sscanf(line, "board 0: %255s (", path) == 1) pts = path;
            if (!std::strncmp(line, "ready", 5)) {
                ready = true;
                break;
            }
        }
        // fclose also closes out[0], the read end of the pipe.
        if (f) fclose(f);
        return ready && !pts.empty();
    }
    // The node clients of the simulator open lies inside the temporary tree; it is not the pts
    // path.
    std::string dev() const { return tree + "/dev/ttyACM0"; }
    // SIGTERM is followed by waitpid, so no zombie is left, and then the tree is removed. sim is
    // declared after echo in main, so it is torn down first.
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!tree.empty()) fs::remove_all(tree);
    }
};

// A minimal echo peer: reads a request frame and writes back a canned response of
// the size the real one has. Nothing but the pty is between it and the client.
struct EchoPeer {
    pid_t pid = -1;
    std::string path;

    bool start() {
        // The echo child keeps the master, and clients open the slave named by ptsname. O_NOCTTY
        // keeps the pty from becoming the harness's controlling terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        path = ptsname(master);
        // Called before the fork, so the child inherits the master descriptor already prepared.
        bench::makeRaw(master);
        pid = fork();
        if (pid == 0) {
            // The canned replies are static and built once in the child. The block reply is 2048 +
            // 6 bytes; only its first five bytes and its last byte are set, and the rest stays
            // zero.
            static uint8_t word[8] = {0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03};
            static uint8_t block[2048 + 6] = {0x02, 0x21, 0x08, 0x01, 0x01};
            block[sizeof block - 1] = 0x03;
            uint8_t header[4], rest[4096];
            // Serves one request at a time. A failed read, for instance when the last client side
            // closes, ends the child with status 0.
            for (;;) {
                if (!bench::readAll(master, header, 4)) _exit(0);
                // Bytes 2 and 3 of the header give a length, high byte first, and the peer then
                // reads that many bytes plus one. For example, 0x00 0x04 gives n = 4, so 5 more
                // bytes are read, 9 bytes in all.
                const size_t n = size_t{header[2]} << 8 | header[3];
                // A length with n + 1 above 4096 ends the child before any read, so rest is never
                // read past its end.
                if (n + 1 > sizeof rest || !bench::readAll(master, rest, n + 1)) _exit(0);
                // Only byte 1 decides the reply: 0x21 gets the block reply, and any other value
                // gets the word reply.
                if (header[1] == 0x21)
                    bench::writeAll(master, block, sizeof block);
                else
                    bench::writeAll(master, word, sizeof word);
            }
        }
        // After the fork only the child holds the master. The floor client's link to path keeps
        // the pty in use for the whole run.
        close(master);
        return pid > 0;
    }
    ~EchoPeer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Builds one client's cells for one request kind from its round with the median rate. A client
// without a successful round gets a placeholder, so the next column still lines up. "-" stands
// where the fast share was not measured, and " !" marks a round with failures.
std::string cells(const std::vector<Run>& runs) {
    if (runs.empty()) return "      (not run)                       ";
    const Run r = median(runs);
    char text[128], fast[16] = "     -";
    if (r.fastShare >= 0) std::snprintf(fast, sizeof fast, "%5.0f%%", r.fastShare * 100);
    std::snprintf(text, sizeof text, "%8.0f %8.1f %8.1f %10.1f %s%s", rate(r), r.p50us, r.p99us,
                  cpuPerRequest(r), fast, r.failures ? " !" : "  ");
    return text;
}

// ---- scale rows: boards simulated in this process, the library in a client ----

struct ScaleRow {
    // Filled by scaleRun from a SCALE line: the total requests per second over all boards, and the
    // client process's processor microseconds per request.
    int boards = 0;
    std::string op;
    double reqPerS = 0, cpuUsPerReq = 0;
    unsigned long long failures = 0;
};

struct StreamRow {
    int boards = 0;
    double cpuPercent = 0, seconds = 0;
    unsigned long long sent = 0, stored = 0, reads = 0, torn = 0;
    // Counts snapshots the boards sent minus those the library stored. It is signed, so a case
    // where more were stored than sent shows as a negative number instead of wrapping.
    long long lost() const { return static_cast<long long>(sent) - static_cast<long long>(stored); }
};

// n boards of this process behind a host device tree of their own, which the
// client finds through the environment.
struct SimulatedBoards {
    // Each board is held by unique_ptr, so it keeps one address while the vector grows, and the
    // reference passed to addBoard keeps naming the same board.
    std::vector<std::unique_ptr<pyl71sim::SimBoard>> boards;
    pyl71sim::FakeHost host;
    // The boards live as long as this object. scaleRun and streamRun keep it alive until capture
    // has returned, so the boards serve for the whole client run.
    explicit SimulatedBoards(int n) {
        for (int i = 0; i < n; ++i) {
            boards.push_back(std::make_unique<pyl71sim::SimBoard>());
            host.addBoard(*boards.back());
        }
        // Runs before capture forks. The child gets this process's environment through execv, and
        // that is how the client finds these boards.
        host.setEnvironment();
    }
};

// For example, 40000 requests in 2 s of wall time and 0.5 s of processor time give 20000 req/s and
// 12.5 us per request. A missing line, a wall time of zero or zero requests give nullopt, and that
// row is left out.
std::optional<ScaleRow> scaleRun(const fs::path& client, int n, const char* op, double seconds) {
    SimulatedBoards sims(n);
    const std::string out = capture({client.string(), "--boards", std::to_string(n), "--op", op,
                                     "--seconds", std::to_string(seconds)});
    ScaleRow row;
    int boards = 0;
    char kind[16];
    unsigned long long done = 0;
    double wall = 0, cpu = 0;
    if (std::sscanf(out.c_str(), "SCALE %d %15s %llu %llu %lf %lf", &boards, kind, &done,
                    &row.failures, &wall, &cpu) != 6 ||
        wall <= 0 || done == 0)
        return std::nullopt;
    row.boards = n;
    row.op = op;
    row.reqPerS = double(done) / wall;
    row.cpuUsPerReq = cpu / double(done) * 1e6;
    return row;
}

std::optional<StreamRow> streamRun(const fs::path& client, int n, double seconds) {
    SimulatedBoards sims(n);
    // Each image has one value in every byte: a reader that finds two values read a
    // torn snapshot.
    std::atomic<bool> stop{false};
    // Every 2 ms this writes a new image into every board, with every byte set to k. k wraps from
    // 255 to 0. It runs while the client reads, so snapshots change under the readers.
    std::thread changer([&] {
        std::array<uint8_t, 2048> image;
        for (uint8_t k = 0; !stop; ++k) {
            image.fill(k);
            for (auto& b : sims.boards) b->setMemory(image);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string out = capture(
        {client.string(), "--stream", std::to_string(n), "--seconds", std::to_string(seconds)});
    // The changer stops only after the client has exited, so images keep changing for the whole
    // stream.
    stop = true;
    changer.join();
    StreamRow row;
    int boards = 0;
    double cpu = 0;
    // The STREAM line has no sent count; sent is summed from the boards below.
    if (std::sscanf(out.c_str(), "STREAM %d %lf %lf %llu %llu %llu", &boards, &row.seconds, &cpu,
                    &row.stored, &row.reads, &row.torn) != 6 ||
        row.seconds <= 0)
        return std::nullopt;
    row.boards = n;
    // Processor seconds over wall seconds, as a percent of one core. For example, 0.04 s over 4 s
    // gives 1%.
    row.cpuPercent = cpu / row.seconds * 100;
    // Read after the client has exited. lost() then compares this count with the stored count the
    // client reported.
    for (auto& b : sims.boards) row.sent += b->snapshotsSent();
    return row;
}

// The frame parser benchmark's Feed figures in MB/s, by benchmark name.
std::map<std::string, double> parserRun(const fs::path& program) {
    // The JSON output is scanned line by line, without a JSON parser. Each "name" line sets the
    // current name, and a later "bytes_per_second" line records its figure under that name. A
    // missing program gives an empty map, and then there are no parser rows or goals.
    std::map<std::string, double> mbPerS;
    if (!fs::exists(program)) return mbPerS;
    const std::string out =
        capture({program.string(), "--benchmark_format=json", "--benchmark_min_time=0.3"});
    std::istringstream in(out);
    std::string line, name;
    while (std::getline(in, line)) {
        const auto value = [&](const char* key) -> std::optional<std::string> {
            const size_t at = line.find(key);
            if (at == std::string::npos) return std::nullopt;
            std::string rest = line.substr(at + std::strlen(key));
            // Strips spaces, colons and quotes before the value, and spaces, commas and quotes
            // after it. For example, `: 1.5e+09,` leaves 1.5e+09, which becomes 1500 MB/s.
            rest.erase(0, rest.find_first_not_of(" :\""));
            rest.erase(rest.find_last_not_of(" ,\"") + 1);
            return rest;
        };
        if (auto n = value("\"name\"")) name = *n;
        if (auto b = value("\"bytes_per_second\"")) mbPerS[name] = std::atof(b->c_str()) / 1e6;
    }
    return mbPerS;
}

// met() counts equality as met either way, so a lost count of 0 against a limit of 0 is met.
struct Goal {
    std::string name;
    double value;
    double limit;
    bool atMost;  // value <= limit; otherwise value >= limit
    bool met() const { return atMost ? value <= limit : value >= limit; }
};
}  // namespace

// Options come first. An unknown option, or one missing its value, ends the program with status 2
// before any child is started.
int main(int argc, char** argv) {
    double seconds = 0.5, idleSeconds = 2;
    int rounds = 3;
    std::string jsonPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--rounds" && i + 1 < argc) {
            // A value below 1, or text atoi reads as 0, becomes one round.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle-seconds" && i + 1 < argc) {
            idleSeconds = std::atof(argv[++i]);
        } else if (a == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
        } else {
            std::fprintf(stderr, "pyl71-bench: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    // With SIGPIPE ignored, a write to a closed pipe or pty fails with an error instead of ending
    // the harness.
    signal(SIGPIPE, SIG_IGN);
    const fs::path bin = selfDir();

    EchoPeer echo;
    Simulator sim;
    if (!echo.start()) {
        std::fprintf(stderr, "pyl71-bench: cannot start the echo peer\n");
        return 1;
    }
    if (!sim.start(bin / "pyl71-sim")) {
        std::fprintf(stderr, "pyl71-bench: cannot start %s\n", (bin / "pyl71-sim").c_str());
        return 1;
    }
    // Exported before any client starts, so every child started later inherits the simulator
    // tree's sys and dev directories.
    setenv("PYL71_SYSFS_ROOT", (sim.tree + "/sys").c_str(), 1);
    setenv("PYL71_DEV_ROOT", (sim.tree + "/dev").c_str(), 1);

    // The echo peer serves only the floor, whose link stays open for the whole run;
    // a client of the simulator opens its own session per run, as the others do.
    auto rawOn = [](std::string path, bool keepOpen) {
        // With keepOpen, one link is made here and every round of the floor shares it. Otherwise
        // each call makes its own link, which is released when that call returns.
        auto kept = keepOpen ? std::make_shared<bench::RawLink>(path) : nullptr;
        return [path, kept](const char* op, double s) -> std::optional<Run> {
            auto link = kept ? kept : std::make_shared<bench::RawLink>(path);
            // A link that did not open gives nullopt, and the round is not recorded.
            if (!link->ok()) return std::nullopt;
            if (!std::strcmp(op, "word"))
                return bench::measure([&] { return link->readWord(); }, s);
            return bench::measure([&] { return link->readBlock(); }, s);
        };
    };
    auto program = [](std::vector<std::string> prefix) {
        // Each call runs the program with --op and --seconds appended and takes the first RESULT
        // line of its output. If there is no such line, the result is nullopt.
        return [prefix](const char* op, double s) -> std::optional<Run> {
            auto args = prefix;
            args.insert(args.end(), {"--op", op, "--seconds", std::to_string(s)});
            return parseRun(capture(args));
        };
    };

    // The floor, the raw C client and the Python client are always listed. The two library clients
    // are listed only when their programs exist beside the harness.
    std::vector<Client> clients;
    clients.push_back({"raw pty echo floor", rawOn(echo.path, true), {}, {}});
    clients.push_back({"raw C client -> sim", rawOn(sim.dev(), false), {}, {}});
    const fs::path lib = bin / "pyl71-bench-client", busy = bin / "pyl71-bench-client-busypoll";
    if (fs::exists(lib))
        clients.push_back({"library (pyl71core)", program({lib.string()}), {}, {}});
    if (fs::exists(busy))
        clients.push_back({"busy-polling design", program({busy.string()}), {}, {}});
    const fs::path script = fs::path(PYL71_BENCH_SOURCE_DIR) / "serial_client.py";
    clients.push_back(
        {"Python + pyserial", program({"/usr/bin/python3", script.string(), sim.dev()}), {}, {}});

    std::fprintf(stderr, "pyl71-bench: %d rounds of %.2f s per client and request kind...\n",
                 rounds, seconds);
    const std::string loadBefore = loadAverage();
    // Rounds are interleaved, so each client runs each kind once per round and a slow spell of the
    // machine falls on several clients instead of one.
    for (int round = 0; round < rounds; ++round) {
        for (auto& c : clients) {
            if (auto r = c.run("word", seconds)) c.word.push_back(*r);
            if (auto r = c.run("block", seconds)) c.block.push_back(*r);
        }
    }

    std::printf("\n%-24s %-45s   %-45s\n", "", "read word", "read data block, 2048 bytes");
    char fastHead[16];
    // With kFastUs at 25 this gives the heading "<25us".
    std::snprintf(fastHead, sizeof fastHead, "<%.0fus", bench::kFastUs);
    std::printf("%-24s %8s %8s %8s %10s %6s    %8s %8s %8s %10s %6s\n", "client", "req/s", "p50 us",
                "p99 us", "CPU us/req", fastHead, "req/s", "p50 us", "p99 us", "CPU us/req",
                fastHead);
    for (const auto& c : clients)
        std::printf("%-24s %s  %s\n", c.name.c_str(), cells(c.word).c_str(),
                    cells(c.block).c_str());
    const std::string loadAfter = loadAverage();
    std::printf(
        "(\"!\": some requests failed; %u processors, load average %s before, %s after)\n"
        "(<%.0fus: the share of requests faster than that; where idle processors halt, a\n"
        " request is fast or waits for a wake-up, and the p50 follows the mode that holds "
        "most)\n\n",
        std::thread::hardware_concurrency(), loadBefore.c_str(), loadAfter.c_str(), bench::kFastUs);

    // Turns the client's IDLE line, processor seconds then wall seconds, into a percent of one
    // core. For example, 0.01 s over 2 s gives 0.5%.
    auto idle = [&](const fs::path& client) -> std::optional<double> {
        if (!fs::exists(client)) return std::nullopt;
        const std::string out = capture({client.string(), "--idle", std::to_string(idleSeconds)});
        double cpu = 0, wall = 0;
        if (std::sscanf(out.c_str(), "IDLE %lf %lf", &cpu, &wall) != 2 || wall <= 0)
            return std::nullopt;
        return cpu / wall * 100;
    };
    const auto idleLib = idle(lib), idleBusy = idle(busy);
    std::printf("open, idle session over %.1f s: ", idleSeconds);
    if (idleLib) std::printf("library %.2f%% of a core", *idleLib);
    if (idleBusy) std::printf(", busy-polling design %.2f%% of a core", *idleBusy);
    if (!idleLib && !idleBusy) std::printf("(library clients not built)");
    std::printf("\n");

    // A client counts only with at least one run of each kind, so pick never takes the median of
    // an empty list.
    auto find = [&](const std::string& name) -> const Client* {
        for (const auto& c : clients)
            if (c.name == name && !c.word.empty() && !c.block.empty()) return &c;
        return nullptr;
    };
    const Client* floor = find("raw pty echo floor");
    const Client* raw = find("raw C client -> sim");
    const Client* l = find("library (pyl71core)");
    const Client* python = find("Python + pyserial");
    auto pick = [](const Client* c, const char* op) {
        return median(!std::strcmp(op, "word") ? c->word : c->block);
    };

    // Scale: boards driven at once, and a snapshot stream on four boards.
    std::vector<ScaleRow> scale;
    std::optional<StreamRow> stream;
    if (fs::exists(lib)) {
        // Scale runs last at least 1 s and the stream at least 2 s; longer --seconds values
        // stretch them to twice and four times.
        const double scaleSeconds = std::max(1.0, 2 * seconds);
        // Six runs in all, word and block on 1, 2 and 4 boards, each with a fresh set of boards
        // made by scaleRun.
        for (const char* op : {"word", "block"})
            for (int n : {1, 2, 4})
                if (auto row = scaleRun(lib, n, op, scaleSeconds)) scale.push_back(*row);
        stream = streamRun(lib, 4, std::max(2.0, 4 * seconds));
        std::printf(
            "\nscale (library, boards simulated in the harness, one client thread per board):\n");
        std::printf("  %-6s %6s %10s %12s\n", "kind", "boards", "total req/s", "CPU us/req");
        for (const auto& r : scale)
            std::printf("  %-6s %6d %10.0f %12.1f%s\n", r.op.c_str(), r.boards, r.reqPerS,
                        r.cpuUsPerReq, r.failures ? " !" : "");
        if (stream)
            std::printf(
                "  %d boards streaming at interval 8 (%.1f s), a reader each: %.2f%% of a core, "
                "%llu snapshots sent, %lld lost, %llu reads, %llu torn\n",
                stream->boards, stream->seconds, stream->cpuPercent, stream->sent, stream->lost(),
                stream->reads, stream->torn);
    }

    const auto parser = parserRun(bin / "pyl71-bench-parser");
    if (!parser.empty()) {
        std::printf("\nframe parser alone, Feed:\n");
        for (const auto& [name, mb] : parser) std::printf("  %-26s %8.0f MB/s\n", name.c_str(), mb);
    }

    // Goals: ratios against the raw C client of this run.
    std::vector<Goal> goals;
    // Ratio goals need both the library and the raw C client to have runs of both kinds. For
    // example, a library p50 of 30 us over 28 us gives 1.07, within the limit of 1.1.
    if (l && raw) {
        for (const char* op : {"word", "block"}) {
            const Run lr = pick(l, op), rr = pick(raw, op);
            const std::string k = op;
            goals.push_back({k + " p50 library / raw C client", lr.p50us / rr.p50us, 1.1, true});
            goals.push_back({k + " rate library / raw C client", rate(lr) / rate(rr), 0.9, false});
            goals.push_back({k + " p99 library / raw C client", lr.p99us / rr.p99us, 1.5, true});
            goals.push_back({k + " CPU/req library / raw C client",
                             cpuPerRequest(lr) / cpuPerRequest(rr), 1.3, true});
            if (python)
                goals.push_back({k + " rate library / Python client",
                                 rate(lr) / rate(pick(python, op)), 1.0, false});
        }
    }
    // Given as a percent of one core; for example, 0.5 meets the limit of 1.0.
    if (idleLib) goals.push_back({"idle session, % of a core", *idleLib, 1.0, true});
    if (stream) {
        goals.push_back({"stream: snapshots lost", double(stream->lost()), 0, true});
        goals.push_back({"stream: torn reads", double(stream->torn), 0, true});
    }
    // Each parser benchmark name gets its own goal of at least 1000 MB/s.
    for (const auto& [name, mb] : parser)
        goals.push_back({"parser " + name + " MB/s", mb, 1000, false});
    if (!goals.empty()) {
        std::printf("\ngoals (ratios against the raw C client of this run):\n");
        for (const auto& g : goals)
            std::printf("  %-40s %10.2f  %s %-6g %s\n", g.name.c_str(), g.value,
                        g.atMost ? "<=" : ">=", g.limit, g.met() ? "met" : "MISSED");
    }
    // These lines are only printed, never turned into goals, and they need runs of both the floor
    // and the library.
    if (floor && l)
        for (const char* op : {"word", "block"})
            std::printf("  (%s p50 library / raw pty echo floor: %.2fx)\n", op,
                        pick(l, op).p50us / pick(floor, op).p50us);

    if (!jsonPath.empty()) {
        // A failed open shows up in the stream's state, which is checked once at the end together
        // with every write.
        std::ofstream json(jsonPath);
        json << "{\n  \"processors\": " << std::thread::hardware_concurrency()
             << ",\n  \"load_before\": \"" << loadBefore << "\",\n  \"load_after\": \"" << loadAfter
             << "\",\n  \"rounds\": " << rounds << ",\n  \"seconds_per_round\": " << seconds
             << ",\n  \"runs\": [";
        // sep starts as a newline and becomes ",\n" after the first entry, so the list has commas
        // between entries but none after the last.
        const char* sep = "\n";
        for (const auto& c : clients) {
            for (const char* op : {"word", "block"}) {
                const auto& runs = !std::strcmp(op, "word") ? c.word : c.block;
                // A kind with no runs is left out of "runs", but the client's other kind is still
                // written.
                if (runs.empty()) continue;
                const Run r = median(runs);
                json << sep << "    {\"client\": \"" << c.name << "\", \"request\": \"" << op
                     << "\", \"req_per_s\": " << rate(r) << ", \"p50_us\": " << r.p50us
                     << ", \"p99_us\": " << r.p99us << ", \"cpu_us_per_req\": " << cpuPerRequest(r)
                     << ", \"failures\": " << r.failures;
                if (r.fastShare >= 0) json << ", \"fast_share\": " << r.fastShare;
                json << "}";
                sep = ",\n";
            }
        }
        json << "\n  ],\n  \"fast_us\": " << bench::kFastUs << ",\n  \"ratios\": {";
        sep = "\n";
        for (const char* op : {"word", "block"}) {
            // Without library runs, "ratios" is written as an empty object.
            if (!l) break;
            const Run lr = pick(l, op);
            json << sep << "    \"" << op << "\": {";
            const char* inner = "";
            if (raw) {
                const Run rr = pick(raw, op);
                json << "\"p50_vs_raw\": " << lr.p50us / rr.p50us
                     << ", \"p99_vs_raw\": " << lr.p99us / rr.p99us
                     << ", \"rate_vs_raw\": " << rate(lr) / rate(rr)
                     << ", \"cpu_vs_raw\": " << cpuPerRequest(lr) / cpuPerRequest(rr);
                inner = ", ";
            }
            if (python)
                json << inner << "\"rate_vs_python\": " << rate(lr) / rate(pick(python, op));
            json << "}";
            sep = ",\n";
        }
        json << "\n  },\n  \"idle_percent_of_core\": {";
        // std::to_string writes six decimals; null is written where the client was not built or
        // its line was missing.
        json << "\"library\": " << (idleLib ? std::to_string(*idleLib) : "null")
             << ", \"busy_polling\": " << (idleBusy ? std::to_string(*idleBusy) : "null") << "}";
        json << ",\n  \"scale\": [";
        sep = "\n";
        for (const auto& r : scale) {
            json << sep << "    {\"request\": \"" << r.op << "\", \"boards\": " << r.boards
                 << ", \"req_per_s\": " << r.reqPerS << ", \"cpu_us_per_req\": " << r.cpuUsPerReq
                 << ", \"failures\": " << r.failures << "}";
            sep = ",\n";
        }
        json << "\n  ],\n  \"stream\": ";
        if (stream)
            json << "{\"boards\": " << stream->boards
                 << ", \"interval\": 8, \"seconds\": " << stream->seconds
                 << ", \"cpu_percent_of_core\": " << stream->cpuPercent
                 << ", \"sent\": " << stream->sent << ", \"stored\": " << stream->stored
                 << ", \"lost\": " << stream->lost() << ", \"reads\": " << stream->reads
                 << ", \"torn\": " << stream->torn << "}";
        else
            json << "null";
        json << ",\n  \"parser_mb_per_s\": {";
        sep = "";
        for (const auto& [name, mb] : parser) {
            json << sep << "\"" << name << "\": " << mb;
            sep = ", ";
        }
        json << "},\n  \"goals\": [";
        sep = "\n";
        for (const auto& g : goals) {
            json << sep << "    {\"goal\": \"" << g.name << "\", \"value\": " << g.value
                 << ", \"limit\": " << g.limit << ", \"at_most\": " << (g.atMost ? "true" : "false")
                 << ", \"met\": " << (g.met() ? "true" : "false") << "}";
            sep = ",\n";
        }
        json << "\n  ]\n}\n";
        // Set if the file could not be opened or any write failed; the program then ends with
        // status 1 after every figure has been printed.
        if (!json) {
            std::fprintf(stderr, "pyl71-bench: cannot write %s\n", jsonPath.c_str());
            return 1;
        }
    }
    return 0;
}
