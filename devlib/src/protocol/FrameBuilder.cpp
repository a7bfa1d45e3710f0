/*
 * Builds request frames made of 0x02, the command code, a big-endian 16-bit payload length, the
 * payload and 0x03. Each Build function checks its arguments against the chip and revision bounds
 * and returns kRefused without sending when they fail. Otherwise it packs big-endian fields into a
 * stack payload, and Send builds the frame in the parser's send buffer and blocks in the link's
 * SendAndWait. Whether a missed answer is reported as kTimedOut depends on the revision.
 */
#include "FrameBuilder.h"

#include <cstring>

namespace pyl71 {
inline namespace PYL71_NS {

namespace {

constexpr uint32_t kChipBytes = PYL71_CHIP_BYTES;

bool WordAddressOk(uint16_t address) {
    // An address must be even and within the revision's bound, so 0x0011 is refused.
    return (address & 1) == 0 && address <= kRevision.addressBound;
}

// Builds the frame in the send buffer and sends it.
uint8_t Send(FrameParser& parser, RequestLink& link, uint8_t code, const uint8_t* payload,
             uint16_t length) {
    // The frame adds five bytes to the payload. Adding in 32 bits keeps 65535 + 5 from wrapping,
    // and an oversized frame is refused before the buffer is touched.
    if (static_cast<uint32_t>(length) + 5 > FrameParser::kSendCapacity) return kRefused;
    const size_t size = BuildFrame(parser.SendBuffer(), code, payload, length);
    const bool answered = link.SendAndWait(parser.SendBuffer(), size);
    // The earlier revision reports every sent frame as sent; the caller finds a
    // missing response in its slot.
    if (!kRevision.linkFailure) return kSent;
    return answered ? kSent : kTimedOut;
}

void Put16(uint8_t* out, uint16_t value) {
    // Big-endian, so 0x1234 is written as 0x12 then 0x34.
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

}  // namespace

size_t BuildFrame(uint8_t* out, uint8_t code, const uint8_t* payload, uint16_t length) {
    out[0] = 0x02;
    out[1] = code;
    Put16(out + 2, length);
    // With zero length the payload pointer is never used, so StopAuto's null is fine.
    if (length) std::memcpy(out + 4, payload, length);
    // With a 2-byte payload, the end byte lands at index 6 and the frame is 7 bytes long.
    out[4 + length] = 0x03;
    return static_cast<size_t>(length) + 5;
}

namespace Build {

uint8_t ReadWord(FrameParser& parser, RequestLink& link, uint16_t address) {
    if (!WordAddressOk(address)) return kRefused;
    uint8_t payload[2];
    Put16(payload, address);
    return Send(parser, link, Command::kReadWord, payload, 2);
}

uint8_t WriteWord(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t word) {
    if (!WordAddressOk(address)) return kRefused;
    uint8_t payload[4];
    Put16(payload, address);
    Put16(payload + 2, word);
    return Send(parser, link, Command::kWriteWord, payload, 4);
}

uint8_t ReadProtect(FrameParser& parser, RequestLink& link, uint8_t block) {
    if (block >= PYL71_PROTECT_BLOCKS) return kRefused;
    return Send(parser, link, Command::kReadProtect, &block, 1);
}

uint8_t WriteProtect(FrameParser& parser, RequestLink& link, uint8_t block, const uint8_t* bytes8) {
    if (block >= PYL71_PROTECT_BLOCKS || bytes8 == nullptr) return kRefused;
    uint8_t payload[1 + PYL71_PROTECT_BLOCK_BYTES];
    payload[0] = block;
    std::memcpy(payload + 1, bytes8, PYL71_PROTECT_BLOCK_BYTES);
    return Send(parser, link, Command::kWriteProtect, payload, sizeof payload);
}

uint8_t ReadData(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t count) {
    // The count must be at least 1, and the range must end inside the chip. The sum is taken in 32
    // bits, so 0xFFFE + 4 cannot wrap around to a small value.
    if (!WordAddressOk(address) || count < 1 || count > kChipBytes ||
        static_cast<uint32_t>(address) + count > kChipBytes)
        return kRefused;
    uint8_t payload[4];
    Put16(payload, address);
    Put16(payload + 2, count);
    return Send(parser, link, Command::kReadData, payload, 4);
}

uint8_t WriteData(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t count,
                  const uint8_t* bytes) {
    if ((address & 1) != 0 || address >= 0x8000 || count < 1 || count > kChipBytes ||
        static_cast<uint32_t>(address) + count > kChipBytes || bytes == nullptr)
        return kRefused;
    // The stack payload is sized for the largest count the check allows.
    uint8_t payload[4 + kChipBytes];
    Put16(payload, address);
    Put16(payload + 2, count);
    std::memcpy(payload + 4, bytes, count);
    return Send(parser, link, Command::kWriteData, payload, static_cast<uint16_t>(4 + count));
}

uint8_t StartAuto(FrameParser& parser, RequestLink& link, uint16_t interval) {
    // An interval outside the configured range is refused.
    if (interval < PYL71_INTERVAL_MIN || interval > PYL71_INTERVAL_MAX) return kRefused;
    uint8_t payload[2];
    Put16(payload, interval);
    return Send(parser, link, Command::kStartAuto, payload, 2);
}

uint8_t StopAuto(FrameParser& parser, RequestLink& link) {
    // With no payload the frame is exactly five bytes.
    return Send(parser, link, Command::kStopAuto, nullptr, 0);
}

}  // namespace Build
}  // namespace PYL71_NS
}  // namespace pyl71
