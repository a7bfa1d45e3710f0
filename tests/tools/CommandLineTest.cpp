/*
 * Checks the pyl71 command-line parser and its text formatters against fixed inputs, without a
 * board. It covers the number forms parseNumber accepts, each command parseCommandLine builds, and
 * refusals that come as one non-empty line. It also checks the exact wording of range errors, the
 * limits the usage text names, and the formatting of words, hex dumps, protection bytes, changes,
 * board lines and device errors. The tests share the parse and commandOf helpers and each one
 * stands alone.
 */
#include "CommandLine.h"
#include "Format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

ParseOutcome parse(std::vector<std::string> args) { return parseCommandLine(args); }

// Parses args and returns the command held as alternative C. When parsing is refused or another
// command was built, it records a failure and returns a default C. The calling test then goes on,
// and its field checks fail instead of crashing on an empty optional or a wrong variant.
template <typename C>
C commandOf(const std::vector<std::string>& args) {
    const auto outcome = parse(args);
    EXPECT_TRUE(outcome.invocation) << outcome.error;
    if (!outcome.invocation) {
        return C{};
    }
    const C* command = std::get_if<C>(&outcome.invocation->command);
    EXPECT_NE(command, nullptr);
    return command ? *command : C{};
}

}  // namespace

// max is an inclusive upper bound. Only plain decimal or 0x/0X hex is taken: no sign, no bare hex
// digits such as "ff", and no trailing text. A value past max gives nullopt rather than wrapping,
// even when it is too long for any integer: "0x10000" is 65536, one over 0xFFFF.
TEST(ParseNumber, AcceptsDecimalAndPrefixedHexUpToTheLimit) {
    struct Case {
        const char* text;
        uint32_t max;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0xFFFF, 0},
        {"16", 0xFFFF, 16},
        {"0x10", 0xFFFF, 16},
        {"0X0f02", 0xFFFF, 0x0F02},
        {"0xFFFF", 0xFFFF, 0xFFFF},
        {"0x10000", 0xFFFF, std::nullopt},
        {"65536", 0xFFFF, std::nullopt},
        {"", 0xFFFF, std::nullopt},
        {"0x", 0xFFFF, std::nullopt},
        {"-1", 0xFFFF, std::nullopt},
        {"+1", 0xFFFF, std::nullopt},
        {"12abc", 0xFFFF, std::nullopt},
        {"ff", 0xFFFF, std::nullopt},
        {"0x-1", 0xFFFF, std::nullopt},
        {"99999999999999999999999", 0xFFFFFFFF, std::nullopt},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // The text is printed in quotes so that the empty-string case can be told apart in a
        // failure.
        EXPECT_EQ(parseNumber(c.text, c.max), c.value) << '"' << c.text << '"';
    }
}

// --board may come between operands: in "read 0x10 --board 2 8" the 8 is still the word count.
// --board=1 and -b 3 work as well, and with none of them board stays empty.
TEST(ParseCommandLine, ReadsAddressWordsAndBoardAnywhere) {
    const auto outcome = parse({"read", "0x10", "--board", "2", "8"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_EQ(outcome.invocation->board, 2);
    const auto& read = std::get<ReadCommand>(outcome.invocation->command);
    EXPECT_EQ(read.address, 0x10);
    EXPECT_EQ(read.words, 8);

    EXPECT_EQ(parse({"--board=1", "dump"}).invocation->board, 1);
    EXPECT_EQ(parse({"-b", "3", "dump"}).invocation->board, 3);
    EXPECT_FALSE(parse({"dump"}).invocation->board.has_value());
    // Without a count, read takes one word.
    EXPECT_EQ(commandOf<ReadCommand>({"read", "0x0F02"}).words, 1);
}

TEST(ParseCommandLine, BuildsEachCommand) {
    EXPECT_FALSE(commandOf<ListCommand>({"list"}).countOnly);
    EXPECT_TRUE(commandOf<ListCommand>({"list", "--count"}).countOnly);
    EXPECT_TRUE(commandOf<DumpCommand>({"dump", "--all"}).all);
    EXPECT_FALSE(commandOf<DumpCommand>({"dump"}).all);
    // The watch interval defaults to 100. "--interval=0x320" is hex for 800, the top of the 8 to
    // 800 range the help names, so the range is inclusive.
    EXPECT_EQ(commandOf<WatchCommand>({"watch"}).interval, 100);
    EXPECT_EQ(commandOf<WatchCommand>({"watch", "--interval", "8"}).interval, 8);
    EXPECT_EQ(commandOf<WatchCommand>({"watch", "--interval=0x320"}).interval, 800);

    const auto write = commandOf<WriteCommand>({"write", "0x0010", "0x1234", "22"});
    EXPECT_EQ(write.address, 0x10);
    EXPECT_EQ(write.words, (std::vector<uint16_t>{0x1234, 22}));

    EXPECT_EQ(commandOf<ProtectReadCommand>({"protect", "read", "63"}).block, 63);
    const auto protect = commandOf<ProtectWriteCommand>(
        {"protect", "write", "5", "0", "1", "2", "3", "4", "5", "6", "0xFF"});
    EXPECT_EQ(protect.block, 5);
    EXPECT_EQ(protect.bytes, (std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 0xFF}));

    // Help wins over everything else: -h after an unknown command name still gives HelpCommand
    // instead of an error.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"read", "--help"}, {"nonsense", "-h"}}) {
        EXPECT_TRUE(parse(args).invocation &&
                    std::holds_alternative<HelpCommand>(parse(args).invocation->command))
            << args[0];
    }
}

