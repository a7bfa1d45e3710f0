#include "Commands.h"

#include "Format.h"

#include <pyl71usbqrs.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace pyl71cli {

namespace {

void printOut(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

int deviceError(const std::string& what)
{
    const int32_t lastError = PylGetLastError();
    std::fflush(stdout);
    std::fputs(deviceErrorLine(what, lastError).c_str(), stderr);
    return exitDeviceError;
}

// One open board; closed when it goes out of scope.
class OpenBoard {
public:
    explicit OpenBoard(int32_t index) : index_(index), handle_(PylOpenHandle(index)) {}
    ~OpenBoard()
    {
        if (isOpen()) {
            PylCloseHandle(handle_);
        }
    }
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;

    bool isOpen() const { return handle_ != PYL_INVALID_HANDLE && handle_ != 0; }
    PylHandle handle() const { return handle_; }
    int32_t index() const { return index_; }

    // Closes now so that a failed close can be reported.
    bool close()
    {
        const bool closed = PylCloseHandle(handle_) == 1;
        if (closed) {
            handle_ = PYL_INVALID_HANDLE;
        }
        return closed;
    }

private:
    int32_t index_;
    PylHandle handle_;
};

int openFailed(int32_t index)
{
    return deviceError("cannot open board " + std::to_string(index));
}

// The end of every command on an open board: the close is a board request too
// (it stops a running transfer), so its failure is reported.
int finish(OpenBoard& board, int status)
{
    if (!board.close() && status == exitOk) {
        return deviceError("closing board " + std::to_string(board.index()) + " failed");
    }
    return status;
}

int runList(const ListCommand& list, const std::optional<int32_t>& onlyBoard)
{
    const int32_t count = PylCountDevice();
    // The library counts up to four boards and reports more as -1.
    const int32_t shown = count < 0 ? 5 : count;
    if (list.countOnly) {
        printOut(std::to_string(shown) + "\n");
        return exitOk;
    }
    printOut(count < 0 ? std::string("boards: 5 or more\n") : "boards: " + std::to_string(count) + "\n");
    const int32_t first = onlyBoard.value_or(0);
    const int32_t last = onlyBoard ? *onlyBoard : (count < 0 ? INT32_MAX - 1 : count - 1);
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
        printOut(formatBoardLine(index, state));
    }
    return exitOk;
}

int runRead(OpenBoard& board, const ReadCommand& read)
{
    std::vector<uint16_t> words(read.words);
    if (read.words == 1) {
        if (PylReadWord(board.handle(), read.address, words.data()) != 1) {
            return deviceError("reading the word at " + hexAddress(read.address) + " failed");
        }
    } else {
        std::vector<uint8_t> bytes(2u * read.words);
        if (PylReadData(board.handle(), read.address, read.words, bytes.data()) != 1) {
            return deviceError("reading " + std::to_string(read.words) + " words at " + hexAddress(read.address) +
                               " failed");
        }
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    printOut(formatWords(read.address, words));
    return exitOk;
}

int runWrite(OpenBoard& board, const WriteCommand& write)
{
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
        return deviceError("writing " + std::to_string(count) + " words at " + hexAddress(write.address) + " failed");
    }
    return exitOk;
}

int runDump(OpenBoard& board, const DumpCommand& dump)
{
    const uint16_t size = dump.all ? chipImageBytes : globalMemoryBytes;
    std::vector<uint8_t> bytes(size);
    if (PylReadData(board.handle(), 0, size / 2u, bytes.data()) != 1) {
        return deviceError("reading " + std::to_string(size) + " bytes from 0x0000 failed");
    }
    printOut(hexDump(0, bytes));
    return exitOk;
}

int runProtectRead(OpenBoard& board, const ProtectReadCommand& read)
{
    std::array<uint8_t, 8> bytes{};
    if (PylReadProtect(board.handle(), read.block, bytes.data()) != 1) {
        return deviceError("reading protection block " + std::to_string(read.block) + " failed");
    }
    printOut(formatProtect(read.block, bytes));
    return exitOk;
}

int runProtectWrite(OpenBoard& board, const ProtectWriteCommand& write)
{
    if (PylWriteProtect(board.handle(), write.block, write.bytes.data()) != 1) {
        return deviceError("writing protection block " + std::to_string(write.block) + " failed");
    }
    return exitOk;
}

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int)
{
    stopRequested.store(true);
}

