#include "Commands.h"

#include "Format.h"
#include "Recording.h"
#include "RegisterCommands.h"
#include "StateCommands.h"

#include <BoardList.h>
#include <pyl71usbqrs.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace pyl71cli {

namespace {

using Clock = std::chrono::steady_clock;

// Standard output as the tool left it: a failed write is reported at the end
// (exit status 1), and a watch ends at the first one.
struct Output {
    bool closedAtStart = false;  // fd 1 was not open: /dev/null stands in for it
    bool wrote = false;
    int error = 0;  // errno of the failed write
    bool reported = false;
};
Output output;

void printOut(const std::string& text) {
    output.wrote = output.wrote || !text.empty();
    errno = 0;
    if (std::fputs(text.c_str(), stdout) == EOF && output.error == 0) {
        output.error = errno;
    }
}

// False once a write to standard output has failed, or (with `readerCheck`)
// once its reader has gone.
bool outputUsable(bool readerCheck) {
    if (output.closedAtStart && output.wrote) {
        return false;
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        output.error = output.error != 0 ? output.error : errno != 0 ? errno : EIO;
        return false;
    }
#ifndef _WIN32
    // A pipe whose reader has gone reports an error on its writing end before
    // anything is written: a quiet watch ends too.
    pollfd p{STDOUT_FILENO, 0, 0};
    if (readerCheck && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
        output.error = EPIPE;
        return false;
    }
#else
    (void)readerCheck;
#endif
    return true;
}

int deviceError(const std::string& what) {
    const int32_t lastError = PylGetLastError();
    outputUsable(false);
    std::fputs(deviceErrorLine(what, lastError).c_str(), stderr);
    return exitDeviceError;
}

int plainError(const std::string& what) {
    outputUsable(false);
    std::fprintf(stderr, "pyl71: %s\n", what.c_str());
    return exitDeviceError;
}

// One open board; closed when it goes out of scope.
class OpenBoard {
public:
    explicit OpenBoard(int32_t index) : index_(index), handle_(PylOpenHandle(index)) {}
    ~OpenBoard() {
        if (isOpen()) {
            PylCloseHandle(handle_);
        }
    }
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;

    bool isOpen() const { return handle_ != PYL_INVALID_HANDLE && handle_ != 0; }
    PylHandle handle() const { return handle_; }
    int32_t index() const { return index_; }

