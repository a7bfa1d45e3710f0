/*
 * Turns addresses, word and byte images, protect blocks, board states and device errors into the
 * text lines the tool prints. Each function builds a std::string through appendHex, which writes
 * uppercase, zero-padded hex. Addresses in the dumps are cut to 16 bits, so a range that runs past
 * 0xFFFF carries on from 0000.
 */
#include "Format.h"

#include <pyl71usbqrs.h>

#include <algorithm>
#include <cstdio>

namespace pyl71cli {

namespace {

// Pads to at least digits characters, but a wider value is printed whole, so hexAddress(0x12345)
// gives 0x12345. Twelve characters hold any 32-bit value in hex plus its terminator.
void appendHex(std::string& out, unsigned value, int digits)
{
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    out += text;
}

}  // namespace

std::string formatWords(uint16_t address, std::span<const uint16_t> words)
{
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i % 8 == 0) {
            if (i != 0) {
                out += '\n';
            }
            // Each line is labelled with the byte address of its first word, at two bytes per
            // word; starting from 0xFFFC, the second line is labelled 000C.
            appendHex(out, (address + 2 * i) & 0xFFFF, 4);
            out += ':';
        }
        out += ' ';
        appendHex(out, words[i], 4);
    }
    // An empty span yields an empty string rather than a lone newline.
    if (!words.empty()) {
        out += '\n';
    }
    return out;
}

std::string hexDump(uint16_t address, std::span<const uint8_t> bytes)
{
    std::string out;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        const size_t count = std::min<size_t>(16, bytes.size() - line);
        appendHex(out, (address + line) & 0xFFFF, 4);
        out += ':';
        for (size_t i = 0; i < 16; ++i) {
            if (i < count) {
                out += ' ';
                appendHex(out, bytes[line + i], 2);
            } else {
                // A short last line gets three spaces for each missing byte so that its text
                // column lines up; 20 bytes give a second line with 4 bytes and 12 gaps.
                out += "   ";
            }
        }
        out += "  ";
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = bytes[line + i];
            out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
        }
        out += '\n';
    }
    return out;
}

std::string formatProtect(unsigned block, std::span<const uint8_t, 8> bytes)
{
    std::string out = "block " + std::to_string(block) + ':';
    for (uint8_t byte : bytes) {
        out += ' ';
        appendHex(out, byte, 2);
    }
    out += '\n';
    return out;
}

std::string formatChanges(uint16_t address, std::span<const uint8_t> before, std::span<const uint8_t> after)
{
    std::string out;
    // Only the common prefix is compared, so bytes beyond the shorter image are never reported.
    const size_t count = std::min(before.size(), after.size());
    for (size_t i = 0; i < count; ++i) {
        if (before[i] != after[i]) {
            appendHex(out, (address + i) & 0xFFFF, 4);
            out += ": ";
            appendHex(out, before[i], 2);
            out += " -> ";
            appendHex(out, after[i], 2);
            out += '\n';
        }
    }
    return out;
}

std::string formatBoardLine(int32_t index, const BoardState& state)
{
    std::string out = "board " + std::to_string(index) + ": ";
    switch (state.kind) {
    case BoardState::known:
        out += "identity " + std::to_string(state.identity);
        break;
    case BoardState::busy:
        out += "busy";
        break;
    case BoardState::unreadable:
        out += "identity unreadable, last error " + std::to_string(state.lastError) + " (" +
               PylErrorText(state.lastError) + ")";
        break;
    }
    out += '\n';
    return out;
}

std::string deviceErrorLine(std::string_view what, int32_t lastError)
{
    return "pyl71: " + std::string(what) + ": last error " + std::to_string(lastError) + " (" +
           PylErrorText(lastError) + ")\n";
}

std::string hexAddress(uint32_t address)
{
    std::string out = "0x";
    appendHex(out, address, 4);
    return out;
}

}  // namespace pyl71cli