// Ctrl-C and termination end the watch loop instead of the program, so that
// the transfer is stopped and the board closed on the way out.
#ifdef _WIN32
// Windows: Ctrl-C and Ctrl-Break reach the C run-time's SIGINT and SIGBREAK.
class StopSignals {
public:
    StopSignals() : oldInt_(std::signal(SIGINT, requestStop)), oldBreak_(std::signal(SIGBREAK, requestStop)) {}
    ~StopSignals()
    {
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
    StopSignals()
    {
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
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGHUP, &oldHup_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {}, oldTerm_ {}, oldHup_ {}, oldPipe_ {};
};
#endif  // _WIN32

void pause(long milliseconds)
{
    timespec delay{0, milliseconds * 1000000L};
    nanosleep(&delay, nullptr);  // a signal ends it early, which is what we want
}

int runWatch(OpenBoard& board, const WatchCommand& watch)
{
    StopSignals signals;
    if (PylStartAutoTrans(board.handle(), watch.interval) != 1) {
        return deviceError("starting the automatic transfer failed");
    }
    std::fprintf(stderr, "pyl71: watching the global memory of board %d (interval %u); Ctrl-C stops\n",
                 board.index(), watch.interval);

    int status = exitOk;
    std::array<uint8_t, globalMemoryBytes> shown{};
    std::array<uint8_t, globalMemoryBytes> newest{};
    bool haveFirst = false;
    while (!stopRequested.load()) {
        if (PylReadGM(board.handle(), newest.data()) == 1) {
            if (haveFirst) {
                const std::string changes = formatChanges(0, shown, newest);
                if (!changes.empty()) {
                    printOut(changes);
                    if (std::fflush(stdout) != 0) {
                        break;  // nobody reads any more
                    }
                }
            }
            shown = newest;
            haveFirst = true;
        } else if (PylGetLastError() != PYL_ERR_RESPONSE) {
            // Error 6 only means no snapshot has arrived yet; anything else is the link.
            status = deviceError("reading the newest snapshot failed");
            break;
        }
        pause(10);
    }
    if (PylStopAutoTrans(board.handle()) != 1 && status == exitOk) {
        status = deviceError("stopping the automatic transfer failed");
    }
    stopRequested.store(false);
    return status;
}

}  // namespace

int runCommand(const Invocation& invocation)
{
    if (std::holds_alternative<HelpCommand>(invocation.command)) {
        printOut(usageText());
        return exitOk;
    }
    if (const auto* list = std::get_if<ListCommand>(&invocation.command)) {
        return runList(*list, invocation.board);
    }
    OpenBoard board(invocation.board.value_or(0));
    if (!board.isOpen()) {
        return openFailed(board.index());
    }
    const int status = std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, ReadCommand>) {
                return runRead(board, command);
            } else if constexpr (std::is_same_v<C, WriteCommand>) {
                return runWrite(board, command);
            } else if constexpr (std::is_same_v<C, DumpCommand>) {
                return runDump(board, command);
            } else if constexpr (std::is_same_v<C, ProtectReadCommand>) {
                return runProtectRead(board, command);
            } else if constexpr (std::is_same_v<C, ProtectWriteCommand>) {
                return runProtectWrite(board, command);
            } else if constexpr (std::is_same_v<C, WatchCommand>) {
                return runWatch(board, command);
            } else {
                return exitUsage;  // help and list are handled above
            }
        },
        invocation.command);
    std::fflush(stdout);
    return finish(board, status);
}

}  // namespace pyl71cli