    // Closes now so that a failed close can be reported. The library releases
    // the handle even when the close reports the failed stop of a transfer.
    bool close() {
        const bool closed = PylCloseHandle(handle_) == 1;
        handle_ = PYL_INVALID_HANDLE;
        return closed;
    }

private:
    int32_t index_;
    PylHandle handle_;
};

int openFailed(int32_t index) { return deviceError("cannot open board " + std::to_string(index)); }

// The end of every command on an open board: the close is a board request too
// (it stops a running transfer), so its failure is reported.
int finish(OpenBoard& board, int status) {
    if (!board.close()) {
        deviceError("closing board " + std::to_string(board.index()) + " failed");
        return exitDeviceError;
    }
    return status;
}

int runList(const ListCommand& list, const std::optional<int32_t>& onlyBoard, bool json) {
    std::vector<pyl71::BoardPort> ports;
    pyl71::ListBoards(ports);
    const int32_t count = PylCountDevice();
    // The library counts up to four boards and reports more as -1.
    if (list.countOnly) {
        printOut(json ? "{\"count\":" + std::to_string(count) + "}\n"
                      : std::to_string(count < 0 ? 5 : count) + "\n");
        return exitOk;
    }
    std::vector<std::pair<int32_t, BoardState>> boards;
    const int32_t first = onlyBoard.value_or(0);
    const int32_t last = onlyBoard ? *onlyBoard : static_cast<int32_t>(ports.size()) - 1;
    for (int32_t index = first; index <= last; ++index) {
        OpenBoard board(index);
        BoardState state;
        if (!board.isOpen()) {
            const int32_t lastError = PylGetLastError();
            if (lastError == PYL_ERR_NO_BOARD) {
                if (onlyBoard) {
                    return openFailed(index);
                }
                break;  // the boards went away since the count
            }
            state.kind = lastError == PYL_ERR_PORT ? BoardState::busy : BoardState::unreadable;
            state.lastError = lastError;
        } else {
            const int32_t identity = PylBoardID(board.handle());
            if (identity < 0) {
                state.kind = BoardState::unreadable;
                state.lastError = PylGetLastError();
            } else {
                state.identity = identity;
            }
        }
        if (static_cast<size_t>(index) < ports.size()) {
            state.port = ports[static_cast<size_t>(index)].devicePath;
            state.usbPath = ports[static_cast<size_t>(index)].usbPath;
            state.serial = ports[static_cast<size_t>(index)].serial;
        }
        boards.emplace_back(index, state);
    }
    if (json) {
        printOut(jsonBoards(count, boards));
        return exitOk;
    }
    printOut(count < 0 ? std::string("boards: 5 or more\n")
                       : "boards: " + std::to_string(count) + "\n");
    for (const auto& [index, state] : boards) {
        printOut(formatBoardLine(index, state));
    }
    return exitOk;
}

int runRead(OpenBoard& board, const ReadCommand& read, bool json) {
    std::vector<uint16_t> words(read.words);
    if (read.words == 1) {
        if (PylReadWord(board.handle(), read.address, words.data()) != 1) {
            return deviceError("reading the word at " + hexAddress(read.address) + " failed");
        }
    } else {
        std::vector<uint8_t> bytes(2u * read.words);
        if (PylReadData(board.handle(), read.address, read.words, bytes.data()) != 1) {
            return deviceError("reading " + std::to_string(read.words) + " words at " +
                               hexAddress(read.address) + " failed");
        }
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    if (json) {
        printOut(jsonWords(read.address, words));
    } else {
        printOut(read.words == 1 ? formatValue(words[0]) : formatWords(read.address, words));
    }
    return exitOk;
}

int runWrite(OpenBoard& board, const WriteCommand& write) {
    if (write.words.size() == 1) {
        if (PylWriteWord(board.handle(), write.address, write.words[0]) != 1) {
            return deviceError("writing the word at " + hexAddress(write.address) + " failed");
        }
        return exitOk;
    }
    // Chip order: the low byte of each word at the even address.
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * write.words.size());
    for (uint16_t word : write.words) {
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    const auto count = static_cast<uint32_t>(write.words.size());
    if (PylWriteData(board.handle(), write.address, count, bytes.data()) != 1) {
        return deviceError("writing " + std::to_string(count) + " words at " +
                           hexAddress(write.address) + " failed");
    }
    return exitOk;
}

int runDump(OpenBoard& board, const DumpCommand& dump, bool json) {
    const uint16_t size = dump.all ? chipImageBytes : globalMemoryBytes;
    std::vector<uint8_t> bytes(size);
    if (PylReadData(board.handle(), 0, size / 2u, bytes.data()) != 1) {
        return deviceError("reading " + std::to_string(size) + " bytes from 0x0000 failed");
    }
    printOut(json ? jsonBytes(0, bytes) : hexDump(0, bytes));
    return exitOk;
}

int runProtectRead(OpenBoard& board, const ProtectReadCommand& read, bool json) {
    std::array<uint8_t, 8> bytes{};
    if (PylReadProtect(board.handle(), read.block, bytes.data()) != 1) {
        return deviceError("reading protection block " + std::to_string(read.block) + " failed");
    }
    printOut(json ? jsonProtect(read.block, bytes) : formatProtect(bytes));
    return exitOk;
}

int runProtectWrite(OpenBoard& board, const ProtectWriteCommand& write) {
    if (PylWriteProtect(board.handle(), write.block, write.bytes.data()) != 1) {
        return deviceError("writing protection block " + std::to_string(write.block) + " failed");
    }
    return exitOk;
}

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested.store(true); }

// Ctrl-C and termination end the watch loop instead of the program, so that
// the transfer is stopped and the board closed on the way out.
#ifdef _WIN32
// Windows: Ctrl-C and Ctrl-Break reach the C run-time's SIGINT and SIGBREAK.
class StopSignals {
public:
    StopSignals()
        : oldInt_(std::signal(SIGINT, requestStop)),
          oldBreak_(std::signal(SIGBREAK, requestStop)) {}
    ~StopSignals() {
        std::signal(SIGINT, oldInt_);
        std::signal(SIGBREAK, oldBreak_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void (*oldInt_)(int);
    void (*oldBreak_)(int);
};
#else
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        sigaction(SIGHUP, &action, &oldHup_);
        // A closed pipe (watch | head) shows as a failed write, not a kill.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGHUP, &oldHup_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {
    }, oldTerm_{}, oldHup_{}, oldPipe_{};
};
#endif  // _WIN32

void pause(long milliseconds) {
    timespec delay{0, milliseconds * 1000000L};
    nanosleep(&delay, nullptr);  // a signal ends it early, which is what we want
}

// A link that is known dead: the library has given up on the board.
bool linkDead(int32_t lastError) {
    return lastError == PYL_ERR_TIMEOUT_RECOVERED || lastError == PYL_ERR_TIMEOUT_FAILED ||
           lastError == PYL_ERR_LINK_FAILED;
}

// The snapshot loop shared by watch and record: starts the transfer, calls
// `seen` with each snapshot that differs from the one before (and the first),
// and stops the transfer at the end unless the link is dead (the close then
// tries once more). `seen` returns false to end the loop; `tick` runs every
// round and returns false to end it too.
template <typename Seen, typename Tick>
int snapshotLoop(OpenBoard& board, uint16_t interval, const std::string& started, long periodMs,
                 bool withMfr, Seen&& seen, Tick&& tick) {
    StopSignals signals;
    if (PylStartAutoTrans(board.handle(), interval) != 1) {
        return deviceError("starting the automatic transfer failed");
    }
    std::fputs(started.c_str(), stderr);  // the transfer runs: scripts may wait for this line
    int status = exitOk;
    bool stopTransfer = true;
    std::array<uint8_t, globalMemoryBytes> gm{};
    std::array<uint8_t, 8> mfr{};
    std::array<uint8_t, globalMemoryBytes> lastGm{};
    std::array<uint8_t, 8> lastMfr{};
    bool haveFirst = false;
    while (!stopRequested.load() && tick()) {
        if (PylReadGM(board.handle(), gm.data()) == 1 &&
            (!withMfr || PylReadMFR(board.handle(), mfr.data()) == 1)) {
            if (!haveFirst || gm != lastGm || mfr != lastMfr) {
                if (!seen(haveFirst, lastGm, gm, mfr)) {
                    status = exitDeviceError;
                    break;
                }
                lastGm = gm;
                lastMfr = mfr;
                haveFirst = true;
            }
        } else if (const int32_t lastError = PylGetLastError(); lastError != PYL_ERR_RESPONSE) {
            // Error 6 only means no snapshot has arrived yet; anything else is the link.
            status = deviceError("reading the newest snapshot failed");
            stopTransfer = !linkDead(lastError);
            break;
        }
        pause(periodMs);
    }
    if (stopTransfer && PylStopAutoTrans(board.handle()) != 1 && status == exitOk) {
        status = deviceError("stopping the automatic transfer failed");
    }
    stopRequested.store(false);
    return status;
}

int outputFailed() {
    output.reported = true;
    return plainError(std::string("writing to standard output failed: ") +
                      (output.closedAtStart
                           ? "it is closed"
                           : std::strerror(output.error != 0 ? output.error : EIO)));
}

int runWatch(OpenBoard& board, const WatchCommand& watch, bool json) {
    const std::string started = "pyl71: watching the global memory of board " +
                                std::to_string(board.index()) + " (interval " +
                                std::to_string(watch.interval) + "); Ctrl-C stops\n";
    const auto start = Clock::now();
    bool writeFailed = false;
    const int status = snapshotLoop(
        board, watch.interval, started, 10, false,
        [&](bool haveBefore, const auto& before, const auto& after, const auto&) {
            if (haveBefore) {
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                printOut(json ? jsonChanges(seconds, 0, before, after)
                              : formatChanges(0, before, after));
            }
            writeFailed = !outputUsable(true);
            return !writeFailed;
        },
        [&] {
            writeFailed = !outputUsable(true);
            return !writeFailed;
        });
    if (writeFailed) {
        outputFailed();
        return exitDeviceError;
    }
    return status;
}

int runRecord(OpenBoard& board, const RecordCommand& record, Recording& file) {
#ifdef _WIN32
    const bool progressOnTerminal = ::_isatty(2) != 0;
#else
    const bool progressOnTerminal = ::isatty(STDERR_FILENO) == 1;
#endif
    const auto start = Clock::now();
    std::optional<Clock::time_point> first;
    auto nextProgress = start + std::chrono::seconds(1);
    const auto progress = [&](bool last) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr,
                     "%spyl71: recording %s: %.1f s, %llu snapshots with changes, %llu changes%s",
                     progressOnTerminal ? "\r" : "", record.output.c_str(), seconds,
                     static_cast<unsigned long long>(file.snapshots()),
                     static_cast<unsigned long long>(file.changes()),
                     progressOnTerminal && !last ? "" : "\n");
    };
    const std::string started = "pyl71: recording board " + std::to_string(board.index()) +
                                " (interval " + std::to_string(record.interval) + ") into " +
                                record.output + "; Ctrl-C stops\n";
    const int status = snapshotLoop(
        board, record.interval, started, 2, true,
        [&](bool, const auto&, const auto& gm, const auto& mfr) {
            const auto now = Clock::now();
            if (!first) {
                first = now;
            }
            file.add(
                static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - *first).count()),
                gm, mfr);
            return true;
        },
        [&] {
            const auto now = Clock::now();
            if (now >= nextProgress) {
                progress(false);
                nextProgress = now + std::chrono::seconds(1);
            }
            return !record.durationS ||
                   std::chrono::duration<double>(now - start).count() < *record.durationS;
        });
    progress(true);
    const uint64_t endUs =
        first ? static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *first)
                        .count())
              : 0;
    std::string error;
    if (!file.finish(endUs, error)) {
        plainError(error);
        return exitDeviceError;
    }
    return status;
}

