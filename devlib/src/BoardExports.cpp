// The exported board list (pyl71boards.h): the boards with their ports and
// states, port names, and opening a board by its port (current revision only);
// and the link event query, which both revisions export.
#include "Config.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "BoardSession.h"
#include "Handles.h"
#include "LinkEvent.h"
#include "pyl71boards.h"

namespace pyl71 {
inline namespace PYL71_NS {
namespace {
// Copies `text` into the caller's buffer (NUL-terminated, truncated).
void CopyText(const std::string& text, char* out, uint32_t capacity) {
    // A capacity of 0 must stop here: capacity - 1 would wrap around and the copy would run past
    // the buffer.
    if (out == nullptr || capacity == 0) return;
    // Truncates to leave room for the terminator: "abcdef" with capacity 4 copies "abc" into
    // out[0..2] and puts the NUL in out[3].
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
}  // namespace
}  // namespace PYL71_NS
}  // namespace pyl71

using namespace pyl71;

// Both revisions: what happened to a link (the editor's library, the earlier
// revision, tells its user why a board stopped answering with it too).
extern "C" {

// Returns the event's kind and copies its text. The invalid handle (-1) asks about the last open
// that failed rather than a session. A handle with no live session returns -1 and leaves the
// caller's buffer untouched.
PYL_API int32_t PylLinkEvent(PylHandle handle, char* text, uint32_t capacity) {
    LinkEvent event;
    if (handle == PYL_INVALID_HANDLE) {
        event = LastOpenFailure();
    } else {
        const SessionRef session = LiveSession(handle);
        if (session == nullptr) return -1;
        event = session->Event();
    }
    CopyText(event.text, text, capacity);
    return event.kind;
}

}  // extern "C"

#if PYL71_REVISION == 3

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BoardList.h"
#include "BoardSession.h"
#include "Handles.h"
#include "PortName.h"
#include "SerialPortNet.h"
#include "pyl71boards.h"

// PylListBoards and PylListPorts give one to the caller, who frees it with PylFreeBoardList. The
// strings the accessors return point into it and are valid only until then.
struct PylBoardList {
    struct Board {
        std::string port, usbPath, serial;
        int32_t state = PYL_BOARD_FREE;
        // Stays 0 unless a local port is found held, when PortHolder's value is stored.
        int32_t holder = 0;
        std::string reason;  // why the state is not free
    };
    std::vector<Board> boards;
};

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

// A local port's state: opened (not configured) and closed again, as the
// library's open would take it.
void LookAtTerminal(PylBoardList::Board& board) {
#ifdef _WIN32
    // An open that succeeds leaves the board in its default free state.
    SerialPort port;
    if (port.Open(board.port.c_str()) == 0) return;
    const LinkEvent event = port.Event();
    // The failure's kind picks the state: missing gives absent, unreachable gives unreachable, and
    // any other failure gives busy.
    board.state = event.kind == kLinkMissing       ? PYL_BOARD_ABSENT
                  : event.kind == kLinkUnreachable ? PYL_BOARD_UNREACHABLE
                                                   : PYL_BOARD_BUSY;
    board.reason = event.text.empty() ? "the port cannot be opened" : event.text;
#else
    // O_NONBLOCK keeps the open from waiting, and O_NOCTTY keeps the port from becoming the
    // controlling terminal. The port is not configured.
    const int fd = ::open(board.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // These errors mean the device node or the device behind it is not there.
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            board.state = PYL_BOARD_ABSENT;
        else if (error == EBUSY)  // another program set the port exclusive
            board.state = PYL_BOARD_BUSY;
        else
            board.state = PYL_BOARD_UNREACHABLE;
        board.reason = std::strerror(error);
        return;
    }
    // The port counts as held only when the lock is refused because another descriptor holds it;
    // any other flock failure leaves the board free. The close also drops the probe's own lock.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) {
        board.state = PYL_BOARD_BUSY;
        board.holder = PortHolder(board.port.c_str());
        // Only a positive holder is named in the reason.
        board.reason =
            board.holder > 0 ? "held by " + HolderText(board.holder) : "held by another program";
    }
#endif
}

void LookAt(PylBoardList::Board& board) {
    // An empty reason from the probe means the connection succeeded within the serial port's
    // connect time-out.
    if (IsNetworkPortName(board.port)) {
        // A network port is never "busy": what a server says when it turns a client
        // away is the reason why it is unreachable now.
        board.reason = ProbeNetworkPort(board.port, SerialPort::kConnectTimeoutMs);
        board.state = board.reason.empty() ? PYL_BOARD_FREE : PYL_BOARD_UNREACHABLE;
        return;
    }
    LookAtTerminal(board);
}

// The boards discovery finds now, each looked at (`look`) or left unknown.
PylBoardList* MakeList(bool look) {
    std::vector<BoardPort> ports;
    // A failed discovery gives no list and last error 1. A discovery that finds no ports still
    // gives an empty list with last error 0.
    if (!ListBoards(ports)) {
        SetLastErrorCode(PYL_ERR_NO_BOARD);
        return nullptr;
    }
    // If a push_back throws, the unique_ptr frees the partial list. release() hands ownership to
    // the caller.
    auto list = std::make_unique<PylBoardList>();
    for (BoardPort& port : ports) {
        PylBoardList::Board board;
        board.port = std::move(port.devicePath);
        board.usbPath = std::move(port.usbPath);
        board.serial = std::move(port.serial);
        // Without looking, no port is opened or probed: the state is unknown and the reason empty.
        if (look) {
            LookAt(board);
        } else {
            board.state = PYL_BOARD_UNKNOWN;
        }
        list->boards.push_back(std::move(board));
    }
    SetLastErrorCode(PYL_ERR_OK);
    return list.release();
}