// Every refused line must give a non-empty reason with no newline, so it prints as a single line.
// The rows cover odd addresses, values past 16 bits, counts outside 1 to 1024, operands missing or
// in excess, options the command does not take, and ranges the library would refuse.
TEST(ParseCommandLine, RefusesWithOneReason) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"frobnicate"},
        {"read"},
        {"read", "0x11"},     // odd
        {"read", "0x10000"},  // beyond 16 bits: must not wrap to 0
        {"read", "0x10", "0"},
        {"read", "0x10", "1025"},
        {"read", "0x10", "2", "3"},
        {"read", "zz"},
        {"write", "0x10"},
        {"write", "0x10", "0x10000"},
        {"write", "0x11", "1"},
        {"dump", "extra"},
        {"read", "0", "--all"},
        {"dump", "--count"},
        {"list", "--interval", "8"},
        {"list", "now"},
        {"protect", "read"},
        {"protect", "erase", "1"},
        {"protect", "read", "64"},
        {"protect", "read", "1", "2"},
        {"protect", "write", "1", "0", "1", "2", "3", "4", "5", "6"},
        {"protect", "write", "1", "0", "1", "2", "3", "4", "5", "6", "7", "8"},
        {"protect", "write", "1", "0", "1", "2", "3", "4", "5", "6", "0x100"},
        {"watch", "--interval", "7"},
        {"watch", "--interval", "801"},
        {"watch", "--interval"},
        {"dump", "--board"},
        {"dump", "--board", "-1"},
        {"dump", "--all=yes"},
        {"dump", "--verbose"},
        // ranges that the library would refuse are refused before the board is opened
        {"read", "0x0F04"},
        {"read", "-2"},
        {"read", "0x07FE", "2"},
        {"read", "0", "1025"},
        {"write", "0x0F04", "1"},
        {"write", "0x07FE", "1", "2"},
        {"write", "0x10", "-1"},
        {"--board", "1", "--port", "/dev/ttyACM0", "read", "0"},
        {"--port", "a:b", "read", "0"},
        {"--timeout", "0", "read", "0"},
        {"--trace", "", "read", "0"},
        {"write", "0x10", "1", "--json"},
        {"protect", "write", "1", "0", "1", "2", "3", "4", "5", "6", "7", "--json"},
        {"record"},
        {"record", "-o", "x.txt"},
        {"record", "-o", "x.vcd", "--words", "0x100"},
        {"record", "-o", "x.vcd", "--words", "0x102-0x100"},
        {"record", "-o", "x.vcd", "--words", "0-0x200"},
        {"record", "-o", "x.vcd", "--duration", "0"},
        {"record", "-o", "x.vcd", "--duration", "abc"},
        {"record", "-o", "x.vcd", "--json"},
        {"read", "0", "-o", "x.vcd"},
    };
    for (const auto& args : refused) {
        // Joins the arguments with spaces only to name the failing case; the empty row gives an
        // empty line.
        std::string line;
        for (const auto& a : args) {
            line += a + ' ';
        }
        const auto outcome = parse(args);
        EXPECT_FALSE(outcome.invocation) << line;
        EXPECT_FALSE(outcome.error.empty()) << line;
        // A newline in the error would split the reason over several printed lines.
        EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << line;
    }
}