// The path with links resolved, or "" when it does not exist.
std::string resolvedPath(const std::string& path) {
#ifdef _WIN32
    char resolved[_MAX_PATH];
    return ::_fullpath(resolved, path.c_str(), sizeof resolved) != nullptr ? std::string(resolved)
                                                                           : std::string();
#else
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
#endif
}

bool setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    return ::_putenv_s(name, value.c_str()) == 0;
#else
    return ::setenv(name, value.c_str(), 1) == 0;
#endif
}

// --port PATH: the board's index, with PATH added to the library's extra ports
// unless discovery lists it already.
std::optional<int32_t> indexOfPort(const std::string& path) {
    std::vector<pyl71::BoardPort> ports;
    pyl71::ListBoards(ports);
    const std::string wanted = resolvedPath(path);
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].devicePath == path ||
            (!wanted.empty() && resolvedPath(ports[i].devicePath) == wanted)) {
            return static_cast<int32_t>(i);
        }
    }
    const char* extra = std::getenv("PYL71_PORTS");
    if (!setEnvironment("PYL71_PORTS", extra != nullptr && *extra != '\0'
                                           ? std::string(extra) + ":" + path
                                           : path)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(ports.size());
}

}  // namespace

void prepareOutput() {
#ifndef _WIN32
    // A closed standard output or error would be taken by the board's port when
    // it opens, and the output would go to the board: /dev/null stands in.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            if (fd == STDOUT_FILENO) {
                output.closedAtStart = true;
            }
        }
    }
    // A closed pipe shows as a failed write, not as a kill that would leave the
    // board's transfer running.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int finishOutput(int status) {
    if (!outputUsable(false) || (errno = 0, std::fclose(stdout) != 0)) {
        output.error = output.error != 0 ? output.error : errno;
        if (!output.reported) {
            outputFailed();
        }
        return exitDeviceError;
    }
    return status;
}

