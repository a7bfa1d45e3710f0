/*
 * Turns a Telnet byte stream into plain data and keeps the option negotiation that RFC 2217 needs.
 * Filter strips commands from received bytes in place: option verbs go to Negotiate, and
 * subnegotiations go to EndSub. Negotiate, Start and QueueLineSettings append outgoing commands to
 * a fixed reply buffer, which the caller sends and then trims with ReplySent. EndSub records which
 * COM port commands the server confirmed, with their values. The parser state persists between
 * Filter calls, so a command split across two reads is still parsed whole, while Escape doubles
 * 0xFF in outgoing data.
 */
#include "TelnetFilter.h"

#include <cstring>

namespace pyl71 {
inline namespace PYL71_NS {

int TelnetFilter::IndexOf(uint8_t option) {
    switch (option) {
        case kBinary: return kBinaryIndex;
        case kSuppressGoAhead: return kSgaIndex;
        case kComPort: return kComPortIndex;
        default: return -1;
    }
}

// The check is all or nothing: a command that would not fit is dropped whole, so a half command
// never reaches the wire.
void TelnetFilter::Queue(const uint8_t* bytes, size_t count) {
    // A peer that floods requests cannot grow the queue: what does not fit is
    // dropped (a well-behaved peer never asks that much between two reads).
    if (replyLength_ + count > kReplyCapacity) return;
    std::memcpy(reply_ + replyLength_, bytes, count);
    replyLength_ += count;
}

void TelnetFilter::QueueCommand(uint8_t verb, uint8_t option) {
    const uint8_t command[3] = {kIac, verb, option};
    Queue(command, sizeof command);
}

// Each value byte equal to IAC is doubled. Copying stops once fewer than four bytes remain, so the
// closing IAC SE always fits in the 32 bytes. A four-byte speed holding no 0xFF queues ten bytes.
void TelnetFilter::QueueSub(uint8_t command, const uint8_t* value, size_t length) {
    uint8_t bytes[32];
    size_t n = 0;
    bytes[n++] = kIac;
    bytes[n++] = kSb;
    bytes[n++] = kComPort;
    bytes[n++] = command;
    for (size_t i = 0; i < length && n + 4 <= sizeof bytes; ++i) {
        bytes[n++] = value[i];
        if (value[i] == kIac) bytes[n++] = kIac;
    }
    bytes[n++] = kIac;
    bytes[n++] = kSe;
    Queue(bytes, n);
}

// A count covering the whole queue clears it. Otherwise the unsent tail moves to the front, ready
// for the next send.
void TelnetFilter::ReplySent(size_t count) {
    if (count >= replyLength_) {
        replyLength_ = 0;
        return;
    }
    std::memmove(reply_, reply_ + count, replyLength_ - count);
    replyLength_ -= count;
}

// Marking each option pending means the peer's agreeing DO or WILL is taken as the answer, and
// Negotiate does not repeat the request.
void TelnetFilter::Start() {
    static constexpr uint8_t kOptions[3] = {kBinary, kSuppressGoAhead, kComPort};
    for (int i = 0; i < 3; ++i) {
        us_[i].pending = true;
        QueueCommand(kWill, kOptions[i]);
    }
    // The server's own options: BINARY and SUPPRESS-GO-AHEAD (COM-PORT is ours only).
    for (int i = 0; i < 2; ++i) {
        him_[i].pending = true;
        QueueCommand(kDo, kOptions[i]);
    }
}

// The speed goes most significant byte first: 115200 becomes 00 01 C2 00.
void TelnetFilter::QueueLineSettings(uint32_t baud) {
    const uint8_t speed[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                              static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
    QueueSub(kSetBaudRate, speed, 4);
    const uint8_t dataBits = 8, noParity = 1, oneStopBit = 1, noFlowControl = 1;
    QueueSub(kSetDataSize, &dataBits, 1);
    QueueSub(kSetParity, &noParity, 1);
    QueueSub(kSetStopSize, &oneStopBit, 1);
    QueueSub(kSetControl, &noFlowControl, 1);
}

// Our side of the option negotiation: each side's wanted options are turned on
// when the peer asks or agrees, everything else is refused, and an answer is sent
// only when the state changes (or to refuse), so that two peers cannot loop.
void TelnetFilter::Negotiate(uint8_t verb, uint8_t option) {
    // An index of -1 means the option is not one this side takes part in.
    const int index = IndexOf(option);
    switch (verb) {
        case kDo:
        case kDont: {
            if (index < 0) {
                if (verb == kDo) QueueCommand(kWont, option);
                return;
            }
            Option& o = us_[index];
            if (verb == kDo) {
                if (!o.on && !o.pending) QueueCommand(kWill, option);
                o.on = true;
                o.refused = false;
            } else {
                if (o.on && !o.pending) QueueCommand(kWont, option);
                // An option is marked refused only if it was asked for or on. An unprompted DONT
                // for an option that is already off records nothing.
                if (o.pending || o.on) o.refused = true;
                o.on = false;
            }
            o.pending = false;
            return;
        }
        case kWill:
        case kWont: {
            // The peer's own options: BINARY and SUPPRESS-GO-AHEAD are welcome.
            if (index < 0 || index == kComPortIndex) {
                if (verb == kWill) QueueCommand(kDont, option);
                return;
            }
            Option& o = him_[index];
            if (verb == kWill) {
                if (!o.on && !o.pending) QueueCommand(kDo, option);
                o.on = true;
                o.refused = false;
            } else {
                if (o.on && !o.pending) QueueCommand(kDont, option);
                if (o.pending || o.on) o.refused = true;
                o.on = false;
            }
            o.pending = false;
            return;
        }
        default: return;
    }
}

// The server's command number less kServerOffset gives the command's bit in confirmed_. For
// commands below 16, up to four stored value bytes are read most significant first, so 00 01 C2 00
// gives 115200. Bytes beyond sub_ are counted in subTotal_ but not stored.
void TelnetFilter::EndSub() {
    // Only the server's answers to COM port commands matter: "IAC SB 44 <cmd+100> value".
    if (subTotal_ >= 2 && sub_[0] == kComPort && sub_[1] >= kServerOffset) {
        const uint8_t command = static_cast<uint8_t>(sub_[1] - kServerOffset);
        if (command < 32) confirmed_ |= uint32_t{1} << command;
        if (command < 16) {
            uint32_t value = 0;
            for (size_t i = 2; i < subLength_ && i < 6; ++i) value = (value << 8) | sub_[i];
            values_[command] = value;
        }
    }
    subLength_ = 0;
    subTotal_ = 0;
}

// out never passes i, so compacting in place only overwrites bytes already read. The return value
// is the number of data bytes left at the front.
size_t TelnetFilter::Filter(uint8_t* bytes, size_t count) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
            case State::kData:
                if (b == kIac)
                    state_ = State::kIac;
                else
                    bytes[out++] = b;
                break;
            case State::kIac:
                if (b == kIac) {
                    bytes[out++] = kIac;  // a doubled 0xFF is one data byte
                    state_ = State::kData;
                } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                    verb_ = b;
                    state_ = State::kOption;
                } else if (b == kSb) {
                    subLength_ = 0;
                    subTotal_ = 0;
                    state_ = State::kSub;
                } else {
                    state_ = State::kData;  // NOP, GA, BREAK, a stray SE...: nothing for us
                }
                break;
            // The byte after a verb is always the option number, whatever its value.
            case State::kOption:
                Negotiate(verb_, b);
                state_ = State::kData;
                break;
            case State::kSub:
                if (b == kIac) {
                    state_ = State::kSubIac;
                } else {
                    if (subLength_ < sizeof sub_) sub_[subLength_++] = b;
                    ++subTotal_;
                }
                break;
            // Inside a subnegotiation, IAC SE ends it and IAC IAC stores one 0xFF. Any other byte
            // after IAC is dropped, and the subnegotiation goes on.
            case State::kSubIac:
                if (b == kSe) {
                    EndSub();
                    state_ = State::kData;
                } else {
                    if (b == kIac) {
                        if (subLength_ < sizeof sub_) sub_[subLength_++] = b;
                        ++subTotal_;
                    }
                    state_ = State::kSub;
                }
                break;
        }
    }
    return out;
}

// The loop stops before a byte whose escaped form would not fit, so an IAC pair is never split,
// and consumed tells the caller where to resume. For input 41 FF with capacity 2, one byte is
// written and consumed is 1.
size_t TelnetFilter::Escape(const uint8_t* in, size_t inLength, uint8_t* out, size_t outCapacity,
                            size_t& consumed) {
    size_t written = 0;
    size_t i = 0;
    for (; i < inLength; ++i) {
        const size_t need = in[i] == kIac ? 2 : 1;
        if (written + need > outCapacity) break;
        out[written++] = in[i];
        if (in[i] == kIac) out[written++] = kIac;
    }
    consumed = i;
    return written;
}

}  // namespace PYL71_NS
}  // namespace pyl71
