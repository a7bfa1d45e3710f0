// Cuts the bytes the host sends into request frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

// The board's side of the frame format: 0x02, command, length (high byte
// first), payload, 0x03. Only the length field says where a frame ends, so a
// start byte is taken for one only when the header fits its command (the
// length a known command always has); anything else before a start byte, and a
// frame whose end byte is wrong, is skipped one byte at a time so that the next
// real frame is found. A frame that stalls half-way (a stray start byte with a
// plausible header) is given up by the owner after a quiet gap (dropStalled).
class RequestDecoder {
public:
    static constexpr size_t kMaxPayload = 4096;

    // Appends bytes and moves every complete frame to out.
    void feed(const uint8_t* bytes, size_t count, std::vector<Request>& out);
    // True while the bytes held begin with an unfinished frame.
    bool stalled() const { return !buffer_.empty(); }
    // Skips the start byte of the unfinished frame and looks again.
    void dropStalled(std::vector<Request>& out);
    void clear() { buffer_.clear(); }

    // Whether a request header of this command may carry this payload length.
    static bool headerFits(uint8_t command, size_t length);

private:
    void parse(std::vector<Request>& out);
    std::vector<uint8_t> buffer_;
};

}  // namespace pyl71sim
