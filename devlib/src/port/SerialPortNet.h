// A board's serial port served over the network: "socket://HOST:PORT" is the
// board's byte stream on a plain TCP connection, "rfc2217://HOST:PORT" the same
// inside Telnet, with the line settings sent through the COM port control option.
// SerialPort hands its calls here when it is opened with such a name, so the
// session sees one kind of port either way: reads that never block, a descriptor
// to wait on, and a hang-up (the connection closed or reset) as a dead port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "Config.h"
#include "LinkEvent.h"
#include "PortName.h"
#include "TelnetFilter.h"

namespace pyl71 {
inline namespace PYL71_NS {

class NetLink {
public:
    // The line settings a local board's terminal gets, sent to an RFC 2217 server.
    static constexpr uint32_t kBaudRate = 115200;

    NetLink() = default;
    ~NetLink() { Close(); }
    NetLink(const NetLink&) = delete;
    NetLink& operator=(const NetLink&) = delete;

    // Connects (and for rfc2217 negotiates) within timeoutMs. 0 on success, else
    // SerialPort::kOpenFailed (no such address, refused, unreachable, no answer in
    // time) or SerialPort::kSettingsFailed (the server refused the Telnet options
    // or did not confirm the line settings); `why` then says which, in words.
    // `kind`, when given, is set to the LinkEventKind of a failure.
    int Open(const PortName& name, int timeoutMs, std::string* why = nullptr, int* kind = nullptr);
    // How long a socket:// open watches for a server that closes right after
    // accepting, at the least: a probe that explains a failure can afford more than
    // an open that a caller waits for.
    void WatchEarlyCloseAtLeastMs(int ms) { earlyCloseFloorNs_ = uint64_t(ms) * 1000000u; }
    // Where a closed or reset connection is noted from now on (the port's log).
    void ReportTo(LinkEventLog* events) { events_ = events; }
    void Close();
    // The socket; -1 when closed.
    int Descriptor() const { return descriptor_; }
    std::intptr_t Socket() const { return socket_; }

    // As SerialPort: data bytes read (> 0), 0 when none are queued, -1 when the
    // connection closed or failed.
    long Read(uint8_t* buffer, size_t capacity);
    bool Write(const uint8_t* data, size_t length, int timeoutMs);

private:
    int Connect(const PortName& name, uint64_t deadlineNs, std::string* why);
    int Negotiate(const PortName& name, uint64_t deadlineNs, std::string* why);
    // socket://: a server that closes the connection right after accepting it
    // (kClosedEarly, with its text in `why`); `connectNs` is how long the connect took.
    int WatchForEarlyClose(const PortName& name, uint64_t connectNs, uint64_t deadlineNs,
                           std::string* why);
    uint64_t earlyCloseFloorNs_ = 50000000u;
    // Sends all bytes by the deadline (send mutex held).
    bool SendAll(const uint8_t* data, size_t length, uint64_t deadlineNs);
    // Sends what the Telnet negotiation owes the peer.
    bool SendReplies(uint64_t deadlineNs);
    long ReadRaw(uint8_t* buffer, size_t capacity);
    // Notes a failed read or send (error: the socket's error number).
    void NoteFailure(int error);
    // Sends what the socket takes at once: the bytes sent; `failed` is set when the
    // connection failed (not merely full).
    size_t SendNow(const uint8_t* data, size_t length, bool* failed = nullptr);

    std::intptr_t socket_ = -1;
    int descriptor_ = -1;
    bool telnet_ = false;
    std::string where_;               // HOST:PORT, for the messages
    std::string lastText_;            // what the server said last (the reading thread's)
    LinkEventLog* events_ = nullptr;  // set once open
    TelnetFilter filter_;   // used by the thread that reads (the session serialises reads)
    std::mutex sendMutex_;  // a frame and a Telnet answer never interleave on the wire
};

// For the command-line tool: why a network port cannot be opened (connects and
// negotiates as the library would, then closes); "" when it can.
std::string ProbeNetworkPort(const std::string& name, int timeoutMs);

}  // namespace PYL71_NS
}  // namespace pyl71
