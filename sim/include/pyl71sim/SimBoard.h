// pyl71sim - a simulated PYL-71USB-QRS board on a pseudo-terminal.
//
// A SimBoard plays one board: it opens a fresh pseudo-terminal, puts the
// terminal side in raw mode and answers the board's frame protocol on it from
// its own thread, for as long as the object lives. The library under test opens
// path() like any serial port. The simulator does not share code with the
// device library: it has its own frame encoder and decoder.
//
// The chip is modelled as a 2048-byte memory image (addresses 0x000-0x7FF, the
// word at an even address A is byte A low, byte A+1 high; words travel high
// byte first on the wire), 64 protection blocks of 8 bytes, and the board's
// identification register at 0x0F02. Every accessor is thread-safe.
//
// A FakeHost builds a small host device tree (sysfs-like folders and a /dev
// folder) through which the library's Linux discovery finds the boards.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pyl71chip.h>

namespace pyl71sim {

// One request frame as the board received it (well-formed frames only).
struct Request {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    // When the board read the request, and when the last byte of its answer left for the host;
    // answered stays at the clock's epoch while no answer went out (dropped, silent, host gone).
    std::chrono::steady_clock::time_point received{}, answered{};
    // The board chose to send no answer (a dropped answer, or a silent board): answered stays
    // at the epoch for good.
    bool unanswered = false;
};

// A live network model that changes the chip by itself.
//   Idle:    the chip at rest; nothing changes unless the host writes.
//   Network: station 1, own area 2 blocks, 12 Mbps, START set; while START
//            (bit 8 of 0x366) is set other stations join one by one (MFR
//            0x310-0x317), their global-memory areas change a few times a
//            second, and now and then mail arrives in a receive buffer
//            (0x400 / 0x500) with bits 7 and 6 of 0x348 / 0x34A set. Bit 15
//            (GMM) makes the chip a monitor: its own area is not a member.
//   Busy:    Network, and the whole global memory (0x000-0x1FF) is rewritten
//            every 50 ms whatever the state of the chip.
enum class Scenario { Idle, Network, Busy };

// Parses "idle", "network", "busy"; false for any other name.
bool parseScenario(const std::string& name, Scenario& out);
const char* scenarioName(Scenario);

struct SimOptions {
    uint16_t identity =
        0;  // value of the identification register 0x0F02 (the board identity is its low 2 bits)
    bool earlierGeneration = false;  // snapshots of 2048 bytes (chip 0x000-0x7FF) instead of 520
    unsigned snapshotUnitUs = 1000;  // automatic transfer: one interval unit in microseconds
    bool logRequests = false;        // print each request to stderr
    Scenario scenario =
        Scenario::Idle;          // the live network model (sets the chip's starting content)
    std::string name = "board";  // prefix of the request log lines
};

class SimBoard {
public:
    explicit SimBoard(SimOptions = {});
    ~SimBoard();  // stops the thread, closes the pty
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    const std::string& path() const;  // the pty slave path that the library opens (e.g. /dev/pts/7)

    // chip model
    uint16_t word(uint16_t address) const;
    void setWord(uint16_t address, uint16_t value);
    uint8_t byte(uint16_t address) const;
    void setByte(uint16_t address, uint8_t value);
    std::array<uint8_t, PYL71_CHIP_BYTES> memory() const;
    void setMemory(const std::array<uint8_t, PYL71_CHIP_BYTES>&);
    std::array<uint8_t, 8> protect(unsigned block) const;
    void setProtect(unsigned block, const std::array<uint8_t, 8>&);
    void setIdentity(uint16_t value);
    uint16_t identity() const;

    // request log: every well-formed request frame received, in order (the newest 65536 are kept)
    std::vector<Request> requests() const;
    void clearRequests();
    size_t countRequests(uint8_t command) const;
    size_t requestCount() const;  // requests since the last clear (also those no longer kept)
    bool waitForRequests(size_t count, int timeoutMs)
        const;  // true once count requests came in since the last clear
    // Runs `action` once, on the board's thread, right after the count-th request since the last
    // clear has been answered and before the next request is looked at, so that faults set by it
    // reach exactly the requests after it however fast they come. Replaces an earlier action that
    // has not run yet.
    void afterRequest(size_t count, std::function<void()> action);
    // True when a request that came in after `since` was answered `window` or more after the later
    // of `since` and the answer before it. A host that waits for each answer before it sends the
    // next request cannot have sent it earlier, so only then may a host that gives up after a fixed
    // window have given up on an answer that was still coming: the load, not the host, made the
    // call fail.
    bool answeredLate(std::chrono::steady_clock::time_point since,
                      std::chrono::milliseconds window) const;
    // answeredLate of every board alive in this process.
    static bool anyAnsweredLate(std::chrono::steady_clock::time_point since,
                                std::chrono::milliseconds window);
    // The request logs of every board alive in this process, one per board: the requests received
    // at or after `since` (none for a board whose clock is not this process's).
    static std::vector<std::vector<Request>> liveRequests(
        std::chrono::steady_clock::time_point since);

