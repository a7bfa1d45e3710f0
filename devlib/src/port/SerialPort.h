// The board's serial port: opened exclusively, raw 115200 8N1 without flow control,
// DTR and RTS held off. Reads never block; writes finish or give up by a deadline.
// SerialPortPosix.cpp serves Linux, SerialPortWin.cpp Windows (there Descriptor()
// is the number under which Waiting finds the port). Opened with a network port
// name (PortName.h), it runs over a TCP connection instead (SerialPortNet.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Config.h"
#include "LinkEvent.h"

namespace pyl71 {
inline namespace PYL71_NS {

class NetLink;
struct NetLinkDeleter {
    void operator()(NetLink* link) const;
};

// The network link's reads and writes (SerialPortNet.cpp).
long NetRead(NetLink& link, uint8_t* buffer, size_t capacity);
bool NetWrite(NetLink& link, const uint8_t* data, size_t length, int timeoutMs);

#ifndef _WIN32
// The process that holds a flock on the local port `path` (/proc/locks), or 0.
int32_t PortHolder(const char* path);
// "process 1234, NAME" for a holder (NAME from /proc when the system tells).
std::string HolderText(int32_t pid);
#endif

class SerialPort {
public:
    // Open() codes.
    static constexpr int kOpenFailed = 8;  // missing, held by another, or not a device we can lock
    static constexpr int kSettingsFailed = 4;  // line settings refused

    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // A network port is connected within this (a session's response time-out when
    // it opens).
    static constexpr int kConnectTimeoutMs = 1000;

    int Open(const char* path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // What happened to the link: why the last Open() failed, or what ended it.
    LinkEvent Event() const { return events_.Get(); }
    // Opened with a network port name (set at open, before other threads see the port).
    bool IsNetwork() const { return net_ != nullptr; }

    // Bytes read (> 0), 0 when nothing is queued, -1 when the port hung up or failed.
    long Read(uint8_t* buffer, size_t capacity);
    // A local serial port also has a second, blocking descriptor, through which a
    // requester waits for its answer in the read itself (a write and a read per
    // request, no poll()). Such a read returns at the first byte, or after at most
    // kReadSliceMs with nothing. Not on network ports, nor on Windows.
    static constexpr int kReadSliceMs = 100;
    bool CanReadSlice() const { return sliceFd_ >= 0; }
    // Bytes read (> 0), 0 when none came within the slice (or a signal came), -1 when
    // the port hung up or failed.
    long ReadSlice(uint8_t* buffer, size_t capacity);
    // A wait saw the port hang up: a local port notes it as an unplug (once; the
    // first event stands), whichever thread reads it next or none.
    void NoteHangUp() {
        if (!net_) HungUp();
    }
    // Writes everything; false when the port failed or the deadline (ms) passed.
    bool Write(const uint8_t* data, size_t length, int timeoutMs);

private:
    // Network ports (SerialPortNet.cpp): Open() for such a name, and the link that
    // Read, Write and Close hand on to while one is open.
    int OpenNetwork(const char* name);
    void CloseNetwork();
    // A local port's failed read: the port hung up (noted once), -1.
    long HungUp();
    int fd_ = -1;
    int sliceFd_ = -1;
    LinkEventLog events_;
    std::unique_ptr<NetLink, NetLinkDeleter> net_;
#ifdef _WIN32
    struct WinState;
    WinState* win_ = nullptr;
    friend struct SerialPortAccess;
#endif
};

// Test seam, process-wide: a tap that sees every chunk a session read from its port
// (its receive thread, or a requester that reads its own answer), on the reading
// thread, before the chunk is parsed (a test counts reads with it, or holds the
// thread up). None by default.
using ReadTap = void (*)(const uint8_t* bytes, long count);
inline std::atomic<ReadTap> gReadTap{nullptr};
inline void SetReadTap(ReadTap tap) { gReadTap.store(tap, std::memory_order_release); }

// A read's result `n`, after the tap (if one is set) saw the bytes read.
inline long Tapped(const uint8_t* buffer, long n) {
    if (n > 0) {
        if (const ReadTap tap = gReadTap.load(std::memory_order_acquire)) tap(buffer, n);
    }
    return n;
}
// port.Read() followed by the tap.
inline long ReadTapped(SerialPort& port, uint8_t* buffer, size_t capacity) {
    return Tapped(buffer, port.Read(buffer, capacity));
}
#ifndef _WIN32
// port.ReadSlice() followed by the tap.
inline long ReadSliceTapped(SerialPort& port, uint8_t* buffer, size_t capacity) {
    return Tapped(buffer, port.ReadSlice(buffer, capacity));
}
#endif

}  // namespace PYL71_NS
}  // namespace pyl71