int runCommand(const Invocation& invocation) {
    if (std::holds_alternative<HelpCommand>(invocation.command)) {
        printOut(usageText());
        return exitOk;
    }
    if (std::holds_alternative<VersionCommand>(invocation.command)) {
        char library[64];
        std::snprintf(library, sizeof library, "library version 0x%04X\n",
                      static_cast<unsigned>(PylGetVersion()));
        printOut(versionText() + library);
        return exitOk;
    }
    if (invocation.trace) {
        // A fresh trace for this command; the library appends to it.
        if (*invocation.trace != "-") {
            const int fd = ::open(invocation.trace->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return plainError("cannot create the trace file " + *invocation.trace + ": " +
                                  std::strerror(errno));
            }
            ::close(fd);
        }
        setEnvironment("PYL71_TRACE", *invocation.trace);
    }
    std::optional<int32_t> chosen = invocation.board;
    if (invocation.port) {
        chosen = indexOfPort(*invocation.port);
        if (!chosen) {
            return plainError("cannot name the port " + *invocation.port + " to the library");
        }
    }
    if (const auto* list = std::get_if<ListCommand>(&invocation.command)) {
        return runList(*list, chosen, invocation.json);
    }
    if (const auto* regs = std::get_if<RegsCommand>(&invocation.command); regs && regs->namesOnly) {
        printOut(registerNames());
        return exitOk;
    }
    if (const auto status =
            runStateWithoutBoard(invocation.command, invocation.json, {printOut, deviceError})) {
        return *status;
    }
    const int32_t index = chosen.value_or(0);
    // The file is made before the board is touched, so that a wrong name sends nothing.
    std::unique_ptr<Recording> recording;
    if (const auto* record = std::get_if<RecordCommand>(&invocation.command)) {
        std::string error;
        recording = Recording::create(
            record->output, record->firstWord, record->lastWord,
            "board " + std::to_string(index) + ", interval " + std::to_string(record->interval),
            error);
        if (!recording) {
            return plainError(error);
        }
    }
    OpenBoard board(index);
    if (!board.isOpen()) {
        if (invocation.port) {
            return deviceError("cannot open the board on " + *invocation.port);
        }
        return openFailed(board.index());
    }
    if (invocation.timeoutMs) {
        PylSetTimeOutMs(board.handle(), *invocation.timeoutMs);
    }
    const bool json = invocation.json;
    const int status = std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, ReadCommand>) {
                return runRead(board, command, json);
            } else if constexpr (std::is_same_v<C, WriteCommand>) {
                return runWrite(board, command);
            } else if constexpr (std::is_same_v<C, DumpCommand>) {
                return runDump(board, command, json);
            } else if constexpr (std::is_same_v<C, ProtectReadCommand>) {
                return runProtectRead(board, command, json);
            } else if constexpr (std::is_same_v<C, ProtectWriteCommand>) {
                return runProtectWrite(board, command);
            } else if constexpr (std::is_same_v<C, WatchCommand>) {
                return runWatch(board, command, json);
            } else if constexpr (std::is_same_v<C, RecordCommand>) {
                return runRecord(board, command, *recording);
            } else if constexpr (std::is_same_v<C, RegsCommand>) {
                return runRegs(board.handle(), command, json, {printOut, deviceError});
            } else if constexpr (std::is_same_v<C, NamedReadCommand>) {
                return runNamedRead(board.handle(), command, json, {printOut, deviceError});
            } else if constexpr (std::is_same_v<C, NamedWriteCommand>) {
                return runNamedWrite(board.handle(), command, {printOut, deviceError});
            } else if constexpr (std::is_same_v<C, SaveCommand>) {
                return runSave(board.handle(), command, {printOut, deviceError});
            } else if constexpr (std::is_same_v<C, RestoreCommand>) {
                return runRestore(board.handle(), command, {printOut, deviceError});
            } else if constexpr (std::is_same_v<C, DiffCommand>) {
                return runDiff(board.handle(), command, json, {printOut, deviceError});
            } else {
                return exitUsage;  // help, version and list are handled above
            }
        },
        invocation.command);
    outputUsable(false);  // the output first, then any message of the close
    return finish(board, status);
}

}  // namespace pyl71cli