// Here the whole message is compared, not a fragment. "--" ends the options, so "-h" becomes an
// address and is refused in ADDR's words rather than asking for help. Two words from 0x07FE would
// need 0x0800, which is byte 2048.
TEST(ParseCommandLine, WordsTheRangeMessagesRight) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"read", "0x10", "0"},
         "WORDS must be a number from 1 to 1024 (decimal, or hex with 0x), not \"0\""},
        {{"read", "-2"}, "ADDR must be an even address from 0x0000 to 0x0F02, not \"-2\""},
        {{"read", "0x0F04"}, "ADDR must be an even address from 0x0000 to 0x0F02, not \"0x0F04\""},
        {{"read", "0x07FE", "2"},
         "2 words from 0x07FE go past the chip's 2048 bytes (0x07FE is the last word a "
         "block reaches)"},
        {{"read", "--", "-h"}, "ADDR must be an even address from 0x0000 to 0x0F02, not \"-h\""},
        {{"write", "0x10"}, "usage: pyl71 write ADDR WORD... (1 to 1024 words)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.args).error, c.error);
    }
}

// The help is built from the chip's header: each limit of the board, where the
// help names it, in the words the help has always used.
TEST(Usage, NamesTheBoardsLimits) {
    // Each phrase must appear word for word, so rewording or rewrapping the help where it names a
    // limit makes this test fail.
    const std::string help = usageText();
    for (const char* phrase : {
             "(at most 1024) from ADDR as hex lines",
             "the global memory (512 bytes), or with --all the",
             "chip's first 2048 bytes, as a hex dump",
             "the 8 bytes of protection block 0 to 63, printed as",
             "(8 to 800, default 100) and prints each global",
             "FIRST to LAST, default 0x000-0x1FE, and the MFR",
             "addresses from 0x0000 to 0x0F02, the low byte at the even address.",
         }) {
        EXPECT_NE(help.find(phrase), std::string::npos) << phrase;
    }
}

