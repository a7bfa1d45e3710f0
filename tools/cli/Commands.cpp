/*
 * Runs each parsed command against the boards through the pyl71 library and returns the exit
 * status that the Report records. runCommand handles the commands that need no board first (help,
 * the exporter, serve, version, list, regs --names and the board-less state commands), then picks
 * one BoardTarget from --board, --serial, --usb-path or --port. It opens that board with OpenBoard
 * and hands the handle to one run function per command. watch and record run a snapshot loop that
 * polls the newest global memory snapshot while the automatic transfer runs. StopSignals routes
 * Ctrl-C and termination into the shared stopRequested flag, which each loop clears again on its
 * way out. Every path that opened a board ends by closing it, and a failed close is reported
 * because the close also stops a running transfer.
 */
#include "Commands.h"

#include "Boards.h"
#include "Report.h"
#include "CommandTable.h"
#include "Exporter.h"
#include "ExporterCore.h"
#include "Format.h"
#include "Recording.h"
#include "RegisterCommands.h"
#ifndef _WIN32
#include "ServeCore.h"
#include "Server.h"
#endif
#include "StateCommands.h"
#include "StateFile.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

namespace {

using Clock = std::chrono::steady_clock;

// The board a command works on: by its index, or by its port (opened by the port
// itself; `index` is where list shows it, or would as the next extra port).
struct BoardTarget {
    int32_t index = 0;
    std::string port;  // "" to open by the index
};

// One open board; closed when it goes out of scope.
class OpenBoard {
public:
    // A non-empty port opens by that port, and the index is then kept only for messages. A failed
    // open leaves a handle that isOpen() rejects, so callers check isOpen() before any request.
    explicit OpenBoard(const BoardTarget& target)
        : index_(target.index),
          handle_(target.port.empty() ? PylOpenHandle(target.index)
                                      : PylOpenPort(target.port.c_str())) {}
    // After close() the handle is PYL_INVALID_HANDLE, so the destructor skips a second close. A
    // board that is never closed explicitly is closed here, and any failure of that close goes
    // unreported.
    ~OpenBoard() {
        if (isOpen()) {
            PylCloseHandle(handle_);
        }
    }
    // Copies are refused so that exactly one object owns the handle and closes it once.
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;

    // The library's invalid value and 0 both mean that no board was opened.
    bool isOpen() const { return handle_ != PYL_INVALID_HANDLE && handle_ != 0; }
    PylHandle handle() const { return handle_; }
    int32_t index() const { return index_; }

