// The client side of a Telnet byte stream with the COM port control option, as a
// network serial port speaks it: no sockets here, only bytes in and bytes out.
//
// Filter() takes Telnet commands and subnegotiations out of the received stream
// wherever they fall (a command split across two reads is finished by the next
// one) and undoubles 0xFF; the answers the negotiation owes the peer collect in a
// reply queue that the caller sends. Escape() doubles 0xFF in outgoing data.
// Everything is fixed-size: nothing is allocated while data flows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

class TelnetFilter {
public:
    static constexpr uint8_t kIac = 255;
    static constexpr uint8_t kDont = 254;
    static constexpr uint8_t kDo = 253;
    static constexpr uint8_t kWont = 252;
    static constexpr uint8_t kWill = 251;
    static constexpr uint8_t kSb = 250;
    static constexpr uint8_t kSe = 240;
    static constexpr uint8_t kBinary = 0;
    static constexpr uint8_t kSuppressGoAhead = 3;
    static constexpr uint8_t kComPort = 44;
    // COM port control commands (client to server); the server answers with 100 more.
    static constexpr uint8_t kSetBaudRate = 1;
    static constexpr uint8_t kSetDataSize = 2;
    static constexpr uint8_t kSetParity = 3;
    static constexpr uint8_t kSetStopSize = 4;
    static constexpr uint8_t kSetControl = 5;
    static constexpr uint8_t kServerOffset = 100;
    static constexpr size_t kReplyCapacity = 512;

    // Queues the opening requests: WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD,
    // WILL COM-PORT-OPTION.
    void Start();
    // Queues the line settings: `baud`, 8 data bits, no parity, 1 stop bit, no flow
    // control.
    void QueueLineSettings(uint32_t baud);

    // Filters `count` received bytes in place; returns how many data bytes remain.
    size_t Filter(uint8_t* bytes, size_t count);

    // The queued bytes to send, and how many of them were sent.
    const uint8_t* Reply() const { return reply_; }
    size_t ReplyLength() const { return replyLength_; }
    void ReplySent(size_t count);

    // Where the negotiation stands.
    bool ComPortAccepted() const { return us_[kComPortIndex].on; }
    bool ComPortRefused() const { return us_[kComPortIndex].refused; }
    bool BinaryBothWays() const { return us_[kBinaryIndex].on && him_[kBinaryIndex].on; }
    bool BinaryRefused() const { return us_[kBinaryIndex].refused || him_[kBinaryIndex].refused; }
    // The server confirmed the COM port command `command` (1 to 12).
    bool ServerConfirmed(uint8_t command) const {
        return command < 32 && (confirmed_ & (uint32_t{1} << command)) != 0;
    }
    // The last value the server reported for a confirmed command (the baud rate for
    // SET-BAUDRATE, the byte for the others).
    uint32_t ServerValue(uint8_t command) const { return command < 16 ? values_[command] : 0; }

    // Doubles 0xFF: copies from `in` into `out` until either runs out; returns the
    // bytes written and sets `consumed` to the input bytes taken.
    static size_t Escape(const uint8_t* in, size_t inLength, uint8_t* out, size_t outCapacity,
                         size_t& consumed);

private:
    enum class State { kData, kIac, kOption, kSub, kSubIac };
    struct Option {
        bool on = false;
        bool pending = false;  // we asked and wait for the answer
        bool refused = false;
    };
    static constexpr int kBinaryIndex = 0;
    static constexpr int kSgaIndex = 1;
    static constexpr int kComPortIndex = 2;
    static int IndexOf(uint8_t option);

    void Queue(const uint8_t* bytes, size_t count);
    void QueueCommand(uint8_t verb, uint8_t option);
    void QueueSub(uint8_t command, const uint8_t* value, size_t length);
    void Negotiate(uint8_t verb, uint8_t option);
    void EndSub();

    State state_ = State::kData;
    uint8_t verb_ = 0;
    // Options we perform (WILL) and the peer performs (DO): BINARY, SGA, COM-PORT.
    Option us_[3];
    Option him_[3];
    uint8_t sub_[16] = {};
    size_t subLength_ = 0;
    size_t subTotal_ = 0;
    uint32_t confirmed_ = 0;
    uint32_t values_[16] = {};
    uint8_t reply_[kReplyCapacity] = {};
    size_t replyLength_ = 0;
};

}  // namespace PYL71_NS
}  // namespace pyl71
