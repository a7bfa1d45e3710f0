// What a first user of the tool tripped over, without a board: the command
// lines that name the reason before anything is sent, and the text printed.
#include "CommandLine.h"
#include "Format.h"

#include <gtest/gtest.h>

#include <pyl71usbqrs.h>

#include <array>
#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

// Wraps parseCommandLine so each case can pass a brace list of strings; the outcome holds either
// an invocation or an error text, and the tests below read one or the other.
ParseOutcome parse(std::vector<std::string> args) { return parseCommandLine(args); }

// Each row pairs a command line with a fragment that must appear somewhere in the error, so the
// rest of the message can be reworded without breaking the test. The rows cover addresses with no
// memory, the read-only word, and a dump that runs off the end: 0x7F0 is 2032, so 16 bytes are
// left and 17 would reach 2049. They also cover protection bytes out of range, board selectors
// named twice and options that clash with the command.
TEST(FirstUserCommandLine, RefusesWithTheReasonWhatTheBoardWouldRefuse) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"read", "0x0800"}, "no memory at 0x0800 on this chip"},
        {{"read", "0x0F00"}, "no memory at 0x0F00 on this chip"},
        {{"write", "0x0A00", "1"}, "no memory at 0x0A00 on this chip"},
        {{"write", "0x0F02", "1"}, "0x0F02 is read-only"},
        {{"dump", "0x0800"}, "no memory at 0x0800 on this chip"},
        {{"dump", "0x7F0", "17"},
         "17 bytes from 0x07F0 go past the chip's 2048 bytes (16 are left)"},
        {{"protect", "write", "1", "1", "2", "3", "0x100", "5", "6", "7", "8"},
         "B3 must be a number from 0 to 255"},
        {{"protect", "write", "1", "1", "2", "3", "4", "5", "6", "7", "x"}, "B7 must be"},
        {{"--board", "0,1", "read", "0"}, "several boards does not apply to read"},
        {{"--board", "0,", "watch"}, "nothing after the last ','"},
        {{"--serial", "A1", "--board", "1", "read", "0"}, "each name the board"},
        {{"--serial", "", "read", "0"}, "--serial takes what pyl71 list shows"},
        {{"--usb-path", "1-1", "--port", "/dev/x", "read", "0"}, "each name the board"},
        {{"record", "-o", "-"}, "needs --format vcd or --format csv"},
        {{"record", "-o", "a.vcd", "--format", "csv"}, "does not match the file name"},
        {{"record", "-o", "-", "--format", "txt"}, "--format takes vcd or csv"},
        {{"watch", "-t", "x"}, "takes a (absolute), d (delta) or z"},
        {{"watch", "-t", "z", "--json"}, "carries its \"time\" already"},
        {{"read", "0", "--verify"}, "--verify does not apply to read"},
        {{"read", "0", "-v"}, "-v does not apply to read"},
        {{"protect", "dump", "1"}, "usage: pyl71 protect dump"},
    };
    // No board is opened here: every refusal must come from the parser alone.
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        // Streams the first two arguments to name the case; every row has at least two, so args[1]
        // is always in range.
        EXPECT_FALSE(outcome.invocation) << c.args[0] << ' ' << c.args[1];
        // find gives npos both when the error has another reason and when it is empty, so either
        // makes the case fail.
        EXPECT_NE(outcome.error.find(c.error), std::string::npos)
            << outcome.error << " / expected: " << c.error;
    }
    // The identification register is read like any word, and 0x07FE is memory.
    EXPECT_TRUE(parse({"read", "0x0F02"}).invocation);
    // 0x0F02 is accepted for reading although writing it is refused above; 0x07FE is the last even
    // address below 2048, so one word there stays inside memory, unlike 0x0A00.
    EXPECT_TRUE(parse({"write", "0x07FE", "1"}).invocation);
}