    // Closes now so that a failed close can be reported. The library releases
    // the handle even when the close reports the failed stop of a transfer.
    bool close() {
        // Only a return of 1 counts as a good close. The handle is cleared whatever the result, so
        // the destructor does not close it again.
        const bool closed = PylCloseHandle(handle_) == 1;
        handle_ = PYL_INVALID_HANDLE;
        return closed;
    }

private:
    int32_t index_;
    PylHandle handle_;
};

// After the library could not open the port at `path` (last error 2): the reason
// as the library sees the port now, or "" when the port opens now.
std::string portProblem(const std::string& who, const std::string& path) {
    // PylPortState fills in the process that holds the port (0 or less when none) and a readable
    // reason of at most 511 characters.
    int32_t holder = 0;
    char reason[512] = "";
    const int32_t state = PylPortState(path.c_str(), &holder, reason, sizeof reason);
    // With who "board 0" and reason "held by process 1234, name" this gives "board 0 is in use by
    // another program (process 1234, name)". Without a holder, or with a reason in another form,
    // the parenthesis is left out.
    if (state == PYL_BOARD_BUSY) {
        // The library names the holder: "held by process 1234, name".
        const std::string_view why(reason), heldBy = "held by ";
        const std::string held = holder > 0 && why.starts_with(heldBy)
                                     ? " (" + std::string(why.substr(heldBy.size())) + ")"
                                     : "";
        return who + " is in use by another program" + held;
    }
    // With who "the board on /dev/ttyACM0" and path "/dev/ttyACM0", the path is not repeated:
    // "cannot open the board on /dev/ttyACM0: " followed by the reason, or by the fixed text when
    // the library gave none.
    if (state == PYL_BOARD_ABSENT || state == PYL_BOARD_UNREACHABLE) {
        // "board 0 (/dev/ttyACM0)", but "the board on PATH" names its path already.
        const bool named = who.find(path) != std::string::npos;
        return "cannot open " + who + (named ? "" : " (" + path + ")") + ": " +
               (reason[0] != '\0' ? reason : "the port cannot be opened");
    }
    // Any other state, such as a port that opens now, gives "" so that the caller falls back to
    // its generic message.
    return {};
}

// Why the library's last open failed (the link event it kept), "" when unknown:
// what a network port is not connected to a second time to find out.
std::string lastOpenFailure(int32_t* kind = nullptr) {
    char text[512] = {};
    // Asking for the link event of PYL_INVALID_HANDLE returns the event the library kept from its
    // last failed open. *kind is set even when no event was kept.
    const int32_t event = PylLinkEvent(PYL_INVALID_HANDLE, text, sizeof text);
    if (kind) *kind = event;
    return event > PYL_LINK_NONE ? std::string(text) : std::string();
}

// The open of a board failed: why, as precisely as the library and the system tell.
int openFailed(Report& report, int32_t index, const std::string& who, std::string path = {}) {
    // Only a port error (PYL_ERR_PORT) gets a detailed reason. Every other error ends in the
    // generic device error below.
    const int32_t lastError = PylGetLastError();
    if (lastError == PYL_ERR_PORT) {
        // With no path from the caller, the path is looked up in the current listing. An index
        // outside the listing leaves the path empty.
        if (path.empty()) {
            const auto boards = listBoards();
            if (index >= 0 && static_cast<size_t>(index) < boards.size()) {
                path = boards[static_cast<size_t>(index)].port;
            }
        }
        // For a network address the reason comes from the failed open itself, so no second
        // connection is attempted just to learn why.
        if (isNetworkPort(path)) {
            const std::string why = lastOpenFailure();
            return report.error("cannot reach " + path + (why.empty() ? "" : ": " + why) +
                                " (last error 2)");
        }
        // For a serial port the port's state is asked now. An empty answer falls through to the
        // generic message.
        if (const std::string problem = path.empty() ? "" : portProblem(who, path);
            !problem.empty()) {
            return report.error(problem + " (last error 2)");
        }
    }
    return report.deviceError("cannot open " + who);
}

// A board opened by its index is named "board N" in every message.
int openFailed(Report& report, int32_t index) {
    return openFailed(report, index, "board " + std::to_string(index));
}

int openFailed(Report& report, const BoardTarget& target) {
    if (target.port.empty()) {
        return openFailed(report, target.index);
    }
    // A network port named on the command line is reported as a device error, without the "(last
    // error 2)" suffix of the index path.
    if (isNetworkPort(target.port)) {
        // Which address could not be reached, and why (from the open itself).
        const std::string why = lastOpenFailure();
        return report.deviceError("cannot reach " + target.port +
                                  (why.empty() ? std::string() : ": " + why));
    }
    // A local port keeps its own path, so portProblem need not look it up in the listing.
    return openFailed(report, target.index, "the board on " + target.port, target.port);
}

// The end of every command on an open board: the close is a board request too
// (it stops a running transfer), so its failure is reported.
int finish(Report& report, OpenBoard& board, int status) {
    // A failed close turns even a successful status into exitDeviceError. A good close returns the
    // command's own status unchanged.
    if (!board.close()) {
        report.deviceError("closing board " + std::to_string(board.index()) + " failed");
        return exitDeviceError;
    }
    return status;
}

int runList(Report& report, const ListCommand& list, const std::optional<BoardTarget>& onlyBoard,
            bool json) {
    const auto ports = listBoards();
    // The count comes from the library and is independent of the listed ports. A negative count
    // means more than four boards.
    int32_t count = PylCountDevice();
    // A board named by a port that is not in the listing adds itself to the count. For example, a
    // count of 2 becomes 3, and a count of 4 becomes -1, which is shown as "5 or more".
    if (onlyBoard && count >= 0 && static_cast<size_t>(onlyBoard->index) >= ports.size() &&
        !onlyBoard->port.empty()) {
        count = count < 4 ? count + 1 : -1;  // the port named on the command line is a board too
    }
    // The library counts up to four boards and reports more as -1.
    if (list.countOnly) {
        // JSON carries the raw count, so -1 stands for five or more. The text form prints 5
        // instead.
        report.print(json ? Json().beginObject().field("count", count).endObject().text()
                          : std::to_string(count < 0 ? 5 : count) + "\n");
        return exitOk;
    }
    std::vector<std::pair<int32_t, BoardState>> boards;
    // Without a chosen board the rows are the listed ports 0..size-1. An empty listing gives last
    // = -1, so no board is opened.
    const int32_t first = onlyBoard ? onlyBoard->index : 0;
    const int32_t last = onlyBoard ? onlyBoard->index : static_cast<int32_t>(ports.size()) - 1;
    for (int32_t index = first; index <= last; ++index) {
        // Each board is closed by the destructor at the end of its iteration, and any failure of
        // that close is not reported.
        OpenBoard board(onlyBoard ? *onlyBoard : BoardTarget{index, {}});
        BoardState state;
        if (!board.isOpen()) {
            const int32_t lastError = PylGetLastError();
            // A missing board is an error when one board was asked for. In the scan it only ends
            // the rows.
            if (lastError == PYL_ERR_NO_BOARD) {
                if (onlyBoard) {
                    return openFailed(report, index);
                }
                break;  // the boards went away since the count
            }
            // Any other failed open still gives a row, marked unreadable together with the
            // library's error.
            state.kind = BoardState::unreadable;
            state.lastError = lastError;
            // A port error is refined by the kept link event: busy, absent, or unreachable for
            // every other event.
            if (lastError == PYL_ERR_PORT) {
                // From the open that failed: busy only for a port another program holds.
                int32_t kind = PYL_LINK_NONE;
                state.reason = lastOpenFailure(&kind);
                state.kind = kind == PYL_LINK_BUSY      ? BoardState::busy
                             : kind == PYL_LINK_MISSING ? BoardState::absent
                                                        : BoardState::unreachable;
            }
        } else {
            const int32_t identity = PylBoardID(board.handle());
            // A board that opens but cannot report its identity is shown as unreadable, with the
            // error of that request.
            if (identity < 0) {
                state.kind = BoardState::unreadable;
                state.lastError = PylGetLastError();
            } else {
                state.identity = identity;
            }
        }
        // Listed boards carry their port, USB path and serial number. A board named only by its
        // port gets just that port.
        if (static_cast<size_t>(index) < ports.size()) {
            state.port = ports[static_cast<size_t>(index)].port;
            state.usbPath = ports[static_cast<size_t>(index)].usbPath;
            state.serial = ports[static_cast<size_t>(index)].serial;
        } else if (onlyBoard) {
            state.port = onlyBoard->port;
        }
        boards.emplace_back(index, state);
    }
    if (json) {
        report.print(jsonBoards(count, boards));
        return exitOk;
    }
    report.print(count < 0 ? std::string("boards: 5 or more\n")
                           : "boards: " + std::to_string(count) + "\n");
    for (const auto& [index, state] : boards) {
        report.print(formatBoardLine(index, state));
    }
    return exitOk;
}

int runRead(Report& report, OpenBoard& board, const ReadCommand& read, bool json) {
    std::vector<uint16_t> words(read.words);
    // One word goes through PylReadWord straight into words. Several words are read as bytes and
    // combined below.
    if (read.words == 1) {
        if (PylReadWord(board.handle(), read.address, words.data()) != 1) {
            return report.deviceError("reading the word at " + hexAddress(read.address) +
                                      " failed");
        }
    } else {
        std::vector<uint8_t> bytes(2u * read.words);
        if (PylReadData(board.handle(), read.address, read.words, bytes.data()) != 1) {
            return report.deviceError("reading " + std::to_string(read.words) + " words at " +
                                      hexAddress(read.address) + " failed");
        }
        for (size_t i = 0; i < words.size(); ++i) {
            // The bytes are little-endian within each word. For example, bytes {0x34, 0x12} give
            // the word 0x1234.
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    if (json) {
        report.print(jsonWords(read.address, words));
    } else {
        report.print(read.words == 1 ? formatValue(words[0]) : formatWords(read.address, words));
    }
    return exitOk;
}

// write --verify: the words read back; each one that differs is named.
int verifyWrite(Report& report, OpenBoard& board, const WriteCommand& write) {
    // The same address and the same number of words that were written are read back, by the same
    // single-word or block request as runRead.
    const ReadCommand readBack{write.address, static_cast<uint16_t>(write.words.size())};
    std::vector<uint16_t> words(readBack.words);
    if (readBack.words == 1) {
        if (PylReadWord(board.handle(), readBack.address, words.data()) != 1) {
            return report.deviceError("verify: reading back the word at " +
                                      hexAddress(write.address) + " failed");
        }
    } else {
        std::vector<uint8_t> bytes(2u * readBack.words);
        if (PylReadData(board.handle(), readBack.address, readBack.words, bytes.data()) != 1) {
            return report.deviceError("verify: reading back " + std::to_string(readBack.words) +
                                      " words at " + hexAddress(write.address) + " failed");
        }
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    int status = exitOk;
    for (size_t i = 0; i < words.size(); ++i) {
        // Every differing word is reported, not only the first, and the status is that of the last
        // report. Word i sits at address + 2i, so with address 0x0100 a mismatch at i = 2 is named
        // 0x0104.
        if (words[i] != write.words[i]) {
            status = report.error("verify: the word at " + hexAddress(write.address + 2u * i) +
                                  " reads back " + hexAddress(words[i]) + ", not the " +
                                  hexAddress(write.words[i]) + " written");
        }
    }
    return status;
}

int runWrite(Report& report, OpenBoard& board, const WriteCommand& write) {
    // Without --force, each written address that is a known register is checked before anything is
    // sent. A status returned by refuseOutsideGmm ends the write with that status.
    for (size_t i = 0; !write.force && i < write.words.size(); ++i) {
        if (const Register* reg = registerAt(write.address + 2 * i)) {
            if (const auto refused = refuseOutsideGmm(board.handle(), {reg, nullptr}, report)) {
                return *refused;
            }
        }
    }
    // A single word goes through PylWriteWord. Several words go as one block of bytes.
    if (write.words.size() == 1) {
        if (PylWriteWord(board.handle(), write.address, write.words[0]) != 1) {
            return report.deviceError("writing the word at " + hexAddress(write.address) +
                                      " failed");
        }
        return write.verify ? verifyWrite(report, board, write) : exitOk;
    }
    // Chip order: the low byte of each word at the even address.
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * write.words.size());
    for (uint16_t word : write.words) {
        // The word 0x1234 is sent as 0x34 followed by 0x12.
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    const auto count = static_cast<uint32_t>(write.words.size());
    if (PylWriteData(board.handle(), write.address, count, bytes.data()) != 1) {
        return report.deviceError("writing " + std::to_string(count) + " words at " +
                                  hexAddress(write.address) + " failed");
    }
    return write.verify ? verifyWrite(report, board, write) : exitOk;
}

int runDump(Report& report, OpenBoard& board, const DumpCommand& dump, bool json) {
    const uint16_t first = dump.address.value_or(0);
    // With no address the dump starts at 0 and covers the whole chip image with --all, or the
    // global memory otherwise.
    const uint16_t size = dump.address ? dump.count : dump.all ? chipImageBytes : globalMemoryBytes;
    // The board reads whole words: from the word that holds the first byte to the
    // word that holds the last.
    const uint16_t wordStart = first & ~1u;
    // Example: first = 3 and size = 4 give wordStart 2 and (3 + 4 - 2 + 1) / 2 = 3 words, which
    // are bytes 2..7 and so cover bytes 3..6. With first = 2 the same size needs only 2 words.
    const auto words = static_cast<uint16_t>((first + size - wordStart + 1u) / 2u);
    std::vector<uint8_t> bytes(2u * words);
    if (PylReadData(board.handle(), wordStart, words, bytes.data()) != 1) {
        return report.deviceError("reading " + std::to_string(size) + " bytes from " +
                                  hexAddress(first) + " failed");
    }
    // The shown bytes start 0 or 1 bytes into the buffer, depending on whether first was odd, and
    // are exactly size long.
    const std::span<const uint8_t> shown(bytes.data() + (first - wordStart), size);
    report.print(json ? jsonBytes(first, shown) : hexDump(first, shown, !dump.everyLine));
    return exitOk;
}

int runProtectDump(Report& report, OpenBoard& board, bool json) {
    // protectBlocks blocks of 8 bytes each are read in order. The first failed read ends the
    // command before anything is printed.
    std::vector<std::array<uint8_t, 8>> blocks(protectBlocks);
    for (uint32_t block = 0; block < protectBlocks; ++block) {
        if (PylReadProtect(board.handle(), block, blocks[block].data()) != 1) {
            return report.deviceError("reading protection block " + std::to_string(block) +
                                      " failed");
        }
    }
    report.print(json ? jsonProtectDump(blocks) : formatProtectDump(blocks));
    return exitOk;
}

int runProtectRead(Report& report, OpenBoard& board, const ProtectReadCommand& read, bool json) {
    std::array<uint8_t, 8> bytes{};
    // A single block is read into 8 bytes and printed in JSON or text form.
    if (PylReadProtect(board.handle(), read.block, bytes.data()) != 1) {
        return report.deviceError("reading protection block " + std::to_string(read.block) +
                                  " failed");
    }
    report.print(json ? jsonProtect(read.block, bytes) : formatProtect(bytes));
    return exitOk;
}

int runProtectWrite(Report& report, OpenBoard& board, const ProtectWriteCommand& write) {
    // All 8 bytes of the block are written in one request, and nothing is read back.
    if (PylWriteProtect(board.handle(), write.block, write.bytes.data()) != 1) {
        return report.deviceError("writing protection block " + std::to_string(write.block) +
                                  " failed");
    }
    return exitOk;
}

// Set by the signal handlers and polled by the watch and record loops. Each loop clears it on the
// way out, so a later loop does not stop at once.
std::atomic<bool> stopRequested{false};

// Signal handlers need C linkage, and this one only stores the flag.
extern "C" void requestStop(int) { stopRequested.store(true); }

// Ctrl-C and termination end the watch loop instead of the program, so that
// the transfer is stopped and the board closed on the way out.
#ifdef _WIN32
// Windows: Ctrl-C and Ctrl-Break reach the C run-time's SIGINT and SIGBREAK.
class StopSignals {
public:
    // The previous handlers are kept on construction and restored by the destructor, so the
    // handlers apply only while the object lives.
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
    // The zeroed sigaction leaves sa_flags empty. The previous actions of all four signals are
    // saved so that the destructor can put them back.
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
    // Restores every saved action, so signals after the loop behave as they did before it.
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
    // tv_sec is 0, so the delay must stay under 1000 ms to be a valid timespec. The callers here
    // pass 2 and 10.
    timespec delay{0, milliseconds * 1000000L};
    nanosleep(&delay, nullptr);  // a signal ends it early, which is what we want
}

// A link that is known dead: the library has given up on the board.
bool linkDead(int32_t lastError) {
    // For these three errors no stop request is sent, because the link is already gone.
    return lastError == PYL_ERR_TIMEOUT_RECOVERED || lastError == PYL_ERR_TIMEOUT_FAILED ||
           lastError == PYL_ERR_LINK_FAILED;
}

// The snapshot loop shared by watch and record: starts the transfer, calls
// `seen` with each snapshot that differs from the one before (and the first),
// and stops the transfer at the end unless the link is dead (the close then
// tries once more). `seen` returns false to end the loop; `tick` runs every
// round and returns false to end it too.
template <typename Seen, typename Tick>
int snapshotLoop(Report& report, OpenBoard& board, uint16_t interval, const std::string& started,
                 long periodMs, bool withMfr, Seen&& seen, Tick&& tick) {
    // The handlers are installed before the transfer starts, so a Ctrl-C during the start also
    // ends the loop once it runs.
    StopSignals signals;
    if (PylStartAutoTrans(board.handle(), interval) != 1) {
        return report.deviceError("starting the automatic transfer failed");
    }
    report.note(started);  // the transfer runs: scripts may wait for this line
    int status = exitOk;
    bool stopTransfer = true;
    // When withMfr is false, mfr stays all zero, so only the global memory decides whether a
    // snapshot changed.
    std::array<uint8_t, globalMemoryBytes> gm{};
    std::array<uint8_t, 8> mfr{};
    std::array<uint8_t, globalMemoryBytes> lastGm{};
    std::array<uint8_t, 8> lastMfr{};
    bool haveFirst = false;
    // tick runs before each read, so it can end the loop even while no snapshot arrives.
    while (!stopRequested.load() && tick()) {
        if (PylReadGM(board.handle(), gm.data()) == 1 &&
            (!withMfr || PylReadMFR(board.handle(), mfr.data()) == 1)) {
            // seen receives whether a previous snapshot exists, the previous global memory and the
            // new snapshot.
            if (!haveFirst || gm != lastGm || mfr != lastMfr) {
                // A false from seen ends the loop as a device error, and the transfer is still
                // stopped below.
                if (!seen(haveFirst, lastGm, gm, mfr)) {
                    status = exitDeviceError;
                    break;
                }
                // The saved copies change only after seen has compared against them.
                lastGm = gm;
                lastMfr = mfr;
                haveFirst = true;
            }
        } else if (const int32_t lastError = PylGetLastError(); lastError != PYL_ERR_RESPONSE) {
            // Error 6 only means no snapshot has arrived yet; anything else is the link.
            status = report.deviceError("reading the newest snapshot failed");
            // When the link is dead no stop is sent, and the board's close makes the last attempt.
            stopTransfer = !linkDead(lastError);
            break;
        }
        pause(periodMs);
    }
    // A failed stop is reported only when nothing failed before, so the first failure stays the
    // one shown.
    if (stopTransfer && PylStopAutoTrans(board.handle()) != 1 && status == exitOk) {
        status = report.deviceError("stopping the automatic transfer failed");
    }
    stopRequested.store(false);
    return status;
}

// A board that the watch lost: unplugged, or its port gone.
bool wentAway(int32_t lastError) {
    return lastError == PYL_ERR_NO_BOARD || lastError == PYL_ERR_LINK_FAILED;
}

// Indices 0 and 2 give "boards 0,2", and index 1 alone gives "board 1".
std::string boardNames(const std::vector<std::unique_ptr<OpenBoard>>& boards) {
    std::string names = boards.size() == 1 ? "board " : "boards ";
    for (size_t i = 0; i < boards.size(); ++i) {
        names += (i != 0 ? "," : "") + std::to_string(boards[i]->index());
    }
    return names;
}

// The watch of one or more boards: the transfer runs on each, and every changed
// byte of the watched words is printed as it arrives, until Ctrl-C, until the
// reader of the output goes, or until no board is left.
int runWatch(Report& report, std::vector<std::unique_ptr<OpenBoard>>& boards,
             const WatchCommand& watch, bool json) {
    // The state of each watched board. It points into `boards`, which owns the OpenBoard objects
    // and outlives this vector.
    struct Watched {
        OpenBoard* board;
        std::array<uint8_t, globalMemoryBytes> last{};
        bool haveFirst = false;
        bool running = false;  // the transfer runs and the link is alive
        bool gone = false;     // went away: said once, the close is not reported
    };
    std::vector<Watched> watched;
    for (auto& board : boards) {
        watched.push_back({board.get()});
    }
    StopSignals signals;
    int status = exitOk;
    // Transfers start in order. A failed start ends the starting and skips the loop, while boards
    // already started keep running == true so that they are stopped below.
    for (auto& w : watched) {
        if (PylStartAutoTrans(w.board->handle(), watch.interval) != 1) {
            status = report.deviceError("starting the automatic transfer on board " +
                                        std::to_string(w.board->index()) + " failed");
            break;
        }
        w.running = true;
    }
    if (status == exitOk) {
        // The transfer runs: scripts may wait for this line.
        report.note("pyl71: watching the global memory of " + boardNames(boards) + " (interval " +
                    std::to_string(watch.interval) + "); Ctrl-C stops\n");
    }
    const bool several = watched.size() > 1;
    const auto start = Clock::now();
    auto lastLine = start;
    // firstWord and lastWord are byte offsets into the global memory. count covers every byte
    // through the last word's high byte, so firstWord 0x10 and lastWord 0x14 give 6 bytes,
    // 0x10..0x15.
    const size_t first = watch.firstWord;
    const size_t count = watch.lastWord + 2u - watch.firstWord;
    bool readerLeft = false;
    std::array<uint8_t, globalMemoryBytes> gm{};
    // A board whose read fails leaves the watch, while the other boards go on.
    while (status == exitOk && !stopRequested.load()) {
        bool anyRunning = false;
        for (auto& w : watched) {
            if (!w.running) {
                continue;
            }
            if (PylReadGM(w.board->handle(), gm.data()) != 1) {
                const int32_t lastError = PylGetLastError();
                // This error (6) only means that the board has not delivered a snapshot yet, so it
                // still counts as running.
                if (lastError == PYL_ERR_RESPONSE) {
                    anyRunning = true;  // no snapshot has arrived yet
                    continue;
                }
                // The board drops out of the watch. Its transfer is not stopped below, and the
                // final status becomes a device error.
                w.running = false;
                if (wentAway(lastError)) {
                    w.gone = true;
                    report.error("board " + std::to_string(w.board->index()) +
                                 " went away (unplugged, or its port closed): its watch ends");
                } else {
                    report.deviceError("reading the newest snapshot of board " +
                                       std::to_string(w.board->index()) + " failed");
                    // Only a dead link marks the board gone. Other failures are ended as not
                    // running and leave no further message.
                    w.gone = linkDead(lastError);
                }
                continue;
            }
            anyRunning = true;
            // Only the watched bytes are compared. Changes elsewhere update `last` without
            // printing anything.
            const std::span<const uint8_t> before(w.last.data() + first, count);
            const std::span<const uint8_t> after(gm.data() + first, count);
            // The first snapshot of each board only sets the baseline for later comparisons.
            if (w.haveFirst && !std::equal(before.begin(), before.end(), after.begin())) {
                const auto now = Clock::now();
                const double seconds = std::chrono::duration<double>(now - start).count();
                if (json) {
                    report.print(several ? jsonChanges(seconds, static_cast<uint16_t>(first),
                                                       before, after, w.board->index())
                                         : jsonChanges(seconds, static_cast<uint16_t>(first),
                                                       before, after));
                } else {
                    std::string prefix;
                    char stamp[40] = "";
                    // Delta: the time since the line before, so the first line of a
                    // snapshot has the wait and the lines after it in the same one 0.
                    const char* const sameSnapshot = "(0.000000)";
                    switch (watch.timestamps) {
                        case Timestamps::none: break;
                        case Timestamps::zero:
                            std::snprintf(stamp, sizeof stamp, "(%.6f)", seconds);
                            break;
                        case Timestamps::delta:
                            // Every line first gets the placeholder. Below, the placeholder at the
                            // head of the text is replaced by the time since the previous printed
                            // change; for example, a change at 2.25 s after one at 1.5 s shows
                            // "(0.750000)".
                            std::snprintf(stamp, sizeof stamp, "%s", sameSnapshot);
                            break;
                        case Timestamps::absolute:
                            std::snprintf(stamp, sizeof stamp, "(%.6f)",
                                          std::chrono::duration<double>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
                            break;
                    }
                    prefix = stamp;
                    // With several boards the prefix names the board, for example "(1.234567)
                    // board 2", or just "board 2" without timestamps.
                    if (several) {
                        prefix += (prefix.empty() ? "" : " ") + std::string("board ") +
                                  std::to_string(w.board->index());
                    }
                    std::string lines =
                        formatChanges(static_cast<uint16_t>(first), before, after, prefix);
                    if (watch.timestamps == Timestamps::delta && lines.starts_with(sameSnapshot)) {
                        std::snprintf(stamp, sizeof stamp, "(%.6f)",
                                      std::chrono::duration<double>(now - lastLine).count());
                        lines.replace(0, std::strlen(sameSnapshot), stamp);
                    }
                    report.print(lines);
                }
                // The time of the last change is kept for JSON output too, although only the text
                // delta uses it.
                lastLine = now;
            }
            w.last = gm;
            w.haveFirst = true;
        }
        // Checked once per round, after every board: a reader that left ends the watch.
        if (!report.usable(true)) {
            readerLeft = true;
            break;
        }
        // A round with no running board ends the watch, with each board's failure already
        // reported.
        if (!anyRunning) {
            status = exitDeviceError;  // every board failed; each said why
            break;
        }
        pause(10);
    }
    // A board that went away makes the status a device error. A running board is stopped, with a
    // failure reported only if nothing failed before. A board that dropped out for another reason
    // also gives a device error.
    for (auto& w : watched) {
        if (w.gone) {
            status = exitDeviceError;
        } else if (w.running && PylStopAutoTrans(w.board->handle()) != 1 && status == exitOk) {
            status = report.deviceError("stopping the automatic transfer on board " +
                                        std::to_string(w.board->index()) + " failed");
        } else if (!w.running) {
            status = exitDeviceError;
        }
    }
    stopRequested.store(false);
    // A reader that left is reported once as a failed output, unless the report already knows that
    // the reader is gone.
    if (readerLeft && !report.readerGone()) {
        report.outputFailed();
        return exitDeviceError;
    }
    return status;
}

int runRecord(Report& report, OpenBoard& board, const RecordCommand& record, Recording& file) {
    // The output name "-" means standard output.
    const bool toStdout = record.output == "-";
    bool readerLeft = false;
#ifdef _WIN32
    // On a terminal each progress line starts with a carriage return and overwrites the one
    // before, and only the final line ends in a newline. Elsewhere every line ends in a newline.
    const bool progressOnTerminal = ::_isatty(2) != 0;
#else
    const bool progressOnTerminal = ::isatty(STDERR_FILENO) == 1;
#endif
    const auto start = Clock::now();
    std::optional<Clock::time_point> first;
    // The first progress line comes one second after the start.
    auto nextProgress = start + std::chrono::seconds(1);
    const auto progress = [&](bool last) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        char line[512];
        std::snprintf(line, sizeof line,
                      "%spyl71: recording %s: %.1f s, %llu snapshots with changes, %llu changes%s",
                      progressOnTerminal ? "\r" : "", toStdout ? "-" : record.output.c_str(),
                      seconds, static_cast<unsigned long long>(file.snapshots()),
                      static_cast<unsigned long long>(file.changes()),
                      progressOnTerminal && !last ? "" : "\n");
        report.note(line);
    };
    const std::string started = "pyl71: recording board " + std::to_string(board.index()) +
                                " (interval " + std::to_string(record.interval) + ") into " +
                                (toStdout ? std::string("standard output") : record.output) +
                                "; Ctrl-C stops\n";
    // The loop polls every 2 ms and reads the MFR bytes too, so a change in either one is
    // recorded.
    const int status = snapshotLoop(
        report, board, record.interval, started, 2, true,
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
            if (toStdout && !report.usable(true)) {
                readerLeft = true;
                return false;
            }
            return !record.durationS ||
                   std::chrono::duration<double>(now - start).count() < *record.durationS;
        });
    progress(true);
    // The end time is measured from the first snapshot like every entry, and is 0 when no snapshot
    // arrived.
    const uint64_t endUs =
        first ? static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *first)
                        .count())
              : 0;
    std::string error;
    // On standard output, the write error is noted first, so that a reader that went away ends the
    // recording with the loop's own status and no message.
    if (!file.finish(endUs, error)) {
        if (toStdout) {
            report.noteWriteError(file.errorNumber());
        }
        if (toStdout && report.readerGone()) {
            return status;  // the reader went: the recording ends quietly
        }
        report.error(error);
        if (toStdout) {
            report.markReported();
        }
        return exitDeviceError;
    }
    if (readerLeft && !report.readerGone()) {
        report.outputFailed();
        return exitDeviceError;
    }
    return status;
}

// watch: every board opened first, then watched together; each is closed at
// the end, and a board that went away is not reported twice.
int runWatchCommand(Report& report, const std::vector<BoardTarget>& targets,
                    const WatchCommand& watch, bool json, const std::optional<int32_t>& timeoutMs) {
    // Boards open in order, and the first failed open returns at once. The unique_ptr destructors
    // then close the boards already opened, without reporting those closes.
    std::vector<std::unique_ptr<OpenBoard>> boards;
    for (const BoardTarget& target : targets) {
        boards.push_back(std::make_unique<OpenBoard>(target));
        if (!boards.back()->isOpen()) {
            return openFailed(report, target);
        }
        // The time-out is set on each handle separately.
        if (timeoutMs) {
            PylSetTimeOutMs(boards.back()->handle(), *timeoutMs);
        }
    }
    int status = runWatch(report, boards, watch, json);
    report.usable(false);
    const bool quietClose = status != exitOk;  // the board's failure is said already
    for (auto& board : boards) {
        // Every board is closed even after an earlier close failed.
        if (!board->close() && !quietClose) {
            status =
                report.deviceError("closing board " + std::to_string(board->index()) + " failed");
        }
    }
    return status;
}

}  // namespace

