/*
 * Turns the bytes the host sends into Request values. feed appends to buffer_ and parse moves
 * every whole frame out, keeping only the unfinished tail. dropStalled removes the first held byte
 * and parses again. headerFits is the test parse uses to accept a start byte as the beginning of a
 * frame.
 */
#include "RequestDecoder.h"

#include <algorithm>

namespace pyl71sim {

bool RequestDecoder::headerFits(uint8_t command, size_t length) {
    switch (command) {
        case 0x01: return length == 2;                              // read word: address
        case 0x11: return length == 4;                              // write word: address, word
        case 0x02: return length == 1;                              // read protection block: block
        case 0x12: return length == 1 + PYL71_PROTECT_BLOCK_BYTES;  // write protection block
        case 0x21: return length == 4;  // read data block: address, count
        case 0x22:
            // The four address and count bytes plus at least one data byte, and at most a whole
            // chip's worth of data.
            return length >= 5 &&
                   length <= 4 + PYL71_CHIP_BYTES;  // write data block: address, count, bytes
        case 0xB0: return length == 2;              // start automatic transfer: interval
        case 0xC0: return length == 0;              // stop automatic transfer
        // Unknown commands still frame up to kMaxPayload bytes, so they reach the board and are
        // refused instead of being skipped as noise.
        default: return length <= kMaxPayload;      // unknown: answered with a refusal
    }
}

void RequestDecoder::feed(const uint8_t* bytes, size_t count, std::vector<Request>& out) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    parse(out);
}

void RequestDecoder::dropStalled(std::vector<Request>& out) {
    // After parse the held bytes are empty or begin with a start byte, so this removes exactly the
    // stalled frame's 0x02.
    if (!buffer_.empty()) buffer_.erase(buffer_.begin());
    parse(out);
}

void RequestDecoder::parse(std::vector<Request>& out) {
    size_t pos = 0;
    for (;;) {
        auto start = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(pos), buffer_.end(),
                               uint8_t{0x02});
        if (start == buffer_.end()) {
            // No start byte is left, so every held byte is noise and is erased below.
            pos = buffer_.size();
            break;
        }
        pos = static_cast<size_t>(start - buffer_.begin());
        const size_t held = buffer_.size() - pos;
        // The header is incomplete, so the bytes are kept from the start byte on and more input is
        // awaited.
        if (held < 4) break;
        const uint8_t command = buffer_[pos + 1];
        // The length is sent high byte first, so bytes 0x00 0x02 give 2.
        const size_t length = size_t{buffer_[pos + 2]} << 8 | buffer_[pos + 3];
        if (!headerFits(command, length)) {
            // This 0x02 was a data byte, so the search resumes one byte later.
            ++pos;
            continue;
        }
        // A whole frame is 4 header bytes, the payload and the end byte, so a read-word frame with
        // length 2 needs 7 bytes.
        if (held < length + 5) break;
        if (buffer_[pos + 4 + length] != 0x03) {
            ++pos;
            continue;
        }
        Request request;
        request.command = command;
        request.payload.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               buffer_.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length));
        out.push_back(std::move(request));
        pos += length + 5;
    }
    // Drops consumed and skipped bytes and keeps an unfinished frame from its start byte.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace pyl71sim
