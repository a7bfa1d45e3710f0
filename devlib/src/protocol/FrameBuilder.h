// Request frame builders. Each checks the command's bounds, builds the frame in the
// parser's send buffer and hands it to the link's send-and-wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Config.h"
#include "FrameParser.h"

namespace pyl71 {
inline namespace PYL71_NS {

// What a builder sends its frame through (the BoardSession).
class RequestLink {
public:
    // True when a response notification came in time.
    virtual bool SendAndWait(const uint8_t* frame, size_t length) = 0;

protected:
    ~RequestLink() = default;
};

// Builder results.
inline constexpr uint8_t kSent = 0;
inline constexpr uint8_t kRefused = 1;
inline constexpr uint8_t kTimedOut = 5;

// Writes 0x02, code, N, payload, 0x03 to `out`; returns N + 5.
size_t BuildFrame(uint8_t* out, uint8_t code, const uint8_t* payload, uint16_t length);

namespace Build {
uint8_t ReadWord(FrameParser& parser, RequestLink& link, uint16_t address);
uint8_t WriteWord(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t word);
uint8_t ReadProtect(FrameParser& parser, RequestLink& link, uint8_t block);
uint8_t WriteProtect(FrameParser& parser, RequestLink& link, uint8_t block, const uint8_t* bytes8);
uint8_t ReadData(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t count);
uint8_t WriteData(FrameParser& parser, RequestLink& link, uint16_t address, uint16_t count,
                  const uint8_t* bytes);
uint8_t StartAuto(FrameParser& parser, RequestLink& link, uint16_t interval);
uint8_t StopAuto(FrameParser& parser, RequestLink& link);
}  // namespace Build

}  // namespace PYL71_NS
}  // namespace pyl71
