// The tool run as an engineer runs it, as a child process, finding simulated
// boards through the fake host device tree.
#include <pyl71sim/SimBoard.h>

#include "TestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using pyl71test::ChildResult;

// The request the simulated board counts when asked to stop its automatic transfer; a watch that
// ends must have sent it exactly once.
constexpr uint8_t stopAutoTransCommand = 0xC0;

// Runs the built tool, at PYL71_PATH, as a child process with `args` after its own path.
ChildResult pyl71(std::vector<std::string> args) {
    args.insert(args.begin(), PYL71_PATH);
    return pyl71test::runChild(args);
}

// Counts newline characters; since every line the tool prints ends in '\n', this is the number of
// lines.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// True once the tool under test has started the board's automatic transfer
// (waits up to 20 s).
bool transferStarted(const pyl71sim::SimBoard& board) {
    // The 20000 passed to WaitFor is the limit in milliseconds.
    return pyl71test::WaitFor([&] { return board.autoTransferRunning(); }, 20000);
}

class Pyl71OnSimulatedBoards : public ::testing::Test {
protected:
    // Boards are added before setEnvironment, in order, so the listing gives the first board
    // ttyACM0 and usb 1-1 and the second ttyACM1 and usb 1-2.
    void SetUp() override {
        host.addBoard(first);
        host.addBoard(second);
        host.setEnvironment();
    }

    // The listing shows identity 2 for 0x0006 and 1 for 0x0001; together with the five-board
    // test's i % 4, the tests expect the identity modulo 4.
    pyl71sim::SimBoard first{pyl71sim::SimOptions{.identity = 0x0006}};
    pyl71sim::SimBoard second{pyl71sim::SimOptions{.identity = 0x0001}};
    pyl71sim::FakeHost host;
};