    // automatic transfer (interval unit: SimOptions::snapshotUnitUs)
    bool autoTransferRunning() const;
    unsigned autoTransferInterval() const;  // 0 while stopped
    void sendSnapshot();                    // push one snapshot frame now
    uint64_t snapshotsSent() const;         // snapshot frames written to the pty so far

    // faults (each applies to the next responses; all thread-safe)
    void dropResponses(
        unsigned n);  // swallow the next n responses (the requests are still carried out)
    void setResponseDelayMs(unsigned ms);  // delay every response (0 = none)
    void wrongLengthResponses(
        unsigned n);  // next n responses carry one data byte too many (length field to match)
    void wrongEndByteResponses(unsigned n);  // next n responses end with 0x04 instead of 0x03
    void refuseRequests(unsigned n);  // next n requests are refused (status 0) and not carried out
    void sendRaw(const std::vector<uint8_t>& bytes);  // garbage, a stray 0x02, hand-made frames
    void setSilent(
        bool silent);  // stop answering: requests are logged but neither carried out nor answered
    void hangUp();     // close the pty master: the port reports hang-up, like an unplug
    // After hangUp: a fresh pty (new path), same chip memory, and a board that answers as one
    // just plugged in (not silent, no pending fault, no response delay, automatic transfer
    // stopped). Returns path().
    const std::string& replug();
    bool hungUp() const;
    // False once the board has noticed that the host closed the terminal (within a few ms), true
    // again when it is reopened. A terminal that was never opened counts as open: a pty cannot
    // tell.
    bool hostOpen() const;

    // Encodes one frame: 0x02, command, length high, length low, payload, 0x03.
    static std::vector<uint8_t> frame(uint8_t command, const std::vector<uint8_t>& payload);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Points the symbolic link `where` at `target` in one step (a fresh link renamed
// over the old one), so that a reader never finds `where` missing.
void ReplaceLink(const std::string& target, const std::string& where);

// A host device tree for discovery:
//   <dir>/sys/devices/usb1/1-<n+1>/{idVendor,idProduct}          the USB device
//   <dir>/sys/devices/usb1/1-<n+1>/1-<n+1>:1.0/driver -> ../../../../bus/usb/drivers/<driver>
//   <dir>/sys/bus/usb/drivers/cdc_acm/
//   <dir>/sys/class/tty/ttyACM<n>/device -> ../../../devices/usb1/1-<n+1>/1-<n+1>:1.0
//   <dir>/dev/ttyACM<n> -> the board's pty slave (made last)
// Boards get n = 0, 1, 2... in the order added.
class FakeHost {
public:
    explicit FakeHost(
        std::string dir = "");  // "" = a fresh temporary folder, removed by the destructor
    ~FakeHost();                // removes the sys and dev trees it made
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    unsigned addBoard(const SimBoard&);  // returns n
    // A record with explicit values (vendor and product as 4 hex digits, e.g. "203c"; driver e.g.
    // "cdc_acm"; target: where <dev>/ttyACM<n> points).
    void addDevice(unsigned n, std::string vendor, std::string product, std::string driver,
                   std::string target);
    void unplug(unsigned n);  // removes ttyACM<n> and its USB device, as the kernel does on unplug
    void plug(unsigned n, const SimBoard&);  // (re)creates ttyACM<n> for the board's current path
    // Gives the USB device of board n the serial number `serial` (its "serial" file).
    void setSerial(unsigned n, const std::string& serial);
    void setEnvironment() const;  // PYL71_SYSFS_ROOT=<dir>/sys, PYL71_DEV_ROOT=<dir>/dev
    const std::string& dir() const;
    std::string sysRoot() const;
    std::string devRoot() const;

private:
    std::string dir_;
    bool ownDir_ = false;
    unsigned next_ = 0;
};

// One board in its own host device tree, announced in the environment, so that a
// library that looks for boards finds it at index 0.
struct HostedBoard {
    explicit HostedBoard(SimOptions options = {});
    SimBoard board;
    FakeHost host;
};

}  // namespace pyl71sim
