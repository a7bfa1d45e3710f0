// What the engineer typed, checked and turned into one command. No device
// access here: every function is plain and tested directly.
#ifndef PYL71_TOOLS_COMMAND_LINE_H
#define PYL71_TOOLS_COMMAND_LINE_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <pyl71chip.h>

#include "ImageFile.h"
#include "Registers.h"

namespace pyl71cli {

// Exit status of the program.
enum ExitStatus : int { exitOk = 0, exitDeviceError = 1, exitUsage = 2 };

// pyl71 --help, or what one command takes (pyl71 read --help, pyl71 help read).
struct HelpCommand {
    std::string command;  // "" for the whole program
};
struct VersionCommand {};
struct ListCommand {
    bool countOnly = false;
};
struct ReadCommand {
    uint16_t address = 0;
    uint16_t words = 1;
};
struct WriteCommand {
    uint16_t address = 0;
    std::vector<uint16_t> words;
    bool verify = false;  // --verify: read the words back, exit 1 on a difference
    bool force = false;   // --force: past the write rules of the registers it covers
};
struct DumpCommand {
    bool all = false;                 // --all: the chip's whole image, every line
    std::optional<uint16_t> address;  // dump ADDR [COUNT]: COUNT bytes from ADDR
    uint16_t count = 0;               // with address: bytes (to the chip's end when not given)
    bool everyLine = false;           // -v or --all: no folding of repeated lines into "*"
};
struct ProtectReadCommand {
    uint8_t block = 0;
};
struct ProtectWriteCommand {
    uint8_t block = 0;
    std::array<uint8_t, 8> bytes{};
};
struct ProtectDumpCommand {};
// Time stamps of watch lines: none, absolute (seconds since 1970), delta (since
// the line before) or zero (since the watch began), as candump -t a|d|z.
enum class Timestamps { none, absolute, delta, zero };
struct WatchCommand {
    uint16_t interval = 100;
    uint16_t firstWord = 0x000;  // byte addresses of the first and last global memory word
    uint16_t lastWord = 0x1FE;
    Timestamps timestamps = Timestamps::none;
};
struct RecordCommand {
    std::string output;  // .vcd or .csv, or - for standard output
    bool csv = false;    // the format: from the extension, or --format
    uint16_t interval = 100;
    std::optional<double> durationS;  // until Ctrl-C when not given
    uint16_t firstWord = 0x000;       // byte addresses of the first and last global memory word
    uint16_t lastWord = 0x1FE;
};

// pyl71 regs [NAME...]: the registers (all when none is named) decoded.
struct RegsCommand {
    std::vector<const Register*> registers;
    bool namesOnly = false;  // --names: the register and field names, no board
};
// pyl71 read REG / REG.FIELD
struct NamedReadCommand {
    RegisterRef ref;
};
// pyl71 write REG VALUE / REG.FIELD=VALUE: a field is read, changed and written.
struct NamedWriteCommand {
    RegisterRef ref;
    uint64_t value = 0;
    bool force = false;  // --force: past the write rules
};

// pyl71 save -o FILE [--areas LIST]: the chip image (or some areas) into a file.
struct SaveCommand {
    std::string output;
    ImageFormat format = ImageFormat::intelHex;
    std::string areas;  // "" for the whole image
};
// pyl71 restore FILE [--dry-run]
struct RestoreCommand {
    std::string input;
    ImageFormat format = ImageFormat::intelHex;
    bool dryRun = false;
};
// pyl71 diff A [B]: file against file, or against the board.
struct DiffCommand {
    std::string before;
    std::optional<std::string> after;
};

// pyl71 exporter ARGS: the exporter reads its own options.
struct ExporterCommand {
    std::vector<std::string> args;
};

// pyl71 serve ARGS: the server reads its own options.
struct ServeCommand {
    std::vector<std::string> args;
};

using Command =
    std::variant<HelpCommand, VersionCommand, ListCommand, ReadCommand, WriteCommand, DumpCommand,
                 ProtectReadCommand, ProtectWriteCommand, WatchCommand, RecordCommand,
                 ProtectDumpCommand, RegsCommand, NamedReadCommand, NamedWriteCommand, SaveCommand,
                 RestoreCommand, DiffCommand, ExporterCommand, ServeCommand>;

struct Invocation {
    std::optional<int32_t> board;      // --board N; board 0 when neither it nor --port is given
    std::optional<std::string> port;   // --port PATH: the board on that tty
    std::optional<std::string> trace;  // --trace FILE: the library's frame trace for this command
    std::optional<int32_t> timeoutMs;  // --timeout MS: the response time-out
    bool json = false;                 // --json: one JSON document (JSON Lines for watch)
    Command command;
    std::vector<int32_t> boards;         // every board that --board named (watch takes several)
    std::optional<std::string> serial;   // --serial SERIAL: the board with that USB serial number
    std::optional<std::string> usbPath;  // --usb-path PATH: the board at that USB path ("1-3")
};

// Either an invocation or the one-line reason why the command line is not one.
struct ParseOutcome {
    std::optional<Invocation> invocation;
    std::string error;
};

// A number in decimal, or in hex with a 0x prefix, from 0 to `max`.
std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max);

// A number in decimal, or in hex with a 0x prefix, up to 64 bits.
std::optional<uint64_t> parseNumber64(std::string_view text);

// `args` are the arguments after the program name.
ParseOutcome parseCommandLine(std::span<const std::string> args);

// Limits of the board (the chip's header) and of the command line.
inline constexpr uint32_t maxWordsPerRequest = PYL71_MAX_BLOCK_WORDS;
inline constexpr uint32_t protectBlocks = PYL71_PROTECT_BLOCKS;
inline constexpr uint32_t minInterval = PYL71_INTERVAL_MIN;
inline constexpr uint32_t maxInterval = PYL71_INTERVAL_MAX;
inline constexpr uint16_t globalMemoryBytes = PYL71_GM_BYTES;
inline constexpr uint16_t chipImageBytes = PYL71_CHIP_BYTES;
// The highest word address the library reads or writes (the identification register).
inline constexpr uint16_t highestWordAddress = PYL71_HIGHEST_WORD_ADDRESS;
inline constexpr int32_t maxTimeoutMs = 600000;
// The time-out that the library uses when --timeout is not given.
inline constexpr int32_t libraryTimeoutMs = 1000;

// Why the board would refuse a word request at `address` (an even address up to
// highestWordAddress), or "" when it takes it: no memory behind the address, or
// a write to the read-only identification register.
std::string refusedAddress(uint16_t address, bool write);

std::string usageText();
std::string versionText();

}  // namespace pyl71cli

#endif
