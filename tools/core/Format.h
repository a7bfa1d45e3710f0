// Text that the tool prints. Plain functions, tested directly.
#ifndef PYL71_TOOLS_FORMAT_H
#define PYL71_TOOLS_FORMAT_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Json.h"

namespace pyl71cli {

// "0x1234": a single value, in the form that the tool takes back.
std::string formatValue(uint16_t value);

// A header line that says the numbers are hex, then lines of
// "AAAA: WWWW WWWW ..." with eight words a line, from `address` on.
std::string formatWords(uint16_t address, std::span<const uint16_t> words);

// A header line, then lines of "AAAA: BB BB ... BB  text" with sixteen bytes a
// line; bytes outside printable ASCII show as '.'. With `foldRepeats`, lines
// whose bytes repeat the line before are shown as one line "*" (as hexdump
// does without -v); the last line is always shown, so the dump ends on its
// last address.
std::string hexDump(uint16_t address, std::span<const uint8_t> bytes, bool foldRepeats = false);

// "0xBB 0xBB ... 0xBB": the eight bytes as protect write takes them.
std::string formatProtect(std::span<const uint8_t, 8> bytes);

// One line "AAAA: OO -> NN" for each byte that differs between the two images,
// which start at `address`; each line begins with `prefix` (a time stamp, a
// board) when it is not empty.
std::string formatChanges(uint16_t address, std::span<const uint8_t> before,
                          std::span<const uint8_t> after, std::string_view prefix = {});

// "NN: 0xBB ... 0xBB", one line for each protection block from 0.
std::string formatProtectDump(std::span<const std::array<uint8_t, 8>> blocks);
// {"blocks":[[...],...]}, the bytes of each protection block from 0.
std::string jsonProtectDump(std::span<const std::array<uint8_t, 8>> blocks);

// What is known of one board: where it is, and its identity or why not.
struct BoardState {
    // busy: another program holds the (local) port; unreachable: the port cannot be
    // opened or connected to (reason says why).
    enum Kind { known, busy, unreadable, unreachable, absent } kind = known;
    int32_t identity = 0;   // 0 to 3 when kind is known
    int32_t lastError = 0;  // when kind is unreadable
    std::string port;       // "" when unknown
    std::string usbPath;    // "" for a port that is no USB device
    std::string serial;     // "" when the device has none
    std::string reason;     // busy, unreachable, absent: why, in words ("" when unknown)
};
// "board N: identity I, port P, usb U, serial S" (or "busy", or why the identity is unknown).
std::string formatBoardLine(int32_t index, const BoardState& state);

// "pyl71: WHAT: last error N (MEANING)"
std::string deviceErrorLine(std::string_view what, int32_t lastError);
// The same, and after a time-out (last errors 9 and 10) what the library's
// recovery did to the chip: "pyl71: WHAT: last error 9 (no answer within T ms;
// the recovery wrote SCR = 0000h, the network is stopped)".
std::string deviceErrorLine(std::string_view what, int32_t lastError, int32_t timeoutMs);

// "0x0010", the form in which addresses appear in messages.
std::string hexAddress(uint32_t address);

// {"count":N,"boards":[{...}]}; count is -1 for five or more.
std::string jsonBoards(int32_t count, std::span<const std::pair<int32_t, BoardState>> boards);
// {"address":A,"words":[...]}
std::string jsonWords(uint16_t address, std::span<const uint16_t> words);
// {"address":A,"bytes":[...]}
std::string jsonBytes(uint16_t address, std::span<const uint8_t> bytes);
// {"block":B,"bytes":[...]}
std::string jsonProtect(unsigned block, std::span<const uint8_t, 8> bytes);
// One JSON line {"time":T,"address":A,"old":O,"new":N} for each changed byte;
// `seconds` since the watch began.
std::string jsonChanges(double seconds, uint16_t address, std::span<const uint8_t> before,
                        std::span<const uint8_t> after);
// The same with "board":N after the time, for a watch of several boards.
std::string jsonChanges(double seconds, uint16_t address, std::span<const uint8_t> before,
                        std::span<const uint8_t> after, int32_t board);

}  // namespace pyl71cli

#endif