const PylBoardList::Board* At(const PylBoardList* list, int32_t index) {
    // A null list, a negative index or one past the end gives null, which the accessors turn into
    // null or -1.
    if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->boards.size())
        return nullptr;
    return &list->boards[static_cast<size_t>(index)];
}

}  // namespace
}  // namespace PYL71_NS
}  // namespace pyl71

extern "C" {

PYL_API PylBoardList* PylListBoards(void) { return MakeList(true); }

PYL_API PylBoardList* PylListPorts(void) { return MakeList(false); }

PYL_API int32_t PylBoardListCount(const PylBoardList* list) {
    // A null list counts as empty rather than failing.
    return list == nullptr ? 0 : static_cast<int32_t>(list->boards.size());
}

PYL_API const char* PylBoardPort(const PylBoardList* list, int32_t index) {
    const auto* board = At(list, index);
    return board ? board->port.c_str() : nullptr;
}

PYL_API const char* PylBoardUsbPath(const PylBoardList* list, int32_t index) {
    const auto* board = At(list, index);
    return board ? board->usbPath.c_str() : nullptr;
}

PYL_API const char* PylBoardSerial(const PylBoardList* list, int32_t index) {
    const auto* board = At(list, index);
    return board ? board->serial.c_str() : nullptr;
}

PYL_API int32_t PylBoardState(const PylBoardList* list, int32_t index) {
    const auto* board = At(list, index);
    return board ? board->state : -1;
}

PYL_API int32_t PylBoardHolder(const PylBoardList* list, int32_t index) {
    const auto* board = At(list, index);
    return board ? board->holder : -1;
}

// Deleting a null list does nothing.
PYL_API void PylFreeBoardList(PylBoardList* list) { delete list; }

PYL_API int32_t PylParsePortName(const char* name, int32_t* kind, char* host, uint32_t hostCapacity,
                                 uint16_t* port) {
    if (name == nullptr) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return 0;
    }
    const PortName parsed = ParsePortName(name);
    if (!parsed.valid) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return 0;
    }
    // Any parsed kind other than socket or RFC 2217 is reported as a terminal.
    if (kind != nullptr) {
        *kind = parsed.kind == PortName::kSocket    ? PYL_PORT_SOCKET
                : parsed.kind == PortName::kRfc2217 ? PYL_PORT_RFC2217
                                                    : PYL_PORT_TERMINAL;
    }
    if (host != nullptr && hostCapacity > 0) {
        // The host is truncated the same way CopyText truncates, always NUL-terminated.
        const size_t n = std::min<size_t>(parsed.host.size(), hostCapacity - 1);
        parsed.host.copy(host, n);
        host[n] = '\0';
    }
    if (port != nullptr) *port = parsed.port;
    SetLastErrorCode(PYL_ERR_OK);
    return 1;
}

PYL_API int32_t PylSplitPortList(const char* list, char* out, uint32_t capacity) {
    if (list == nullptr || out == nullptr) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return -1;
    }
    const std::vector<std::string> entries = SplitPortList(list);
    // Each entry takes its length plus a terminator, and one more NUL closes the list. For
    // example, "a" and "bc" need 2 + 3 + 1 = 6 bytes: "a\0bc\0\0". A list with no entries needs 1
    // byte.
    size_t needed = 1;
    for (const std::string& entry : entries) needed += entry.size() + 1;
    // A buffer too small gives -1 and last error 4, and nothing is written to it.
    if (needed > capacity) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return -1;
    }
    char* at = out;
    for (const std::string& entry : entries) {
        entry.copy(at, entry.size());
        at += entry.size();
        *at++ = '\0';
    }
    *at = '\0';
    SetLastErrorCode(PYL_ERR_OK);
    // The count of entries; 0 when the list holds none, with out then holding a single NUL.
    return static_cast<int32_t>(entries.size());
}

PYL_API const char* PylBoardReason(const PylBoardList* list, int32_t index) {
    const PylBoardList::Board* board = At(list, index);
    return board ? board->reason.c_str() : nullptr;
}

PYL_API int32_t PylPortState(const char* port, int32_t* holder, char* reason, uint32_t capacity) {
    // A name that does not parse is refused before any port is touched.
    if (port == nullptr || !ParsePortName(port).valid) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return -1;
    }
    PylBoardList::Board board;
    board.port = port;
    // The board is a one-off with a free state, changed only by what the probe finds.
    LookAt(board);
    if (holder != nullptr) *holder = board.holder;
    CopyText(board.reason, reason, capacity);
    return board.state;  // the last error stays: that of the open that failed, say
}

PYL_API PylHandle PylOpenPort(const char* port) {
    if (port == nullptr || !ParsePortName(port).valid) {
        SetLastErrorCode(PYL_ERR_ARGUMENT);
        return PYL_INVALID_HANDLE;
    }
    auto session = std::make_shared<BoardSession>();
    // A non-zero code is a failed open. Its event is kept for PylLinkEvent with the invalid
    // handle, and Shutdown ends whatever the open had started before the session is dropped.
    if (session->Open(port) != 0) {
        NoteOpenFailure(session->Event());
        session->Shutdown();
        SetLastErrorCode(PYL_ERR_PORT);
        return PYL_INVALID_HANDLE;
    }
    // Only a session whose open succeeded gets a handle.
    return HandOut(std::move(session));
}

}  // extern "C"

#endif
