// Windows serial port. The port is opened for overlapped I/O so that the receive
// thread can wait for the first byte of an answer together with its stop event
// (an overlapped one-byte read), instead of polling the port. What follows that
// byte is read at once: only bytes already queued are ever asked for.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "PortName.h"
#include "SerialPort.h"
#include "SerialPortNet.h"
#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
// Open() codes of the configuration steps; the last failing step's code stands.
constexpr int kMaskFailed = 1;
constexpr int kTimeoutsFailed = 2;
}  // namespace

struct SerialPort::WinState {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    OVERLAPPED arrival{};  // the pending one-byte read
    uint8_t arrivalByte = 0;
    bool arrivalPending = false;
    // A read or write failed for good (the device went away); both threads set it.
    std::atomic<bool> failed{false};
    HANDLE claim = nullptr;  // the port's named claim (SerialPortAccess::Claim)
    // A network port: its socket's event (signalled by data and by the close), and
    // whether the close was seen (the event does not come again after it).
    WSAEVENT socketEvent = WSA_INVALID_EVENT;
    SOCKET socket = INVALID_SOCKET;
    std::atomic<bool> closeSeen{false};

    ~WinState() {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        if (claim) CloseHandle(claim);  // after the port: no one else has it before
        if (readEvent) CloseHandle(readEvent);
        if (writeEvent) CloseHandle(writeEvent);
        if (socketEvent != WSA_INVALID_EVENT) {
            if (socket != INVALID_SOCKET) WSAEventSelect(socket, nullptr, 0);
            WSACloseEvent(socketEvent);
        }
    }
};

// The ports by the number that Descriptor() gives out.
struct SerialPortAccess {
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<int, SerialPort::WinState*>& Table() {
        static std::map<int, SerialPort::WinState*> table;
        return table;
    }
    static int Add(SerialPort::WinState* state) {
        static int next = 0;
        std::lock_guard<std::mutex> guard(Mutex());
        next = next == INT_MAX ? 1 : next + 1;
        Table()[next] = state;
        return next;
    }
    static void Remove(int id) {
        std::lock_guard<std::mutex> guard(Mutex());
        Table().erase(id);
    }
    // A serial driver lets one handle at a time have a port. Some hosts (Wine on a
    // pty) do not, neither between processes nor within one: the library keeps to
    // that rule itself with a named object per port, which lives as long as some
    // process holds it open. Every user of the library sees it (another program,
    // and the other revision's library in the same program), and it goes with the
    // process that held it, however that ended.
    static bool Claim(SerialPort::WinState& s, const char* path) {
        const std::string name = ClaimName(path);
        HANDLE claim = CreateMutexA(nullptr, FALSE, name.c_str());
        // Made already (ERROR_ALREADY_EXISTS), or made by a user whose object this
        // one may not open (no handle, ERROR_ACCESS_DENIED): the port is held.
        if (claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(claim);
            return false;
        }
        if (claim == nullptr) return false;
        s.claim = claim;
        return true;
    }
    static void Unclaim(SerialPort::WinState& s) {
        if (s.claim == nullptr) return;
        CloseHandle(s.claim);
        s.claim = nullptr;
    }
    // One name for every spelling of a port: "COM7", "com7" and "\\.\COM7" are the
    // same device. A backslash would name a folder of the object namespace.
    static std::string ClaimName(const char* path) {
        std::string port = path;
        for (const char* prefix : {"\\\\.\\", "\\\\?\\"})
            if (port.rfind(prefix, 0) == 0) port.erase(0, 4);
        for (char& c : port)
            c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return "Local\\pyl71-serial-port-" + port;
    }

    static SerialPort::WinState* Find(int id) {
        std::lock_guard<std::mutex> guard(Mutex());
        const auto it = Table().find(id);
        return it == Table().end() ? nullptr : it->second;
    }