// Global options before the command fill the invocation's fields. --port alone leaves board empty,
// because the port already names the board.
TEST(ParseCommandLine, GlobalOptionsAndRecord) {
    const auto outcome =
        parse({"--port", "/tmp/pty", "--timeout", "250", "--trace=-", "--json", "read", "0x0F02"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_EQ(outcome.invocation->port, "/tmp/pty");
    EXPECT_EQ(outcome.invocation->timeoutMs, 250);
    EXPECT_EQ(outcome.invocation->trace, "-");
    EXPECT_TRUE(outcome.invocation->json);
    EXPECT_FALSE(outcome.invocation->board);
    EXPECT_TRUE(std::holds_alternative<VersionCommand>(parse({"--version"}).invocation->command));
    // After "--" the operand is taken as it stands.
    EXPECT_EQ(commandOf<ReadCommand>({"read", "--", "0x0F02"}).address, 0x0F02);

    // --duration is in seconds and may have a fraction; --words takes FIRST-LAST as an inclusive
    // range of word addresses.
    const auto record = commandOf<RecordCommand>({"record", "-o", "net.vcd", "--interval", "20",
                                                  "--duration", "2.5", "--words", "0x100-0x13E"});
    EXPECT_EQ(record.output, "net.vcd");
    EXPECT_EQ(record.interval, 20);
    EXPECT_EQ(record.durationS, 2.5);
    EXPECT_EQ(record.firstWord, 0x100);
    EXPECT_EQ(record.lastWord, 0x13E);
    // --output=x.csv is taken in its joined form. Without --words the range is 0 to 0x1FE, the
    // last word of the 512-byte global memory, and with no duration durationS stays empty.
    const auto whole = commandOf<RecordCommand>({"record", "--output=x.csv"});
    EXPECT_EQ(whole.firstWord, 0);
    EXPECT_EQ(whole.lastWord, 0x1FE);
    EXPECT_FALSE(whole.durationS);
}

TEST(Format, WordsEightToALine) {
    EXPECT_EQ(formatValue(0x0006), "0x0006\n");
    std::vector<uint16_t> words(9);
    for (size_t i = 0; i < words.size(); ++i) {
        // The values give 0x0001, 0x1101 and so on up to 0x8801 for i = 8, each word easy to tell
        // apart.
        words[i] = static_cast<uint16_t>(0x1100 * i + 1);
    }
    // Eight words cover 16 bytes, so the ninth word starts a new line at 0x0010 + 0x10 = 0x0020.
    EXPECT_EQ(formatWords(0x0010, words),
              "# address: words, hex\n"
              "0010: 0001 1101 2201 3301 4401 5501 6601 7701\n"
              "0020: 8801\n");
    // No words give no output at all, not even the header.
    EXPECT_EQ(formatWords(0, {}), "");
}

// 17 bytes put 16 on the first line and one on 0x0210. In the text column, bytes from space to '~'
// show as themselves, while 0x00, 0x7F, 0xFF and control bytes show as '.'.
TEST(Format, HexDumpWithTextColumn) {
    std::vector<uint8_t> bytes = {'H', 'Z', 'P', 0x00, 0x7F, 0x20, 0xFF, '~', 1,
                                  2,   3,   4,   5,    6,    7,    8,    0xAB};
    EXPECT_EQ(hexDump(0x0200, bytes),
              "# address: bytes, hex; text\n"
              "0200: 48 5A 50 00 7F 20 FF 7E 01 02 03 04 05 06 07 08  HZP.. .~........\n"
              "0210: AB                                               .\n");
}

TEST(Format, ProtectChangesBoardsAndErrors) {
    const std::array<uint8_t, 8> block{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF};
    EXPECT_EQ(formatProtect(block), "0x00 0x11 0x22 0x33 0x44 0x55 0x66 0xFF\n");

    const std::vector<uint8_t> before{1, 2, 3, 4};
    const std::vector<uint8_t> after{1, 9, 3, 0};
    // Only differing bytes are listed, at base plus index: 0x01FC + 1 = 0x01FD and 0x01FC + 3 =
    // 0x01FF. Identical arrays give "".
    EXPECT_EQ(formatChanges(0x01FC, before, after), "01FD: 02 -> 09\n01FF: 04 -> 00\n");
    EXPECT_EQ(formatChanges(0, before, before), "");

    // A known board shows its identity and each non-empty location field. Busy and unreachable
    // boards show their state and port only, without the detail text. An unreadable board shows
    // its last error with a description.
    EXPECT_EQ(formatBoardLine(0, {BoardState::known, 2, 0, "/dev/ttyACM0", "1-3", "A1", ""}),
              "board 0: identity 2, port /dev/ttyACM0, usb 1-3, serial A1\n");
    EXPECT_EQ(formatBoardLine(1, {BoardState::busy, 0, 2, "/dev/pts/4", "", "", "held"}),
              "board 1: busy, port /dev/pts/4\n");
    EXPECT_EQ(formatBoardLine(3, {BoardState::unreachable, 0, 2, "socket://lab-pc:3001", "", "",
                                  "cannot connect to lab-pc:3001: Connection refused"}),
              "board 3: unreachable, port socket://lab-pc:3001\n");
    EXPECT_EQ(
        formatBoardLine(2, {BoardState::unreadable, 0, 6, "", "", "", ""}),
        "board 2: identity unreadable, last error 6 (the board's response was missing its expected "
        "content, or no complete snapshot is available)\n");

    EXPECT_EQ(deviceErrorLine("reading the word at 0x0F04 failed", 4),
              "pyl71: reading the word at 0x0F04 failed: last error 4 (invalid handle, argument "
              "out of range, "
              "or missing pointer)\n");
    // A code with no known description still prints, with "unknown error" after it.
    EXPECT_EQ(deviceErrorLine("x", 12345), "pyl71: x: last error 12345 (unknown error)\n");
    // Addresses are given as 0x followed by four hex digits.
    EXPECT_EQ(hexAddress(0x10), "0x0010");
}