// Board indices from a --board list and repeated -b options are merged in order, and a repeated
// index is not added again: "1,0", then 3, then 1 gives {1, 0, 3}.
TEST(FirstUserCommandLine, TakesTheNewFormsOfEachCommand) {
    auto outcome = parse({"--board", "1,0", "-b", "3", "-b", "1", "watch", "--words", "0x40-0x42",
                          "--timestamp", "d"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_EQ(outcome.invocation->boards, (std::vector<int32_t>{1, 0, 3}));
    // std::get throws bad_variant_access if the parser built another command, and gtest reports
    // that as a failure of this test.
    const auto& watch = std::get<WatchCommand>(outcome.invocation->command);
    EXPECT_EQ(watch.firstWord, 0x40);
    EXPECT_EQ(watch.lastWord, 0x42);
    EXPECT_EQ(watch.timestamps, Timestamps::delta);

    // Each row gives the expected address (nullopt when none is named), the count, and the all and
    // everyLine flags.
    const struct {
        std::vector<std::string> args;
        std::optional<uint16_t> address;
        uint16_t count;
        bool all;
        bool everyLine;
    } dumps[] = {
        {{"dump"}, std::nullopt, 0, false, false},
        {{"dump", "-v"}, std::nullopt, 0, false, true},
        {{"dump", "--all"}, std::nullopt, 0, true, true},
        {{"dump", "0x100", "32"}, 0x100, 32, false, false},
        {{"dump", "0x7F1"}, 0x7F1, 15, false, false},
        {{"dump", "0", "2048", "--all"}, 0, 2048, false, true},
    };
    // "dump 0x7F1" with no count gets 15, which is 2048 minus 2033, the bytes left to the end.
    // With an address, --all does not set all but only makes every line show.
    for (const auto& d : dumps) {
        outcome = parse(d.args);
        ASSERT_TRUE(outcome.invocation) << outcome.error;
        const auto& dump = std::get<DumpCommand>(outcome.invocation->command);
        EXPECT_EQ(dump.address, d.address) << d.args.size();
        // The count is compared only when an address is given, because the rows without one carry
        // a 0 that is not meant to be checked.
        if (d.address) {
            EXPECT_EQ(dump.count, d.count);
        }
        EXPECT_EQ(dump.all, d.all) << d.args.size();
        EXPECT_EQ(dump.everyLine, d.everyLine) << d.args.size();
    }

    // With "-" as output there is no file name to take the format from, so --format csv alone
    // chooses csv.
    outcome = parse({"record", "-o", "-", "--format", "csv"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_TRUE(std::get<RecordCommand>(outcome.invocation->command).csv);
    // --verify is taken before the address, and the --usb-path value is kept as its text.
    outcome = parse({"--usb-path", "1-3", "write", "--verify", "0x10", "1", "2"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_EQ(outcome.invocation->usbPath, "1-3");
    EXPECT_TRUE(std::get<WriteCommand>(outcome.invocation->command).verify);
    // protect dump takes --json, while protect write refuses it.
    EXPECT_TRUE(std::holds_alternative<ProtectDumpCommand>(
        parse({"protect", "dump", "--json"}).invocation->command));
}

// 80 zero bytes at 0x100 make five 16-byte lines. With folding on, the repeated lines after the
// first give way to one "*" line. Byte 0x45 sets 'A' in the fifth line, 0x140, at column 5, so
// that line differs from the others and is printed.
TEST(FirstUserFormat, FoldsRepeatedDumpLinesAsHexdumpDoes) {
    std::vector<uint8_t> bytes(80, 0);
    bytes[0x45] = 'A';
    const std::string header = "# address: bytes, hex; text\n";
    const std::string zeros =
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
    EXPECT_EQ(hexDump(0x100, bytes, true),
              header + "0100:" + zeros + "*\n" +
                  "0140: 00 00 00 00 00 41 00 00 00 00 00 00 00 00 00 00  .....A..........\n");
    // The last line is shown even when it repeats, so the dump ends on its address.
    bytes[0x45] = 0;
    EXPECT_EQ(hexDump(0x100, bytes, true), header + "0100:" + zeros + "*\n0140:" + zeros);
    // Lines that differ are never folded; without folding every line shows.
    EXPECT_EQ(hexDump(0, std::span<const uint8_t>(bytes).first(32), false),
              header + "0000:" + zeros + "0010:" + zeros);
    // 20 bytes leave 4 on the second line. The 12 missing bytes take 3 columns each, 36 in all,
    // and the 2 spaces before the text column make 38, so the text lines up with the full line
    // above.
    const std::vector<uint8_t> shortTail(20, 0);
    EXPECT_EQ(hexDump(0, shortTail, true),
              header + "0000:" + zeros + "0010: 00 00 00 00" + std::string(38, ' ') + "....\n");
}

// The third argument is the timeout in milliseconds, and it appears in the text for both timeout
// codes. The PYL_ERR_RESPONSE row is built with the two-argument call, so passing the timeout must
// leave that message unchanged.
TEST(FirstUserFormat, SaysWhatTheRecoveryDidAfterATimeOut) {
    const struct {
        int32_t lastError;
        std::string line;
    } cases[] = {
        {PYL_ERR_TIMEOUT_RECOVERED,
         "pyl71: reading the word at 0x0020 failed: last error 9 (no answer within 100 ms; the "
         "recovery wrote SCR = 0000h, the network is stopped)\n"},
        {PYL_ERR_TIMEOUT_FAILED,
         "pyl71: reading the word at 0x0020 failed: last error 10 (no answer within 100 ms; the "
         "recovery that writes SCR = 0000h got no answer either: the board does not answer, and "
         "its network may be stopped)\n"},
        {PYL_ERR_RESPONSE, deviceErrorLine("reading the word at 0x0020 failed", PYL_ERR_RESPONSE)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceErrorLine("reading the word at 0x0020 failed", c.lastError, 100), c.line);
    }
}

// 64 blocks print one per line, 64 newlines in all, with the index padded to two columns (" 0:")
// and each byte as 0xNN. The JSON form gives the same bytes in decimal, so 0xFF is 255 and 0xAA is
// 170.
TEST(FirstUserFormat, PrintsEveryProtectionBlockAndWatchLinePrefixes) {
    std::vector<std::array<uint8_t, 8>> blocks(64);
    blocks[0] = {1, 2, 3, 4, 5, 6, 7, 8};
    blocks[63] = {0xFF, 0, 0, 0, 0, 0, 0, 0xAA};
    const std::string text = formatProtectDump(blocks);
    EXPECT_EQ(text.substr(0, 44), " 0: 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08\n");
    EXPECT_NE(text.find("\n63: 0xFF 0x00 0x00 0x00 0x00 0x00 0x00 0xAA\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 64);
    const std::string json = jsonProtectDump(blocks);
    EXPECT_EQ(json.substr(0, 31), "{\"blocks\":[[1,2,3,4,5,6,7,8],[0");
    EXPECT_NE(json.find(",[255,0,0,0,0,0,0,170]]}\n"), std::string::npos);

    // Only changed bytes print, at base plus index: indices 1 and 3 give 0041 and 0043, each after
    // the given prefix. The JSON form gives the same addresses in decimal (65, 67), with the time
    // to six places and the board number.
    const std::array<uint8_t, 4> before{1, 2, 3, 4}, after{1, 9, 3, 5};
    EXPECT_EQ(formatChanges(0x40, before, after, "(1.500000) board 2"),
              "(1.500000) board 2 0041: 02 -> 09\n(1.500000) board 2 0043: 04 -> 05\n");
    EXPECT_EQ(jsonChanges(0.5, 0x40, before, after, 1),
              "{\"time\":0.500000,\"board\":1,\"address\":65,\"old\":2,\"new\":9}\n"
              "{\"time\":0.500000,\"board\":1,\"address\":67,\"old\":4,\"new\":5}\n");
}

}  // namespace
