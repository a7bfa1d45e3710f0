/*
 * Builds the text and JSON lines that the tool prints: hex listings of words and bytes, per-byte
 * change lines, protection blocks, board status lines and device error messages. Hex digits come
 * from appendHex, so addresses and values have a fixed width in capitals, and addresses in
 * listings are masked to 16 bits. JSON is built with chained Json calls that open and close each
 * object and array. Each function builds and returns a new string from its arguments, with no
 * state shared between calls.
 */
#include "Format.h"

#include "Hex.h"
#include "Json.h"

#include <pyl71usbqrs.h>

#include <algorithm>
#include <cstdio>

namespace pyl71cli {

namespace {}  // namespace

// Always four digits, since appendHex pads to that width: 165 prints "0x00A5" followed by a
// newline.
std::string formatValue(uint16_t value) {
    std::string out = "0x";
    appendHex(out, value, 4);
    return out + '\n';
}

std::string formatWords(uint16_t address, std::span<const uint16_t> words) {
    // An empty span gives an empty string, without the header line.
    if (words.empty()) {
        return {};
    }
    std::string out = "# address: words, hex\n";
    for (size_t i = 0; i < words.size(); ++i) {
        // Every eighth word opens a new line labelled with its own address, two bytes on per word:
        // from 0x0100, word 8 starts the line "0110:".
        if (i % 8 == 0) {
            if (i != 0) {
                out += '\n';
            }
            appendHex(out, (address + 2 * i) & 0xFFFF, 4);
            out += ':';
        }
        out += ' ';
        appendHex(out, words[i], 4);
    }
    out += '\n';
    return out;
}

std::string hexDump(uint16_t address, std::span<const uint8_t> bytes, bool foldRepeats) {
    std::string out = "# address: bytes, hex; text\n";
    bool folded = false;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        const size_t count = std::min<size_t>(16, bytes.size() - line);
        const bool last = line + 16 >= bytes.size();
        if (foldRepeats && line != 0 && !last && count == 16 &&
            std::equal(bytes.begin() + line, bytes.begin() + line + 16,
                       bytes.begin() + line - 16)) {
            if (!folded) {
                out += "*\n";
                folded = true;
            }
            continue;
        }
        folded = false;
        appendHex(out, (address + line) & 0xFFFF, 4);
        out += ':';
        // A short last line pads each missing byte with three spaces, so its text column lines up
        // with full lines.
        for (size_t i = 0; i < 16; ++i) {
            if (i < count) {
                out += ' ';
                appendHex(out, bytes[line + i], 2);
            } else {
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

std::string formatProtect(std::span<const uint8_t, 8> bytes) {
    std::string out;
    for (uint8_t byte : bytes) {
        out += out.empty() ? "0x" : " 0x";
        appendHex(out, byte, 2);
    }
    out += '\n';
    return out;
}

std::string formatChanges(uint16_t address, std::span<const uint8_t> before,
                          std::span<const uint8_t> after, std::string_view prefix) {
    std::string out;
    // Only the common length is compared; bytes past the end of the shorter image are never
    // reported.
    const size_t count = std::min(before.size(), after.size());
    for (size_t i = 0; i < count; ++i) {
        if (before[i] != after[i]) {
            if (!prefix.empty()) {
                out += prefix;
                out += ' ';
            }
            // The line's address is the byte's own, wrapped at 16 bits like the listings.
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

std::string formatProtectDump(std::span<const std::array<uint8_t, 8>> blocks) {
    std::string out;
    for (size_t block = 0; block < blocks.size(); ++block) {
        char number[32];
        // %2zu right-aligns block numbers below 100 in two columns, so " 3: " and "12: " line up.
        std::snprintf(number, sizeof number, "%2zu: ", block);
        out += number;
        out += formatProtect(blocks[block]);
    }
    return out;
}

std::string jsonProtectDump(std::span<const std::array<uint8_t, 8>> blocks) {
    Json json;
    json.beginObject().key("blocks").beginArray();
    for (const auto& block : blocks) {
        json.numbers(std::span<const uint8_t>(block));
    }
    return json.endArray().endObject().text();
}

std::string formatBoardLine(int32_t index, const BoardState& state) {
    std::string out = "board " + std::to_string(index) + ": ";
    switch (state.kind) {
        case BoardState::known: out += "identity " + std::to_string(state.identity); break;
        case BoardState::busy: out += "busy"; break;
        case BoardState::unreachable: out += "unreachable"; break;
        case BoardState::absent: out += "absent"; break;
        case BoardState::unreadable:
            out += "identity unreadable, last error " + std::to_string(state.lastError) + " (" +
                   PylErrorText(state.lastError) + ")";
            break;
    }
    // Port, USB path and serial are each appended only when known, in that order.
    if (!state.port.empty()) {
        out += ", port " + state.port;
    }
    if (!state.usbPath.empty()) {
        out += ", usb " + state.usbPath;
    }
    if (!state.serial.empty()) {
        out += ", serial " + state.serial;
    }
    out += '\n';
    return out;
}

std::string deviceErrorLine(std::string_view what, int32_t lastError) {
    return "pyl71: " + std::string(what) + ": last error " + std::to_string(lastError) + " (" +
           PylErrorText(lastError) + ")\n";
}

std::string deviceErrorLine(std::string_view what, int32_t lastError, int32_t timeoutMs) {
    const std::string head = "pyl71: " + std::string(what) + ": last error " +
                             std::to_string(lastError) + " (no answer within " +
                             std::to_string(timeoutMs) + " ms; ";
    // Only the two time-out errors get the time-out text; any other error gets the plain line,
    // without timeoutMs.
    if (lastError == PYL_ERR_TIMEOUT_RECOVERED) {
        return head + "the recovery wrote SCR = 0000h, the network is stopped)\n";
    }
    if (lastError == PYL_ERR_TIMEOUT_FAILED) {
        return head +
               "the recovery that writes SCR = 0000h got no answer either: the board does not "
               "answer, and its network may be stopped)\n";
    }
    return deviceErrorLine(what, lastError);
}

std::string hexAddress(uint32_t address) { return hex0x(address); }

std::string jsonBoards(int32_t count, std::span<const std::pair<int32_t, BoardState>> boards) {
    Json json;
    // An empty text is written as JSON null rather than an empty string.
    const auto orNull = [&](std::string_view name, const std::string& text) {
        json.key(name);
        text.empty() ? json.null() : json.value(text);
    };
    json.beginObject().field("count", count).key("boards").beginArray();
    for (const auto& [index, state] : boards) {
        json.beginObject().field("index", index);
        orNull("port", state.port);
        orNull("usb", state.usbPath);
        orNull("serial", state.serial);
        // identity is a number only for a known board and null for every other kind; only
        // unreadable adds last_error.
        switch (state.kind) {
            case BoardState::known:
                json.field("state", "ok").field("identity", state.identity);
                break;
            case BoardState::busy: json.field("state", "busy").key("identity").null(); break;
            case BoardState::unreachable:
                json.field("state", "unreachable").key("identity").null();
                break;
            case BoardState::absent: json.field("state", "absent").key("identity").null(); break;
            case BoardState::unreadable:
                json.field("state", "unreadable").key("identity").null();
                json.field("last_error", state.lastError);
                break;
        }
        // reason is written only when not empty, after the state fields.
        if (!state.reason.empty()) json.field("reason", state.reason);
        json.endObject();
    }
    return json.endArray().endObject().text();
}

std::string jsonWords(uint16_t address, std::span<const uint16_t> words) {
    Json json;
    json.beginObject().field("address", address).key("words").numbers(words);
    return json.endObject().text();
}

std::string jsonBytes(uint16_t address, std::span<const uint8_t> bytes) {
    Json json;
    json.beginObject().field("address", address).key("bytes").numbers(bytes);
    return json.endObject().text();
}

std::string jsonProtect(unsigned block, std::span<const uint8_t, 8> bytes) {
    Json json;
    json.beginObject().field("block", static_cast<uint32_t>(block)).key("bytes");
    json.numbers(std::span<const uint8_t>(bytes));
    return json.endObject().text();
}

std::string jsonChanges(double seconds, uint16_t address, std::span<const uint8_t> before,
                        std::span<const uint8_t> after) {
    // Board -1 stands for no board: the five-argument form writes "board" only for an index of 0
    // or more.
    return jsonChanges(seconds, address, before, after, -1);
}

std::string jsonChanges(double seconds, uint16_t address, std::span<const uint8_t> before,
                        std::span<const uint8_t> after, int32_t board) {
    char time[32];
    // The time is formatted once with six decimals and written raw, so 1.5 seconds appears as the
    // number 1.500000 in each object.
    std::snprintf(time, sizeof time, "%.6f", seconds);
    std::string out;
    const size_t count = std::min(before.size(), after.size());
    // Each differing byte within the common length gives its own object, and their texts are
    // concatenated in address order.
    for (size_t i = 0; i < count; ++i) {
        if (before[i] != after[i]) {
            Json json;
            json.beginObject().key("time").raw(time);
            if (board >= 0) {
                json.field("board", board);
            }
            json.field("address", static_cast<uint32_t>((address + i) & 0xFFFF));
            json.field("old", before[i]).field("new", after[i]);
            out += json.endObject().text();
        }
    }
    return out;
}

}  // namespace pyl71cli