int runCommand(const Invocation& invocation, Report& report) {
    // No command name prints the whole program's help. The exporter and serve have their own usage
    // texts, and every other name is looked up in the command table.
    if (const auto* help = std::get_if<HelpCommand>(&invocation.command)) {
        if (help->command.empty()) {
            report.print(usageText());
            return exitOk;
        }
        if (help->command == "exporter") {
            report.print(exporterUsage());
            return exitOk;
        }
#ifndef _WIN32
        if (help->command == "serve") {
            report.print(pyl71serve::serveUsage());
            return exitOk;
        }
#endif
        const std::string text = commandHelp(help->command);
        if (text.empty()) {
            return report.usageError("unknown command \"" + help->command +
                                     "\" (see pyl71 --help)");
        }
        report.print(text);
        return exitOk;
    }
    // The exporter parses its own options, so its raw arguments are passed through unchanged.
    if (const auto* exporter = std::get_if<ExporterCommand>(&invocation.command)) {
        return runExporter(exporter->args, report);
    }
    if (const auto* serve = std::get_if<ServeCommand>(&invocation.command)) {
#ifdef _WIN32
        (void)serve;
        return report.error("pyl71 serve runs on Linux only");
#else
        // serve gets this file's openFailed, so its failed opens are explained the same way as
        // here.
        return pyl71serve::runServe(
            serve->args, report,
            [&report](int32_t index, const std::string& who, const std::string& path) {
                return openFailed(report, index, who, path);
            });
#endif
    }
    if (std::holds_alternative<VersionCommand>(invocation.command)) {
        char library[64];
        // The library version prints as four hex digits, for example "library version 0x0102".
        std::snprintf(library, sizeof library, "library version 0x%04X\n",
                      static_cast<unsigned>(PylGetVersion()));
        report.print(versionText() + library);
        return exitOk;
    }
    if (invocation.trace) {
        // A fresh trace for this command; the library appends to it.
        if (*invocation.trace != "-") {
            // A named file is created or emptied before tracing starts, so the trace holds only
            // this command. "-" creates no file.
            const int fd = ::open(invocation.trace->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return report.error("cannot create the trace file " + *invocation.trace + ": " +
                                    std::strerror(errno));
            }
            ::close(fd);
        }
        traceFramesInto(*invocation.trace);
    }
    if (invocation.timeoutMs) {
        report.setTimeoutMs(*invocation.timeoutMs);
    }
    // The choices override in order: --board, then --serial or --usb-path, then --port.
    std::optional<BoardTarget> chosen;
    if (invocation.board) {
        chosen = BoardTarget{*invocation.board, {}};
    }
    if (invocation.serial || invocation.usbPath) {
        const bool bySerial = invocation.serial.has_value();
        const std::string& wanted = bySerial ? *invocation.serial : *invocation.usbPath;
        // A serial number or USB path is turned into its listed index, and a miss fails before any
        // board is opened.
        const auto index = indexOfIdentity(bySerial, wanted);
        if (!index) {
            return report.error(std::string("no board with ") +
                                (bySerial ? "serial number " : "USB path ") + wanted +
                                " (pyl71 list shows the boards)");
        }
        chosen = BoardTarget{*index, {}};
    }
    // An unlisted port gets the index just after the listed boards, so with two listed boards it
    // is numbered 2.
    if (invocation.port) {
        // Opened by its port; numbered as list shows it, or as the next port after the listed.
        chosen = BoardTarget{
            listedIndexOfPort(*invocation.port).value_or(static_cast<int32_t>(listBoards().size())),
            *invocation.port};
    }
    if (const auto* list = std::get_if<ListCommand>(&invocation.command)) {
        return runList(report, *list, chosen, invocation.json);
    }
    // regs --names needs only the register table, not a board.
    if (const auto* regs = std::get_if<RegsCommand>(&invocation.command); regs && regs->namesOnly) {
        report.print(registerNames());
        return exitOk;
    }
    // A status means the command needed no board and has already run.
    if (const auto status = runStateWithoutBoard(invocation.command, invocation.json, report)) {
        return *status;
    }
    // Without a choice the board is index 0, opened by its index.
    const BoardTarget target = chosen.value_or(BoardTarget{});
    const int32_t index = target.index;
    if (const auto* watch = std::get_if<WatchCommand>(&invocation.command)) {
        std::vector<BoardTarget> targets;
        // The --boards list is used only when no board was picked by port, serial number or USB
        // path. Otherwise, and when the list is empty, the single target is watched.
        for (const int32_t each : invocation.boards) {
            targets.push_back({each, {}});
        }
        if (targets.empty() || invocation.port || invocation.serial || invocation.usbPath) {
            targets.assign(1, target);
        }
        return runWatchCommand(report, targets, *watch, invocation.json, invocation.timeoutMs);
    }
    // The file is made before the board is touched, so that a wrong name sends nothing.
    std::unique_ptr<Recording> recording;
    // A failure to create the file is reported as a plain error, before any board is opened.
    if (const auto* record = std::get_if<RecordCommand>(&invocation.command)) {
        std::string error;
        recording = Recording::create(
            record->output, record->csv ? Recording::Format::csv : Recording::Format::vcd,
            record->firstWord, record->lastWord,
            "board " + std::to_string(index) + ", interval " + std::to_string(record->interval),
            error);
        if (!recording) {
            return report.error(error);
        }
    }
    OpenBoard board(target);
    if (!board.isOpen()) {
        return openFailed(report, target);
    }
    if (invocation.timeoutMs) {
        PylSetTimeOutMs(board.handle(), *invocation.timeoutMs);
    }
    // The report is told the open handle before any request is sent.
    report.setLink(static_cast<intptr_t>(board.handle()));
    const bool json = invocation.json;
    // Each command alternative maps to one handler, and all of them use the same open board.
    const int status = std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, ReadCommand>) {
                return runRead(report, board, command, json);
            } else if constexpr (std::is_same_v<C, WriteCommand>) {
                return runWrite(report, board, command);
            } else if constexpr (std::is_same_v<C, DumpCommand>) {
                return runDump(report, board, command, json);
            } else if constexpr (std::is_same_v<C, ProtectReadCommand>) {
                return runProtectRead(report, board, command, json);
            } else if constexpr (std::is_same_v<C, ProtectWriteCommand>) {
                return runProtectWrite(report, board, command);
            } else if constexpr (std::is_same_v<C, ProtectDumpCommand>) {
                return runProtectDump(report, board, json);
            } else if constexpr (std::is_same_v<C, RecordCommand>) {
                return runRecord(report, board, command, *recording);
            } else if constexpr (std::is_same_v<C, RegsCommand>) {
                return runRegs(board.handle(), command, json, report);
            } else if constexpr (std::is_same_v<C, NamedReadCommand>) {
                return runNamedRead(board.handle(), command, json, report);
            } else if constexpr (std::is_same_v<C, NamedWriteCommand>) {
                return runNamedWrite(board.handle(), command, report);
            } else if constexpr (std::is_same_v<C, SaveCommand>) {
                return runSave(board.handle(), command, report);
            } else if constexpr (std::is_same_v<C, RestoreCommand>) {
                return runRestore(board.handle(), command, report);
            } else if constexpr (std::is_same_v<C, DiffCommand>) {
                return runDiff(board.handle(), command, json, report);
            } else {
                // Help, version, list, watch and the exporter are handled above.
                static_assert(
                    std::is_same_v<C, HelpCommand> || std::is_same_v<C, VersionCommand> ||
                        std::is_same_v<C, ListCommand> || std::is_same_v<C, WatchCommand> ||
                        std::is_same_v<C, ExporterCommand> || std::is_same_v<C, ServeCommand>,
                    "a command without its handler");
                // The static_assert admits only commands that returned earlier, so this return is
                // never reached at run time.
                return exitUsage;
            }
        },
        invocation.command);
    report.usable(false);  // the output first, then any message of the close
    // The close comes after every output, and a failed close replaces a successful status.
    return finish(report, board, status);
}

}  // namespace pyl71cli