TEST_F(Pyl71OnSimulatedBoards, ListsCountAndIdentities) {
    const std::string dev = host.devRoot();
    auto result = pyl71({"list"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "boards: 2\nboard 0: identity 2, port " + dev +
                              "/ttyACM0, usb 1-1\nboard 1: identity 1, port " + dev +
                              "/ttyACM1, usb 1-2\n");

    result = pyl71({"list", "--count"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "2\n");

    // --board keeps the total in the "boards:" line but lists only the chosen board.
    result = pyl71({"list", "--board", "1"});
    EXPECT_EQ(result.out, "boards: 2\nboard 1: identity 1, port " + dev + "/ttyACM1, usb 1-2\n");
}

// Waiting for the board's transfer to start makes sure the holder has the port before list runs;
// SIGINT then ends the holder with status 0.
TEST_F(Pyl71OnSimulatedBoards, ListsABoardThatAnotherProgramHoldsAsBusy) {
    pyl71test::Child holder({PYL71_PATH, "watch", "--board", "1"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(transferStarted(second));

    const auto result = pyl71({"list"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string dev = host.devRoot();
    EXPECT_EQ(result.out, "boards: 2\nboard 0: identity 2, port " + dev +
                              "/ttyACM0, usb 1-1\nboard 1: busy, port " + dev +
                              "/ttyACM1, usb 1-2\n");

    holder.sendSignal(SIGINT);
    EXPECT_EQ(holder.finish(20000).exitStatus, 0);
}

TEST_F(Pyl71OnSimulatedBoards, ReadsWordsFromTheChosenBoard) {
    first.setWord(0x10, 0x1234);
    second.setWord(0x10, 0xBEEF);
    for (int i = 0; i < 9; ++i) {
        first.setWord(static_cast<uint16_t>(0x20 + 2 * i), static_cast<uint16_t>(0x1000 + i));
    }
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // "16" is decimal for 0x10. The nine words starting at 0x20 are printed eight per line, so
    // 0x20 to 0x2E fill the first line and 0x30 holds the ninth.
    const Case cases[] = {
        {{"read", "0x10"}, "0x1234\n"},
        {{"read", "16", "--board", "1"}, "0xBEEF\n"},
        {{"--board=1", "read", "0x0F02"}, "0x0001\n"},
        {{"read", "0x20", "9"},
         "# address: words, hex\n0020: 1000 1001 1002 1003 1004 1005 1006 1007\n0030: 1008\n"},
    };
    for (const auto& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, 0) << c.args[0] << ' ' << c.args[1] << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0] << ' ' << c.args[1];
    }
}

// The words are written to consecutive even addresses, and byte 0x40 reading 0xB2 shows that the
// low byte goes first; the other board's 0x40 must stay 0.
TEST_F(Pyl71OnSimulatedBoards, WritesOneOrManyWordsInChipOrder) {
    auto result = pyl71({"write", "0x10", "0x1234"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(first.word(0x10), 0x1234);

    result = pyl71({"write", "0x40", "0xA1B2", "0xC3D4", "--board", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(second.word(0x40), 0xA1B2);
    EXPECT_EQ(second.word(0x42), 0xC3D4);
    EXPECT_EQ(second.byte(0x40), 0xB2);
    EXPECT_EQ(first.word(0x40), 0);
}

TEST_F(Pyl71OnSimulatedBoards, DumpsGlobalMemoryOrTheWholeImage) {
    // Byte i holds i & 0xFF, so each row of 16 starts with its own address's low byte, for example
    // F0 F1 at 0x01F0 and 0x07F0.
    std::array<uint8_t, 2048> image{};
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i & 0xFF);
    }
    image[0x41] = 'A';
    first.setMemory(image);

    auto result = pyl71({"dump"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // A header plus 32 rows of 16 bytes covers 0x0000 to 0x01FF; with --all, 128 rows cover the
    // 2048-byte image up to the 07F0 row.
    EXPECT_EQ(lineCount(result.out), 33);
    // 100 characters are the 28-character header plus the 72-character first row: a 6-character
    // address, 47 characters of hex, two spaces, 16 text characters and a newline.
    EXPECT_EQ(result.out.substr(0, 100),
              "# address: bytes, hex; text\n"
              "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................\n");
    EXPECT_NE(result.out.find("01F0: F0 F1"), std::string::npos);

    result = pyl71({"dump", "--all"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lineCount(result.out), 129);
    EXPECT_NE(result.out.find("07F0: F0 F1"), std::string::npos);
}

TEST_F(Pyl71OnSimulatedBoards, ReadsAndWritesProtectionBlocks) {
    // Block 63 gets eight bytes, with the last given in hex; read prints each of the eight bytes
    // as 0x-prefixed hex.
    auto result = pyl71({"protect", "write", "63", "1", "2", "3", "4", "5", "6", "7", "0xFF"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(first.protect(63), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 0xFF}));

    second.setProtect(0, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0x11});
    result = pyl71({"protect", "read", "0", "--board", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "0xAA 0xBB 0x00 0x00 0x00 0x00 0x00 0x11\n");
}

// Device errors exit with 1 and usage errors with 2; in every case nothing goes to standard
// output.
TEST_F(Pyl71OnSimulatedBoards, ReportsDeviceErrorsAndUsageErrorsApart) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"read", "0", "--board", "2"},
         1,
         "pyl71: cannot open board 2: last error 1 (no board at the requested index)\n"},
        {{"read", "0x11"},
         2,
         "pyl71: ADDR must be even: words live at even addresses (see pyl71 --help)\n"},
        {{"frobnicate"}, 2, "pyl71: unknown command \"frobnicate\" (see pyl71 --help)\n"},
        {{}, 2, "pyl71: no command given (see pyl71 --help)\n"},
    };
    for (const auto& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }

    // The board is made silent only for this one call and made to answer again before the checks;
    // RecoveryTryEnv shortens the tool's retries, so the failure comes quickly.
    const auto refused = [this] {
        first.setSilent(true);
        // Short recovery tries: the board answers none of them.
        auto result =
            pyl71test::runChild({PYL71_PATH, "read", "0x10"}, {pyl71test::RecoveryTryEnv()});
        first.setSilent(false);
        return result;
    }();
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("pyl71: reading the word at 0x0010 failed: last error "),
              std::string::npos)
        << refused.err;
}

TEST_F(Pyl71OnSimulatedBoards, HelpDescribesEveryCommand) {
    const auto result = pyl71({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* word :
         {"Usage: pyl71", "list",         "--count",       "read ADDR", "write ADDR", "dump",
          "--all",        "protect read", "protect write", "watch",     "--interval", "--board",
          "record",       "--duration",   "--words",       "--json",    "--port",     "--trace",
          "--timeout",    "--version",    "Exit status"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
}

// The --interval value reaches the board as its transfer interval. The loop alternates byte 0x123
// between 0x70 and 0x71, so a change from 70 to 71 comes at least every second snapshot, whichever
// one the tool saw first; with up to 200 tries of 100 ms, there are about 20 s in all.
TEST_F(Pyl71OnSimulatedBoards, WatchPrintsChangedBytesAndStopsTheTransferOnCtrlC) {
    pyl71test::Child watch({PYL71_PATH, "watch", "--interval", "8"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(transferStarted(first));
    EXPECT_EQ(first.autoTransferInterval(), 8u);

    // Changes that land after the tool has seen a first snapshot.
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
        first.setByte(0x123, static_cast<uint8_t>(0x70 + attempt % 2));
        first.sendSnapshot();
        seen = watch.waitForOutput("0123: 70 -> 71", 100);
    }
    EXPECT_TRUE(seen) << watch.out();

    watch.sendSignal(SIGINT);
    const auto result = watch.finish(20000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.err << result.out;
    EXPECT_FALSE(first.autoTransferRunning());
    // Exactly one stop request: Ctrl-C must not make the tool send it twice.
    EXPECT_EQ(first.countRequests(stopAutoTransCommand), 1u);
    EXPECT_NE(result.out.find("0123: 70 -> 71"), std::string::npos) << result.out;
}

TEST_F(Pyl71OnSimulatedBoards, WatchOnAnUnpluggedBoardEndsAtOnceAndReportsTheFailedClose) {
    pyl71test::Child watch({PYL71_PATH, "watch", "--interval", "8"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(transferStarted(first));
    // The board has the start request; the tool says so once its answer is in.
    ASSERT_TRUE(watch.waitForError("pyl71: watching the global memory", 20000)) << watch.out();
    first.hangUp();
    // No Ctrl-C: the dead link ends the watch by itself, and says so once.
    const auto result = watch.finish(20000);
    EXPECT_FALSE(result.timedOut) << "the watch did not notice the unplugged board";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // Everything after the first line must be exactly the went-away message, so it appears once.
    // If err had no newline, find would return npos, and npos + 1 wraps to 0, so the whole text
    // would be compared.
    EXPECT_EQ(result.err.substr(result.err.find('\n') + 1),
              "pyl71: board 0 went away (unplugged, or its port closed): its watch ends\n");
}

// --timeout reaches the library: an answer later than it fails the command with
// a recovered time-out (a lower bound that load cannot break), a longer one lets
// the same answer through.
TEST_F(Pyl71OnSimulatedBoards, TimeoutOptionReachesTheLibrary) {
    first.setWord(0x10, 0x4242);
    // 400 ms is four times the 100 ms limit and well inside 5000 ms; the delay is cleared right
    // after the second call, so the board answers at once again.
    first.setResponseDelayMs(400);
    const auto tooShort = pyl71({"--timeout", "100", "read", "0x10"});
    EXPECT_EQ(tooShort.exitStatus, 1) << tooShort.err;
    EXPECT_NE(tooShort.err.find("pyl71: reading the word at 0x0010 failed: last error 9 "),
              std::string::npos)
        << tooShort.err;
    const auto longEnough = pyl71({"--timeout", "5000", "read", "0x10"});
    first.setResponseDelayMs(0);
    EXPECT_EQ(longEnough.exitStatus, 0) << longEnough.err;
    EXPECT_EQ(longEnough.out, "0x4242\n");
}

// A trace file that cannot be made, or a port that is missing or no terminal:
// a clear message, the device-error status, and nothing sent to any board.
TEST_F(Pyl71OnSimulatedBoards, UnusableTraceFileOrPort) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of the message
    };
    const Case cases[] = {
        {{"--trace", "/nonexistent-dir/trace.txt", "read", "0x10"},
         "pyl71: cannot create the trace file /nonexistent-dir/trace.txt: "},
        // The system's reason where it has one, else the library's error.
        {{"--port", "/nonexistent-dir/ttyX", "read", "0x10"},
         "pyl71: cannot open the board on /nonexistent-dir/ttyX: No such file or directory "},
        {{"--port", "/dev/null", "read", "0x10"},
         "pyl71: cannot open the board on /dev/null: last error 2 "},
        {{"--port", PYL71_PATH, "read", "0x10"},
         std::string("pyl71: cannot open the board on ") + PYL71_PATH + ": "},
    };
    for (const Case& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, 1) << c.args[1] << ": " << result.err;
        // rfind with position 0 is a prefix test: it returns 0 only if err starts with c.err.
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        // Every --port case, including the one with a system reason, must also carry the library's
        // "last error 2".
        if (c.args[0] == "--port") {
            EXPECT_NE(result.err.find("last error 2"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.out, "");
    }
    // Neither board may have received a request: every failure must happen before anything is
    // sent.
    EXPECT_EQ(first.requestCount(), 0u);
    EXPECT_EQ(second.requestCount(), 0u);
}

TEST_F(Pyl71OnSimulatedBoards, OutputThatCannotBeWrittenIsReported) {
    first.setWord(0, 0x1234);
    // "$0" is PYL71_PATH, passed to sh -c as its name argument. Writing to /dev/full fails with
    // ENOSPC, and ">&-" closes standard output, so each write fails.
    for (const char* line : {"\"$0\" read 0 >/dev/full", "\"$0\" dump --all >/dev/full",
                             "\"$0\" read 0 >&-", "\"$0\" --json list >/dev/full"}) {
        const auto result = pyl71test::runChild({"/bin/sh", "-c", line, PYL71_PATH});
        EXPECT_EQ(result.exitStatus, 1) << line << ": " << result.err;
        EXPECT_NE(result.err.find("pyl71: writing to standard output failed: "), std::string::npos)
            << line;
    }
    // Nothing to print, nothing lost.
    const auto quiet = pyl71test::runChild({"/bin/sh", "-c", "\"$0\" write 0 7 >&-", PYL71_PATH});
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_EQ(first.word(0), 7);
}

TEST_F(Pyl71OnSimulatedBoards, WatchEndsWhenItsReaderGoesAndStopsTheTransfer) {
    // head exits after its first line, after which the watch's writes to the pipe fail; the echo
    // reports the watch's exit status on standard error.
    pyl71test::Child pipeline(
        {"/bin/sh", "-c",
         "{ \"$0\" watch --interval 8; echo \"watch ended: $?\" >&2; } | head -n 1 >/dev/null",
         PYL71_PATH});
    ASSERT_TRUE(pipeline.started());
    ASSERT_TRUE(transferStarted(first));
    // One change for head to read; then the watch must notice that it is gone.
    for (int attempt = 0; attempt < 400 && first.autoTransferRunning(); ++attempt) {
        first.setByte(0x40, static_cast<uint8_t>(attempt));
        first.sendSnapshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto result = pipeline.finish(20000);
    EXPECT_FALSE(result.timedOut);
    // A reader that goes is no failure: the watch ends quietly.
    EXPECT_EQ(result.err.find("writing to standard output failed"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("watch ended: 0"), std::string::npos) << result.err;
    EXPECT_FALSE(first.autoTransferRunning());
    EXPECT_EQ(first.countRequests(stopAutoTransCommand), 1u);
}

// With five boards, list says "5 or more" but still lists each of them, while --count gives the
// exact number.
TEST(Pyl71WithFiveBoards, SaysFiveOrMoreAndListsEach) {
    std::vector<std::unique_ptr<pyl71sim::SimBoard>> boards;
    pyl71sim::FakeHost host;
    for (uint16_t i = 0; i < 5; ++i) {
        boards.push_back(std::make_unique<pyl71sim::SimBoard>(pyl71sim::SimOptions{.identity = i}));
        host.addBoard(*boards.back());
    }
    host.setEnvironment();
    auto result = pyl71({"list"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::string expected = "boards: 5 or more\n";
    for (int i = 0; i < 5; ++i) {
        expected += "board " + std::to_string(i) + ": identity " + std::to_string(i % 4) +
                    ", port " + host.devRoot() + "/ttyACM" + std::to_string(i) + ", usb 1-" +
                    std::to_string(i + 1) + "\n";
    }
    EXPECT_EQ(result.out, expected);
    result = pyl71({"list", "--count"});
    EXPECT_EQ(result.out, "5\n");
}

TEST(Pyl71WithoutBoards, CountsZeroAndFailsToOpen) {
    pyl71sim::FakeHost empty;
    // A board whose port is not there: listed as absent (busy is only a port that
    // another program holds).
    empty.addDevice(0, "203c", "4302", "cdc_acm", "/nonexistent/ttyACM0");
    empty.setEnvironment();

    auto result = pyl71({"list", "--count"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "1\n");
    result = pyl71({"list"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "boards: 1\nboard 0: absent, port " + empty.devRoot() + "/ttyACM0, usb 1-1\n");

    // setEnvironment on a host with no devices replaces the earlier one's settings for the calls
    // that follow, so there is no board 0 to open.
    pyl71sim::FakeHost none;
    none.setEnvironment();
    result = pyl71({"list", "--count"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "0\n");
    result = pyl71({"list"});
    EXPECT_EQ(result.out, "boards: 0\n");
    result = pyl71({"dump"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "pyl71: cannot open board 0: last error 1 (no board at the requested index)\n");
}

}  // namespace
