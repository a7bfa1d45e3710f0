// pyl71-sim: plays PYL-71USB-QRS boards on pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Replay.h"
#include "pyl71sim/SimBoard.h"

using namespace pyl71sim;

namespace {

// Printed unchanged by -h or --help; the raw string lets the text carry quotes, backslashes and
// line breaks as they stand.
const char kHelp[] = R"help(Usage: pyl71-sim [options]

Plays one or more PYL-71USB-QRS boards, each on its own pseudo-terminal, and
answers the board's frame protocol on it until SIGINT or SIGTERM. It prints the
terminal path of each board, then "ready".

Board:
  --boards N          number of boards (default 1)
  --identity V        identification register (0x0F02) of the first board; board i
                      gets V + i (the board identity is the low 2 bits); default 0
  --mfr V             the member flags (MFR, 0x310-0x317, 64 bits) the boards show
                      at the start; with --scenario idle nothing changes them (a
                      host's write does not: the chip keeps its read-only registers)
  --earlier           boards of the earlier generation: snapshots carry the chip's
                      2048 bytes (0x000-0x7FF) instead of 520 (global memory + MFR)
  --unit-us N         automatic transfer: one interval unit in microseconds
                      (default 1000, so an interval of 100 sends a snapshot every 100 ms)
  --scenario NAME     what the chip does by itself:
                        idle     the chip at rest, all memory 0; only the host changes it
                        network  (default) station 1, own area 2 blocks, 12 Mbps, START
                                 set; while START (bit 8 of 0x366) is set, other stations
                                 (5, 12, 20, 33, 40, 58) join one by one in MFR
                                 (0x310-0x317), their global memory areas change every
                                 500 ms, and every 8 s mail arrives in receive buffer 0
                                 or 1 (0x400 / 0x500) with bits 7 and 6 of 0x348 / 0x34A
                                 set (a buffer whose bit 7 is still set is not used).
                                 Clearing START makes the stations leave; GMM (bit 15)
                                 takes the chip's own area out of MFR.
                        busy     network, and the whole global memory (0x000-0x1FF) is
                                 rewritten every 50 ms
  --log               print each request received, with the status answered, to stderr
  --end-on-eof        end when standard input reaches its end: a parent that holds
                      the other end of a pipe takes the simulator with it when it dies

Host device tree:
  --fake-host DIR     build DIR/sys (class/tty/ttyACM<n>, its USB interface with
                      driver cdc_acm, the USB device with idVendor 203c and idProduct
                      4302) and DIR/dev/ttyACM<n> -> the board's terminal, made last.
                      Point the library at it with PYL71_SYSFS_ROOT=DIR/sys and
                      PYL71_DEV_ROOT=DIR/dev. Removed again at exit. Board n has
                      the USB serial number SIMnnnn (SIM0000, SIM0001, ...).

Replay (the chip is otherwise idle):
  --replay FILE       play a recording of pyl71 record (FILE.vcd or FILE.csv) back as
                      the global memory and MFR of every board, from the start; of a
                      VCD of another writer its signals gm_AAAA (16 bits) and MFR (64
                      bits), x and z bits as 0. A file that cannot be played so is
                      refused with its line (exit status 1)
  --speed X           play it X times as fast (default 1; 0.5 is half speed)
  --loop              start the recording again when it ends

Shell:
  --print-env         start in the background with a fake host (a fresh temporary
                      folder unless --fake-host is given) and print, as shell
                      assignments, PYL71_SYSFS_ROOT, PYL71_DEV_ROOT and PYL71_SIM_PID
                      (the simulator's process: kill it to end it). So
                        eval "$(pyl71-sim --print-env --boards 2)"
                      gives a shell its simulated boards; kill "$PYL71_SIM_PID" ends them.

  --version           the simulator's version

Faults (applied to every board once --fault-after requests have come in):
  --fault-after N     arm the faults below right after board 0 answered its N-th
                      request, so they reach exactly the requests after it
                      (default 0: at start)
  --drop N            swallow the next N responses (the requests are carried out)
  --delay MS          delay every response by MS milliseconds
  --wrong-length N    the next N responses carry one data byte too many
  --wrong-end N       the next N responses end with 0x04 instead of 0x03
  --garbage N         send N bytes of garbage
  --stray             send a stray 0x02
  --silent            stop answering (requests are logged, not carried out)
  --hang-up           close the terminal and remove the board from the device tree,
                      as an unplug does (after --fault-after N: when the next request
                      comes in, so that the host has the N answers)
  --replug-after MS   after --hang-up: come back on a fresh terminal after MS ms, as a
                      board just plugged in (answering, no fault left, transfer stopped)

Commands on standard input (one a line, applied to every board): the fault
options above without their dashes ("drop 2", "delay 100", "silent on",
"silent off", "hang-up", "replug", ...), "snapshot" (push one snapshot) and
"status" (print each board's terminal and automatic transfer state).
)help";

// One batch of faults, from the command line or from one line on standard input. An unset optional
// leaves that fault as it is on the boards, and a false flag does nothing. A set value is handed
// to every board by applyOnBoards.
struct Faults {
    std::optional<unsigned> drop, delay, wrongLength, wrongEnd, garbage;
    bool stray = false, silent = false, hangUp = false;
    std::optional<unsigned> replugAfter;
};

// False, with the message printed, when text is no number.
bool parseNumber(const char* option, const char* text, unsigned& out) {
    // Base 0 reads "0x10" as 16, "010" as octal 8 and "10" as decimal. "08" is refused: the octal
    // parse stops at '8', so end is not at the terminator.
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text ? text : "", &end, 0);
    // Refuses an empty or missing text, trailing characters, an ERANGE overflow and anything above
    // 32 bits, because unsigned long can be wider than the unsigned it is stored in.
    if (!text || !*text || *end || errno || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "pyl71-sim: %s needs a number, got '%s'\n", option, text ? text : "");
        return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

// For command-line options: a bad number ends the program with status 2, the same status main
// returns for its other usage errors.
unsigned number(const char* option, const char* text) {
    unsigned v = 0;
    if (!parseNumber(option, text, v)) std::exit(2);
    return v;
}

// '...' with every ' inside written as '\'' : safe for eval in any POSIX shell.
std::string ShellQuoted(const std::string& text) {
    // Example: it's becomes 'it'\''s'. The first quote closes the quoted string, the escaped quote
    // adds a literal one, and the last quote reopens the string.
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The report of a simulator started by --print-env: a status byte ('+' running,
// '-' failed) and the text for the parent to print.
void Report(int fd, const std::string& text, bool running) {
    // Writes the status byte and the text as one message. It retries after a short write or EINTR
    // and gives up on any other error. Closing fd is what ends the parent's read loop with
    // end-of-file.
    std::string message(1, running ? '+' : '-');
    message += text;
    for (size_t done = 0; done < message.size();) {
        const ssize_t n = write(fd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Forks. The parent waits for the child's report, prints its text (on standard
// output when the child runs, on standard error when it failed) and exits; the
// child, in a session of its own with standard input, output and error on
// /dev/null, returns the writing end of the report pipe (-1 when the fork failed).
int StartInBackground() {
    int report[2];
    // O_CLOEXEC keeps both pipe ends out of any program this process might exec, so only the two
    // processes hold them.
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::perror("pyl71-sim: pipe");
        return -1;
    }
    // Flushes all stdio buffers before fork, so output still buffered is not written twice, once
    // by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("pyl71-sim: fork");
        return -1;
    }
    // Parent. It must close its own copy of the write end first, or read would never see
    // end-of-file while the parent itself still held a writer.
    if (child > 0) {
        close(report[1]);
        std::string text;
        char buf[1024];
        for (;;) {
            const ssize_t n = read(report[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(report[0]);
        // An empty report means the child closed the pipe, by exiting, before it called Report.
        if (text.empty() || text[0] != '+') {
            std::fputs(text.empty() ? "pyl71-sim: the simulator ended before it was ready\n"
                                    : text.c_str() + 1,
                       stderr);
            std::exit(1);
        }
        std::fputs(text.c_str() + 1, stdout);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    close(report[0]);
    // A new session takes the child off the caller's controlling terminal and process group, so
    // signals sent to that group, such as Ctrl-C, no longer reach it.
    setsid();
    // Command substitution waits until every writer of its pipe is closed. Moving the child's
    // standard descriptors to /dev/null lets $(...) return once the parent exits.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Closes the spare descriptor only when it is not one of the three it was just copied
        // onto.
        if (null > STDERR_FILENO) close(null);
    }
    return report[1];
}

// Owns the boards and, when a device tree is wanted, the fake host. hangUp, replug and command run
// on the main thread. applyOnBoards also runs on board 0's thread when faults are armed after a
// request count.
struct Sim {
    std::vector<std::unique_ptr<SimBoard>> boards;
    std::unique_ptr<FakeHost> host;

    void hangUp() {
        // Each board leaves the device tree before its terminal closes, so the tree never points
        // at a terminal that is already gone.
        for (size_t i = 0; i < boards.size(); ++i) {
            if (host) host->unplug(static_cast<unsigned>(i));
            boards[i]->hangUp();
            std::printf("board %zu: hung up\n", i);
        }
        std::fflush(stdout);
    }
    void replug() {
        // The reverse order of hangUp: the board first gets its fresh terminal, then the device
        // tree is plugged to point at that new terminal, and the new path is printed.
        for (size_t i = 0; i < boards.size(); ++i) {
            boards[i]->replug();
            if (host) host->plug(static_cast<unsigned>(i), *boards[i]);
            std::printf("board %zu: %s\n", i, boards[i]->path().c_str());
        }
        std::fflush(stdout);
    }
    // The board-thread part of apply(): every fault but the hang-up, which the main
    // thread does (a board cannot stop its own thread). Boards that are to hang up go
    // silent here already, so no request after the trigger is answered.
    void applyOnBoards(const Faults& f) {
        for (auto& b : boards) {
            if (f.drop) b->dropResponses(*f.drop);
            if (f.delay) b->setResponseDelayMs(*f.delay);
            if (f.wrongLength) b->wrongLengthResponses(*f.wrongLength);
            if (f.wrongEnd) b->wrongEndByteResponses(*f.wrongEnd);
            if (f.garbage) {
                std::vector<uint8_t> junk(*f.garbage);
                for (size_t i = 0; i < junk.size(); ++i)
                    junk[i] = static_cast<uint8_t>(0x5A + 37 * i) | 0x80;  // no 0x02
                b->sendRaw(junk);
            }
            if (f.stray) b->sendRaw({0x02});
            if (f.silent || f.hangUp) b->setSilent(true);
        }
    }
    void apply(const Faults& f) {
        applyOnBoards(f);
        if (f.hangUp) hangUp();
    }
    void command(const std::string& line) {
        // Only the first two words are read: the command and its argument. Anything after them on
        // the line is ignored.
        std::istringstream in(line);
        std::string word, arg;
        in >> word >> arg;
        if (word.empty()) return;
        Faults f;
        // A line with a bad number is reported and left out: the boards play on.
        unsigned value = 0;
        // These commands need a number. With the argument missing, arg is empty and parseNumber
        // reports it and refuses it.
        const bool counted = word == "drop" || word == "delay" || word == "wrong-length" ||
                             word == "wrong-end" || word == "garbage";
        if (counted && !parseNumber(word.c_str(), arg.c_str(), value)) return;
        // Each branch fills exactly one field of f, so apply changes only that fault and leaves
        // the boards' other faults as they are.
        if (word == "drop")
            f.drop = value;
        else if (word == "delay")
            f.delay = value;
        else if (word == "wrong-length")
            f.wrongLength = value;
        else if (word == "wrong-end")
            f.wrongEnd = value;
        else if (word == "garbage")
            f.garbage = value;
        else if (word == "stray")
            f.stray = true;
        else if (word == "silent") {
            // Any argument but "off", or none at all, turns silence on: "silent" alone silences
            // every board.
            for (auto& b : boards) b->setSilent(arg != "off");
            return;
        } else if (word == "hang-up")
            f.hangUp = true;
        else if (word == "replug")
            return replug();
        else if (word == "snapshot") {
            for (auto& b : boards) b->sendSnapshot();
            return;
        } else if (word == "status") {
            // Prints each board's terminal path, a hung-up mark, its automatic transfer interval
            // and the number of requests it has received.
            for (size_t i = 0; i < boards.size(); ++i)
                std::printf("board %zu: %s%s, automatic transfer %u, %zu requests\n", i,
                            boards[i]->path().c_str(), boards[i]->hungUp() ? " (hung up)" : "",
                            boards[i]->autoTransferInterval(), boards[i]->requestCount());
            std::fflush(stdout);
            return;
        } else {
            std::fprintf(stderr, "pyl71-sim: unknown command '%s'\n", word.c_str());
            return;
        }
        // Reached only by the fault commands; the other commands have already returned.
        apply(f);
    }
};

}  // namespace

// Reads all options first and checks how they combine. It then optionally forks into the
// background, sets up signals, boards, device tree and replay, and arms the faults. Only after
// that does it print "ready" and run the poll loop until a signal arrives or, with --end-on-eof,
// until standard input ends.
int main(int argc, char** argv) {
    unsigned boards = 1, identity = 0, faultAfter = 0;
    std::optional<uint64_t> members;
    SimOptions options;
    options.scenario = Scenario::Network;
    bool scenarioGiven = false;
    std::string replayFile;
    double speed = 1.0;
    bool loop = false, speedGiven = false;
    std::string fakeHost;
    Faults faults;
    bool anyFault = false;
    bool endOnEof = false;
    bool printEnv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i onto the option's argument, so the loop skips it. Returns nullptr when the
        // option is the last word, and the checks after each call treat that as a missing value.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("pyl71-sim %s\n", PYL71_VERSION);
            return 0;
        } else if (a == "--replay") {
            const char* file = value();
            if (!file || !*file) {
                std::fprintf(stderr, "pyl71-sim: --replay needs a .vcd or .csv file\n");
                return 2;
            }
            replayFile = file;
        } else if (a == "--speed") {
            const char* text = value();
            char* end = nullptr;
            speed = text ? std::strtod(text, &end) : 0;
            // !(speed > 0) also rejects NaN, which fails every comparison. For example, "0.5"
            // passes, while "0", "-2" and "nan" are refused.
            if (!text || !*text || *end || !(speed > 0) || speed > 1e6) {
                std::fprintf(stderr, "pyl71-sim: --speed takes a factor above 0, e.g. 2 or 0.5\n");
                return 2;
            }
            speedGiven = true;
        } else if (a == "--loop") {
            loop = true;
        } else if (a == "--boards") {
            boards = number("--boards", value());
            // Outside 1 to 16 is refused: "0" parses as a number, but the range check still
            // rejects it.
            if (boards < 1 || boards > 16) {
                std::fprintf(stderr, "pyl71-sim: --boards takes 1 to 16\n");
                return 2;
            }
        } else if (a == "--identity") {
            identity = number("--identity", value());
            if (identity > 0xFFFF) {
                std::fprintf(stderr, "pyl71-sim: --identity takes a 16-bit value\n");
                return 2;
            }
        } else if (a == "--mfr") {
            const char* text = value();
            char* end = nullptr;
            errno = 0;
            // Parsed separately from number() because the value needs all 64 bits. An overflow
            // shows up as ERANGE in errno.
            const unsigned long long v = text ? std::strtoull(text, &end, 0) : 0;
            if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0) {
                std::fprintf(stderr, "pyl71-sim: --mfr takes a 64-bit value (0x...)\n");
                return 2;
            }
            members = v;
        } else if (a == "--earlier") {
            options.earlierGeneration = true;
        } else if (a == "--unit-us") {
            // Zero is refused here; the help text describes this value as the length of one
            // interval unit.
            options.snapshotUnitUs = number("--unit-us", value());
            if (options.snapshotUnitUs == 0) {
                std::fprintf(stderr, "pyl71-sim: --unit-us must be at least 1\n");
                return 2;
            }
        } else if (a == "--scenario") {
            const char* name = value();
            if (!name || !parseScenario(name, options.scenario)) {
                std::fprintf(stderr, "pyl71-sim: --scenario takes idle, network or busy\n");
                return 2;
            }
            scenarioGiven = true;
        } else if (a == "--log") {
            options.logRequests = true;
        } else if (a == "--print-env") {
            printEnv = true;
        } else if (a == "--end-on-eof") {
            endOnEof = true;
        } else if (a == "--fake-host") {
            const char* dir = value();
            if (!dir || !*dir) {
                std::fprintf(stderr, "pyl71-sim: --fake-host needs a folder\n");
                return 2;
            }
            fakeHost = dir;
        } else if (a == "--fault-after") {
            // --fault-after and --replug-after leave anyFault unset, so on their own they arm
            // nothing.
            faultAfter = number("--fault-after", value());
        } else if (a == "--drop") {
            faults.drop = number("--drop", value()), anyFault = true;
        } else if (a == "--delay") {
            faults.delay = number("--delay", value()), anyFault = true;
        } else if (a == "--wrong-length") {
            faults.wrongLength = number("--wrong-length", value()), anyFault = true;
        } else if (a == "--wrong-end") {
            faults.wrongEnd = number("--wrong-end", value()), anyFault = true;
        } else if (a == "--garbage") {
            faults.garbage = number("--garbage", value()), anyFault = true;
        } else if (a == "--stray") {
            // The chained assignment sets both the fault flag and anyFault to true.
            faults.stray = anyFault = true;
        } else if (a == "--silent") {
            faults.silent = anyFault = true;
        } else if (a == "--hang-up") {
            faults.hangUp = anyFault = true;
        } else if (a == "--replug-after") {
            faults.replugAfter = number("--replug-after", value());
        } else {
            std::fprintf(stderr, "pyl71-sim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }

    std::optional<Recording> recording;
    if (!replayFile.empty()) {
        if (scenarioGiven) {
            std::fprintf(stderr,
                         "pyl71-sim: --replay plays a recording: --scenario does not apply\n");
            return 2;
        }
        // Forced to Idle so that only the recording, and the host, change the boards' memory.
        options.scenario = Scenario::Idle;
        try {
            recording = ReadRecording(replayFile);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pyl71-sim: %s\n", e.what());
            return 1;
        }
        // x and z bits do not stop playback; they play as 0 and are reported once, with the first
        // line that had them.
        if (recording->unknownValues > 0)
            std::fprintf(stderr,
                         "pyl71-sim: %s line %zu: x or z bits play as 0 (values with them: %llu)\n",
                         replayFile.c_str(), recording->firstUnknownLine,
                         static_cast<unsigned long long>(recording->unknownValues));
    } else if (speedGiven || loop) {
        std::fprintf(stderr, "pyl71-sim: --speed and --loop apply to --replay\n");
        return 2;
    }

    // --print-env: the simulator goes on in a child of its own session; the parent prints
    // what the child reports through a pipe and ends, so that $(...) returns.
    int reportFd = -1;
    if (printEnv) {
        // The background child's standard input is /dev/null, which reads as end-of-file at once,
        // so --end-on-eof would end it immediately.
        if (endOnEof) {
            std::fprintf(
                stderr,
                "pyl71-sim: --print-env runs in the background: --end-on-eof does not apply\n");
            return 2;
        }
        // Past this point only the child runs; the parent exits inside StartInBackground. -1 means
        // the pipe or the fork failed.
        reportFd = StartInBackground();
        if (reportFd < 0) return 1;
    }

    // Signals are taken from a descriptor; every thread started later inherits the mask.
    sigset_t signals;
    // The mask is set before any board thread starts, so every thread blocks these signals and
    // only the signalfd sees them. SIGHUP also ends the loop.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigfd < 0) {
        std::perror("pyl71-sim: signalfd");
        return 1;
    }

    Sim sim;
    std::unique_ptr<ReplayPlayer> player;
    try {
        for (unsigned i = 0; i < boards; ++i) {
            // Each board gets its own copy of the options, with identity + i and its own name.
            SimOptions o = options;
            o.identity = static_cast<uint16_t>(identity + i);
            o.name = "board " + std::to_string(i);
            sim.boards.push_back(std::make_unique<SimBoard>(o));
            // The member flags are spread byte by byte from the lowest bits up. For example, --mfr
            // 0x0102 puts 0x02 at PYL71_MFR and 0x01 at PYL71_MFR + 1.
            for (unsigned b = 0; members && b < PYL71_MFR_BYTES; ++b) {
                sim.boards.back()->setByte(static_cast<uint16_t>(PYL71_MFR + b),
                                           static_cast<uint8_t>(*members >> (8 * b)));
            }
            std::printf("board %u: %s (identity 0x%04X, scenario %s)\n", i,
                        sim.boards.back()->path().c_str(), unsigned{o.identity},
                        scenarioName(o.scenario));
        }
        // --print-env needs sysRoot and devRoot for its report, so it always builds a host, even
        // when fakeHost is empty.
        if (!fakeHost.empty() || printEnv) {
            sim.host = std::make_unique<FakeHost>(fakeHost);
            for (auto& b : sim.boards) {
                // n is the number the host gave the board, used in both its serial and its device
                // name. Board 3 becomes SIM0003 and ttyACM3; 16 bytes hold "SIM" plus any 32-bit
                // number and the terminator.
                const unsigned n = sim.host->addBoard(*b);
                // A serial number, as a USB board has, for --serial.
                char serial[16];
                std::snprintf(serial, sizeof serial, "SIM%04u", n);
                sim.host->setSerial(n, serial);
                std::printf("board %u: %s/ttyACM%u\n", n, sim.host->devRoot().c_str(), n);
            }
        }
        if (recording) {
            // Raw pointers: the player does not own the boards, which is why it is reset before
            // they are cleared at exit.
            std::vector<SimBoard*> played;
            for (auto& b : sim.boards) played.push_back(b.get());
            std::printf("replaying %s: %zu changes over %.3f s, speed %g%s\n", replayFile.c_str(),
                        recording->changes.size(), recording->endUs / 1e6, speed,
                        loop ? ", looped" : "");
            player = std::make_unique<ReplayPlayer>(std::move(*recording), std::move(played), speed,
                                                    loop);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pyl71-sim: %s\n", e.what());
        // Also tells the waiting --print-env parent about the failure, so it prints the message
        // and exits with 1.
        if (reportFd >= 0) Report(reportFd, std::string("pyl71-sim: ") + e.what() + "\n", false);
        return 1;
    }
    // The faults are armed on board 0's thread right after its faultAfter-th request,
    // so that they reach the very next request; the main thread then does the rest.
    // Armed before "ready": whoever waits for it may send at once.
    const int armed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (armed < 0) {
        std::perror("pyl71-sim: eventfd");
        return 1;
    }
    // Captures sim and faults by reference; both live in main until after the loop, when the
    // boards that could call arm are destroyed.
    const auto arm = [&sim, &faults, armed] {
        sim.applyOnBoards(faults);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(armed, &one, sizeof one);
    };
    // With no count to wait for, the faults go on at once on the main thread. The eventfd write
    // still lets the loop carry out a hang-up.
    if (anyFault && faultAfter == 0)
        arm();
    else if (anyFault)
        sim.boards[0]->afterRequest(faultAfter, arm);
    std::printf("ready\n");
    if (reportFd >= 0) {
        std::string env;
        // sim.host is always set here, since --print-env forced its creation above.
        env +=
            "PYL71_SYSFS_ROOT=" + ShellQuoted(sim.host->sysRoot()) + "; export PYL71_SYSFS_ROOT;\n";
        env += "PYL71_DEV_ROOT=" + ShellQuoted(sim.host->devRoot()) + "; export PYL71_DEV_ROOT;\n";
        env += "PYL71_SIM_PID=" + std::to_string(getpid()) + "; export PYL71_SIM_PID;\n";
        Report(reportFd, env, true);
        // Report has already closed the descriptor; -1 keeps that closed number from being used
        // again.
        reportFd = -1;
    }
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> replugAt;
    // --hang-up after --fault-after N: the board (silent since the N-th answer) hangs up
    // when the next request comes in. Hanging up at once would take the N answers
    // with it while the host has not read them (a closed terminal drops its input).
    bool hangUpOnNextRequest = false;
    const auto hangUpNow = [&] {
        hangUpOnNextRequest = false;
        sim.hangUp();
        if (faults.replugAfter)
            replugAt = Clock::now() + std::chrono::milliseconds(*faults.replugAfter);
    };

    bool stdinOpen = true;
    std::string line;
    for (;;) {
        // The replug deadline fires once and is then cleared, so each hang-up leads to at most one
        // replug.
        if (replugAt && Clock::now() >= *replugAt) {
            replugAt.reset();
            sim.replug();
        }
        // The request count has no descriptor to wake poll, so it is checked on each turn. A count
        // above faultAfter means request N + 1 has arrived.
        if (hangUpOnNextRequest && sim.boards[0]->requestCount() > faultAfter) hangUpNow();
        pollfd fds[3] = {{sigfd, POLLIN, 0}, {armed, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Without a deadline poll waits with no limit. The replug delay is rounded up, so 2.3 ms
        // becomes 3, and poll does not wake just before the deadline and spin. A deadline already
        // passed gives 0.
        int timeout = -1;
        if (replugAt)
            timeout = static_cast<int>(std::max<long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(*replugAt - Clock::now()).count()));
        // While a hang-up waits for the next request, poll wakes at least every millisecond to
        // check the request count.
        if (hangUpOnNextRequest) timeout = timeout < 0 ? 1 : std::min(timeout, 1);
        // Once standard input has ended it is left out of the set, by passing 2; this works
        // because it is the last entry.
        if (poll(fds, stdinOpen ? 3 : 2, timeout) < 0 && errno != EINTR) break;
        // Any of the blocked signals ends the loop. The signal is not read, since the program is
        // ending.
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN) {  // the faults were armed
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(armed, &count, sizeof count);
            // After a request count the hang-up waits for the next request, so the host can still
            // read the N answers. With faultAfter 0 it happens at once.
            if (faults.hangUp) {
                if (faultAfter > 0)
                    hangUpOnNextRequest = true;
                else
                    hangUpNow();
            }
        }
        // POLLHUP and POLLERR are included, so a closed pipe leads to a read that returns 0 and is
        // handled as end-of-file.
        if (stdinOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[512];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                if (endOnEof) break;
                stdinOpen = false;
                continue;
            }
            line.append(buf, static_cast<size_t>(n));
            // Runs every complete line and keeps a partial one for the next read. A command that
            // throws is reported, and the loop and the boards go on.
            for (size_t eol; (eol = line.find('\n')) != std::string::npos;) {
                try {
                    sim.command(line.substr(0, eol));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "pyl71-sim: %s\n", e.what());
                }
                line.erase(0, eol + 1);
            }
        }
    }
    // The player goes first, because it holds raw pointers to the boards destroyed below.
    player.reset();
    // The device tree goes first, so that nobody finds a board that is about to vanish.
    sim.host.reset();
    // The boards go after the device tree, as the comment above explains, and before the eventfd
    // that their arm callback writes to.
    sim.boards.clear();
    close(armed);
    close(sigfd);
    return 0;
}