    // Bytes queued for reading, or -1 when the port failed. Also clears a line error.
    static long Queued(SerialPort::WinState& s) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(s.port, &errors, &stat)) return -1;
        return static_cast<long>(stat.cbInQue);
    }

    // Starts the one-byte read that waits for the next byte. False when the port failed.
    static bool StartArrival(SerialPort::WinState& s) {
        if (s.arrivalPending) return true;
        ResetEvent(s.readEvent);
        s.arrival = OVERLAPPED{};
        s.arrival.hEvent = s.readEvent;
        if (ReadFile(s.port, &s.arrivalByte, 1, nullptr, &s.arrival) ||
            GetLastError() == ERROR_IO_PENDING) {
            s.arrivalPending = true;
            return true;
        }
        s.failed = true;
        return false;
    }

    // Blocks until the port has a byte, the wake signal is set or the time passed.
    static WaitResult Wait(int portFd, const WakeSignal& wake, int timeoutMs) {
        const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        SerialPort::WinState* s = portFd >= 0 ? SerialPortAccess::Find(portFd) : nullptr;
        if (s == nullptr) {
            switch (WaitForSingleObject(static_cast<HANDLE>(wake.Handle()), limit)) {
                case WAIT_OBJECT_0: return WaitResult::kWoken;
                case WAIT_TIMEOUT: return WaitResult::kTimedOut;
                default: return WaitResult::kFailed;
            }
        }
        if (WaitForSingleObject(static_cast<HANDLE>(wake.Handle()), 0) == WAIT_OBJECT_0)
            return WaitResult::kWoken;
        if (s->socketEvent != WSA_INVALID_EVENT) return WaitSocket(*s, wake, limit);
        if (s->failed) return WaitResult::kHangUp;
        if (!s->arrivalPending) {
            const long queued = SerialPortAccess::Queued(*s);
            if (queued < 0) {
                s->failed = true;
                return WaitResult::kHangUp;
            }
            if (queued > 0) return WaitResult::kReadable;
            if (!SerialPortAccess::StartArrival(*s)) return WaitResult::kHangUp;
        }
        const HANDLE handles[2] = {static_cast<HANDLE>(wake.Handle()), s->readEvent};
        switch (WaitForMultipleObjects(2, handles, FALSE, limit)) {
            case WAIT_OBJECT_0: return WaitResult::kWoken;
            case WAIT_OBJECT_0 + 1: {
                DWORD got = 0;
                if (!GetOverlappedResult(s->port, &s->arrival, &got, FALSE) &&
                    GetLastError() != ERROR_IO_INCOMPLETE)
                    return WaitResult::kHangUp;  // Read() reports the failure
                return WaitResult::kReadable;
            }
            case WAIT_TIMEOUT: return WaitResult::kTimedOut;
            default: return WaitResult::kFailed;
        }
    }

    // A network port: data or the connection's end, the wake signal, or the time.
    static WaitResult WaitSocket(SerialPort::WinState& s, const WakeSignal& wake, DWORD limit) {
        if (s.closeSeen) return WaitResult::kHangUp;
        const HANDLE handles[2] = {static_cast<HANDLE>(wake.Handle()), s.socketEvent};
        switch (WaitForMultipleObjects(2, handles, FALSE, limit)) {
            case WAIT_OBJECT_0: return WaitResult::kWoken;
            case WAIT_OBJECT_0 + 1: {
                WSANETWORKEVENTS events{};
                if (WSAEnumNetworkEvents(s.socket, s.socketEvent, &events) != 0)
                    return WaitResult::kHangUp;
                if (events.lNetworkEvents & FD_CLOSE) {
                    s.closeSeen = true;
                    return WaitResult::kHangUp;  // what came before it is still read
                }
                return WaitResult::kReadable;
            }
            case WAIT_TIMEOUT: return WaitResult::kTimedOut;
            default: return WaitResult::kFailed;
        }
    }

    // Waits for a pending read or write to finish (after a cancel). False if it never did.
    static bool Finish(SerialPort::WinState& s, OVERLAPPED& ov) {
        DWORD done = 0;
        if (WaitForSingleObject(ov.hEvent, 2000) != WAIT_OBJECT_0) return false;
        (void)GetOverlappedResult(s.port, &ov, &done, FALSE);
        return true;
    }
};

int SerialPort::Open(const char* path) {
    Close();
    events_.Clear();
    if (IsNetworkPortName(path)) {
        if (const int code = OpenNetwork(path); code != 0) return code;
        auto* state = new WinState;
        state->socket = static_cast<SOCKET>(net_->Socket());
        state->socketEvent = WSACreateEvent();
        if (state->socketEvent == WSA_INVALID_EVENT ||
            WSAEventSelect(state->socket, state->socketEvent, FD_READ | FD_CLOSE) != 0) {
            delete state;
            CloseNetwork();
            return kOpenFailed;
        }
        win_ = state;
        fd_ = SerialPortAccess::Add(state);
        return 0;
    }
    // A port that another user of the library holds is not touched at all.
    auto* state = new WinState;
    if (!SerialPortAccess::Claim(*state, path)) {
        delete state;
        events_.Note(kLinkBusy, std::string(path) + ": held by another program");
        return kOpenFailed;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete state;
        // A port that another program has open is refused with "access denied".
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            events_.Note(kLinkMissing, std::string(path) + ": no such port");
        } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            events_.Note(kLinkBusy, std::string(path) + ": held by another program");
        } else {
            events_.Note(kLinkUnreachable, std::string(path) + ": cannot be opened (error " +
                                               std::to_string(error) + ")");
        }
        return kOpenFailed;
    }
    state->port = h;
    int code = 0;
    // The library waits for bytes, not for port events.
    if (!SetCommMask(h, 0)) code = kMaskFailed;
    // All zero: a read of bytes already queued returns at once, and the one-byte
    // read that waits for an answer waits until a byte comes; writes wait until done.
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(h, &timeouts)) code = kTimeoutsFailed;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(h, &dcb)) {
        dcb.BaudRate = CBR_115200;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        dcb.XonLim = 2;
        dcb.XoffLim = 4;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.XonChar = 0x13;
        dcb.XoffChar = 0x19;
        dcb.ErrorChar = 0;
        dcb.EofChar = 0;
        dcb.EvtChar = 0;
        if (!SetCommState(h, &dcb)) code = kSettingsFailed;
    } else {
        code = kSettingsFailed;
    }
    state->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (code == 0 && (!state->readEvent || !state->writeEvent)) code = kOpenFailed;
    if (code != 0) {
        delete state;
        return code;
    }
    // Whatever an earlier user of the port left unread is not ours.
    (void)PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    win_ = state;
    fd_ = SerialPortAccess::Add(state);
    return 0;
}

void SerialPort::Close() {
    if (win_ == nullptr) {
        if (net_) CloseNetwork();
        return;
    }
    SerialPortAccess::Remove(fd_);
    fd_ = -1;
    WinState* state = win_;
    win_ = nullptr;
    bool settled = true;
    if (state->arrivalPending) {
        CancelIoEx(state->port, &state->arrival);
        settled = SerialPortAccess::Finish(*state, state->arrival);
    }
    if (settled) {
        delete state;
    } else {
        // The read never ended: its buffer must outlive it, so the state is kept.
        CloseHandle(state->port);
        state->port = INVALID_HANDLE_VALUE;
        SerialPortAccess::Unclaim(*state);
    }
    if (net_) CloseNetwork();
}

long SerialPort::Read(uint8_t* buffer, size_t capacity) {
    WinState* s = win_;
    if (net_) return NetRead(*net_, buffer, capacity);
    if (s == nullptr) return -1;
    if (s->failed) return HungUp();  // noted once: the first failure stands
    if (capacity == 0) return 0;
    size_t n = 0;
    DWORD got = 0;
    if (s->arrivalPending) {
        if (!GetOverlappedResult(s->port, &s->arrival, &got, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return 0;  // nothing came yet
            s->arrivalPending = false;
            s->failed = true;
            return HungUp();
        }
        s->arrivalPending = false;
        if (got == 1) buffer[n++] = s->arrivalByte;
    }
    const long queued = SerialPortAccess::Queued(*s);
    if (queued < 0) {
        s->failed = true;
        return n > 0 ? static_cast<long>(n) : HungUp();
    }
    const size_t want = std::min(static_cast<size_t>(queued), capacity - n);
    if (want == 0) return static_cast<long>(n);
    OVERLAPPED ov{};
    ov.hEvent = s->readEvent;
    ResetEvent(s->readEvent);
    got = 0;
    if (!ReadFile(s->port, buffer + n, static_cast<DWORD>(want), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING) {
        s->failed = true;
        return n > 0 ? static_cast<long>(n) : HungUp();
    }
    // The bytes are queued: the read ends at once.
    if (!GetOverlappedResult(s->port, &ov, &got, TRUE)) {
        s->failed = true;
        return n > 0 ? static_cast<long>(n) : HungUp();
    }
    return static_cast<long>(n + got);
}

long SerialPort::HungUp() {
    events_.Note(kLinkHangUp, "the board was unplugged (its port hung up)");
    return -1;
}

bool SerialPort::Write(const uint8_t* data, size_t length, int timeoutMs) {
    WinState* s = win_;
    if (net_) return NetWrite(*net_, data, length, timeoutMs);
    if (s == nullptr) return false;
    OVERLAPPED ov{};
    ov.hEvent = s->writeEvent;
    ResetEvent(s->writeEvent);
    // Success means every byte went out: some drivers report fewer bytes written
    // than they sent, so the count is not taken as the truth of the write.
    if (WriteFile(s->port, data, static_cast<DWORD>(length), nullptr, &ov)) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(s->writeEvent, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) !=
        WAIT_OBJECT_0) {
        CancelIoEx(s->port, &ov);
        if (!SerialPortAccess::Finish(*s, ov)) s->failed = true;  // the write may still use `data`
        return false;
    }
    DWORD written = 0;
    return GetOverlappedResult(s->port, &ov, &written, FALSE) != 0;
}

WaitResult WaitPortOrWake(int portFd, const WakeSignal& wake, int timeoutMs) {
    return SerialPortAccess::Wait(portFd, wake, timeoutMs);
}

}  // namespace PYL71_NS
}  // namespace pyl71
