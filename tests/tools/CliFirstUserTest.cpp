// The tool run as a first user runs it, side by side with the habits of other
// tools: against simulated boards in a fake host device tree.
#include <pyl71sim/SimBoard.h>

#include "TestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <thread>

namespace {

using pyl71test::ChildResult;

// The request code counted at the end of the watch of two boards: each board must get exactly one
// when the watch ends.
constexpr uint8_t stopAutoTransCommand = 0xC0;

// Runs the tool with args after its path as a child process and returns its exit status and
// captured output.
ChildResult pyl71(std::vector<std::string> args) {
    args.insert(args.begin(), PYL71_PATH);
    return pyl71test::runChild(args);
}

// Polls for up to 20 s; callers assert on the result, so a tool that never starts the board's
// automatic transfer ends the test there instead of hanging it.
bool transferStarted(const pyl71sim::SimBoard& board) {
    return pyl71test::WaitFor([&] { return board.autoTransferRunning(); }, 20000);
}

class FirstUser : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of addBoard sets the indexes: first is board 0 and second board 1, which the
        // --board 1, --serial and --usb-path cases below rely on.
        host.addBoard(first);
        host.addBoard(second);
        host.setSerial(0, "PYL0001");
        host.setSerial(1, "PYL0002");
        host.setEnvironment();
    }

    // These identities are what a read of 0x0F02 prints, e.g. 0x0001 for the board with serial
    // PYL0002.
    pyl71sim::SimBoard first{pyl71sim::SimOptions{.identity = 0x0000}};
    pyl71sim::SimBoard second{pyl71sim::SimOptions{.identity = 0x0001}};
    pyl71sim::FakeHost host;
};

TEST_F(FirstUser, RefusedAddressesAreNamedBeforeAnythingIsSent) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"read", "0x0800"},
         "pyl71: no memory at 0x0800 on this chip (its memory ends at 0x07FF; 0x0F02 is the "
         "identification register) (see pyl71 --help)\n"},
        {{"write", "0x0F02", "5"},
         "pyl71: 0x0F02 is read-only (the board's identification register) (see pyl71 --help)\n"},
        {{"protect", "write", "3", "0", "0", "0", "0", "0", "256", "0", "0"},
         "pyl71: B5 must be a number from 0 to 255 (decimal, or hex with 0x), not \"256\" (see "
         "pyl71 --help)\n"},
    };
    for (const auto& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.args[0];
        EXPECT_EQ(result.err, c.err);
    }
    // Zero requests, not even an open, shows that every refused argument is caught before the port
    // is touched.
    EXPECT_EQ(first.requestCount(), 0u);
}

TEST_F(FirstUser, WriteVerifyReadsBackAndNamesEachDifference) {
    // How many requests one write of two words takes, opening included: the
    // board then changes its memory right after the write, before the read-back.
    ASSERT_EQ(pyl71({"write", "0x10", "1", "2"}).exitStatus, 0);
    // Taken on a fresh board, so it counts the open too; a verified write of the same two words
    // sends this many requests before its read-back, which lets afterRequest change 0x12 between
    // the write and the read-back.
    const size_t perWrite = first.requestCount();
    const struct {
        std::vector<std::string> args;
        // Zero marks "no change", so it cannot itself be used as a changed value.
        uint16_t clobber;  // the word at 0x12 after the write (0 = left alone)
        int status;
        std::string err;
    } cases[] = {
        {{"write", "--verify", "0x10", "0x1111", "0x2222"}, 0, 0, ""},
        {{"write", "--verify", "0x10", "0x3333", "0x4444"},
         0xDEAD,
         1,
         "pyl71: verify: the word at 0x0012 reads back 0xDEAD, not the 0x4444 written\n"},
    };
    for (const auto& c : cases) {
        // Cleared per case so that afterRequest counts from this case's first request.
        first.clearRequests();
        if (c.clobber != 0) {
            first.afterRequest(perWrite, [this, value = c.clobber] { first.setWord(0x12, value); });
        }
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(result.err, c.err);
    }
    // A single word with --verify must also succeed and leave its value in the chip.
    const auto single = pyl71({"write", "--verify", "0x20", "0x00AB"});
    EXPECT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(first.word(0x20), 0x00AB);
}

TEST_F(FirstUser, DumpShowsARangeAndFoldsRepeatedLines) {
    std::array<uint8_t, 2048> image{};
    image[0x101] = 'H';
    image[0x102] = 'i';
    image[0x7FF] = 0x7F;
    first.setMemory(image);
    const std::string header = "# address: bytes, hex; text\n";
    // A row of sixteen zero bytes without its address; the rows below are built from it.
    const std::string zeros =
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
    // The two-byte row pads its hex column to sixteen bytes: 16 × 3 = 48 characters, less the 6
    // taken by " 48 69", is 42, plus the two spaces before the text, gives 44. From 0x7C0, the
    // zero rows 07D0 and 07E0 repeat 07C0 and fold into "*"; -v prints them. The JSON address 2032
    // is 0x7F0, and 127 is 0x7F.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"dump", "0x101", "2"}, header + "0101: 48 69" + std::string(44, ' ') + "Hi\n"},
        {{"dump", "0x7C0"},
         header + "07C0:" + zeros + "*\n" +
             "07F0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7F  ................\n"},
        {{"dump", "0x7D0", "-v"},
         header + "07D0:" + zeros + "07E0:" + zeros +
             "07F0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7F  "
             "................\n"},
        {{"dump", "0x7F0", "--json"},
         "{\"address\":2032,\"bytes\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,127]}\n"},
    };
    for (const auto& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[1];
    }
    // The global memory of a fresh chip: its first line, "*", its last line.
    const auto folded = pyl71({"dump", "--board", "1"});
    // Board 1's dump with no address ends at row 01F0, printed although it repeats the rows folded
    // before it.
    EXPECT_EQ(folded.out, header + "0000:" + zeros + "*\n01F0:" + zeros);
}

TEST_F(FirstUser, ProtectDumpShowsAllBlocks) {
    second.setProtect(0, {1, 2, 3, 4, 5, 6, 7, 8});
    second.setProtect(63, {0xFF, 0, 0, 0, 0, 0, 0, 0xAA});
    auto result = pyl71({"protect", "dump", "--board", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // 44 characters: " 0: " (4), eight "0xNN" (32), seven spaces and the newline; block numbers
    // are padded to two columns.
    EXPECT_EQ(result.out.substr(0, 44), " 0: 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08\n");
    EXPECT_NE(result.out.find("\n63: 0xFF 0x00 0x00 0x00 0x00 0x00 0x00 0xAA\n"),
              std::string::npos);
    result = pyl71({"protect", "dump", "--json", "--board", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Block 63's bytes close the JSON array: 0xFF is 255, 0xAA is 170.
    EXPECT_NE(result.out.find(",[255,0,0,0,0,0,0,170]]}\n"), std::string::npos) << result.out;
}

TEST_F(FirstUser, ChoosesTheBoardBySerialOrUsbPath) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--serial", "PYL0002", "read", "0x0F02"}, 0, "0x0001\n", ""},
        {{"--usb-path", "1-1", "read", "0x0F02"}, 0, "0x0000\n", ""},
        {{"--usb-path=1-2", "list"}, 0, "", ""},
        {{"--serial", "NOPE", "read", "0"},
         1,
         "",
         "pyl71: no board with serial number NOPE (pyl71 list shows the boards)\n"},
    };
    for (const auto& c : cases) {
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        // The list line names a port that differs from run to run, so only its start is matched,
        // and board 0 must not appear when --usb-path selects board 1.
        if (c.args.back() != "list") {
            EXPECT_EQ(result.out, c.out);
        } else {
            EXPECT_NE(result.out.find("board 1: identity 1, port "), std::string::npos);
            EXPECT_EQ(result.out.find("board 0:"), std::string::npos) << result.out;
        }
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(FirstUser, ABusyPortNamesItsHolderAndAMissingOneTheSystemsReason) {
    pyl71test::Child holder({PYL71_PATH, "watch", "--board", "1"});
    ASSERT_TRUE(holder.started());
    // The holder has the port only once its transfer runs; reading before then could find the port
    // free.
    ASSERT_TRUE(transferStarted(second));
    auto result = pyl71({"read", "0", "--board", "1"});
    EXPECT_EQ(result.exitStatus, 1);
    // The holder's process number varies, so it is matched as any digits.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("pyl71: board 1 is in use by another "
                                                        "program \\(process [0-9]+, pyl71\\) "
                                                        "\\(last error 2\\)\n")))
        << result.err;
    holder.sendSignal(SIGINT);
    // SIGINT is the holder's ordinary way to stop, so it must exit with status 0.
    EXPECT_EQ(holder.finish(20000).exitStatus, 0);

    pyl71sim::FakeHost gone;
    // A device whose node path does not exist, so the open fails with the system's No such file or
    // directory.
    gone.addDevice(0, "203c", "4302", "cdc_acm", "/nonexistent/ttyACM0");
    result = pyl71test::runChild({PYL71_PATH, "read", "0"}, {{"PYL71_SYSFS_ROOT", gone.sysRoot()},
                                                             {"PYL71_DEV_ROOT", gone.devRoot()}});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "pyl71: cannot open board 0 (" + gone.devRoot() +
                              "/ttyACM0): No such file or directory (last error 2)\n");
}

TEST_F(FirstUser, ATimeOutSaysWhatTheRecoveryDidToTheChip) {
    // A board that answers nothing: the read times out, and so does the
    // recovery's write of SCR.
    first.setSilent(true);
    // The recovery's tries are short here: the board answers none of them.
    const auto result = pyl71test::runChild({PYL71_PATH, "--timeout", "100", "read", "0x20"},
                                            {pyl71test::RecoveryTryEnv()});
    // Turned back on so that the fixture's board answers again after this run.
    first.setSilent(false);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "pyl71: reading the word at 0x0020 failed: last error 10 (no answer within 100 ms; "
              "the recovery that writes SCR = 0000h got no answer either: the board does not "
              "answer, and its network may be stopped)\n");
    // The recovery's write is what the message speaks of.
    size_t scrWrites = 0;
    // Counts the requests with the command and payload that this test takes for the recovery's
    // write of SCR = 0000h.
    for (const auto& request : first.requests()) {
        scrWrites += request.command == 0x11 && request.payload.size() == 4 &&
                     request.payload[0] == 0x03 && request.payload[1] == 0x66 &&
                     request.payload[2] == 0 && request.payload[3] == 0;
    }
    EXPECT_GE(scrWrites, 1u);
}

TEST_F(FirstUser, WatchOfSeveralBoardsStampsAndNamesEachLine) {
    // The watched byte only ever flips between 0x11 and 0x10, from before the
    // first snapshot on: every line the watch prints is one of those flips.
    first.setByte(0x43, 0x11);
    second.setByte(0x43, 0x11);
    // The watched words are 0x40 and 0x42, so byte 0x43 lies inside them and byte 0x50 outside.
    pyl71test::Child watch(
        {PYL71_PATH, "watch", "-b", "0,1", "-t", "z", "--words", "0x40-0x42", "--interval", "8"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(transferStarted(first));
    ASSERT_TRUE(transferStarted(second));
    // Changes inside and outside the watched words, until both boards' lines show.
    bool seen = false;
    // Up to 200 rounds of about 200 ms each; odd rounds set 0x11, so only they can produce the "10
    // -> 11" lines waited for.
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
        for (auto* board : {&first, &second}) {
            board->setByte(0x43, static_cast<uint8_t>(0x10 + attempt % 2));
            board->setByte(0x50, static_cast<uint8_t>(0x20 + attempt % 2));
            board->sendSnapshot();
        }
        // Each board's line is waited for on its own: one that came already does
        // not cut the wait for the other.
        const bool one = watch.waitForOutput("board 1 0043: 10 -> 11", 100);
        seen = watch.waitForOutput("board 0 0043: 10 -> 11", 100) && one;
    }
    EXPECT_TRUE(seen) << watch.out();
    watch.sendSignal(SIGINT);
    const auto result = watch.finish(20000);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("pyl71: watching the global memory of boards 0,1 (interval 8)"),
              std::string::npos)
        << result.err;
    // A stamp with six decimals, then a board and one of the two values: no line may report the
    // change at 0x50.
    const std::regex line("\\([0-9]+\\.[0-9]{6}\\) board [01] 0043: 1[01] -> 1[01]");
    size_t lines = 0;
    std::istringstream text(result.out);
    for (std::string each; std::getline(text, each); ++lines) {
        EXPECT_TRUE(std::regex_match(each, line)) << each;
    }
    EXPECT_GE(lines, 2u);
    // One stop per board shows that the interrupted watch stopped each board's transfer exactly
    // once.
    EXPECT_EQ(first.countRequests(stopAutoTransCommand), 1u);
    EXPECT_EQ(second.countRequests(stopAutoTransCommand), 1u);
}

TEST_F(FirstUser, WatchDeltaStampsAreTheTimeSinceTheLineBefore) {
    pyl71test::Child watch(
        {PYL71_PATH, "watch", "-t", "d", "--words", "0x40-0x44", "--interval", "8"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(transferStarted(first));
    // Three bytes change in each snapshot: three lines, the wait on the first.
    bool seen = false;
    // Each round gives the three bytes a new value, 0x30 + attempt (at most 0xF7, so no wrap), so
    // each snapshot yields three lines; nine lines mean at least three snapshots.
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
        for (const uint16_t a : {0x40, 0x42, 0x44}) {
            first.setByte(a, static_cast<uint8_t>(0x30 + attempt));
        }
        first.sendSnapshot();
        // Waits 20 ms for a line that never comes, only to take in the output that arrived
        // meanwhile.
        watch.waitForOutput("no such line", 20);  // reads what came meanwhile
        seen = std::count(watch.out().begin(), watch.out().end(), '\n') >= 9;
    }
    EXPECT_TRUE(seen) << watch.out();
    watch.sendSignal(SIGINT);
    const auto result = watch.finish(20000);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Group 1 is the stamp, group 2 the last digit of the address.
    const std::regex line("\\(([0-9]+\\.[0-9]{6})\\) 004([024]): .*");
    std::istringstream text(result.out);
    size_t lines = 0, waits = 0;
    for (std::string each; std::getline(text, each); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(each, m, line)) << each;
        // 0040 opens a snapshot's lines; 0042 and 0044 follow it at once.
        if (m[2] == "0") {
            // A 0040 line's stamp spans the wait since the previous snapshot's last line, so with
            // at least three snapshots at least two are not zero.
            waits += m[1] != "0.000000" ? 1 : 0;
        } else {
            EXPECT_EQ(m[1], "0.000000") << result.out;
        }
    }
    EXPECT_GE(lines, 9u);
    EXPECT_GE(waits, 2u) << result.out;
}

TEST_F(FirstUser, EveryCommandEndsQuietlyWhenItsReaderGoes) {
    std::array<uint8_t, 2048> image{};
    for (size_t i = 0; i < image.size(); ++i) {
        // i * 7 wraps modulo 256, so the image is not uniform.
        image[i] = static_cast<uint8_t>(i * 7);
    }
    first.setMemory(image);
    // A reader that reads the first change and goes; the writer is told by a failed
    // write. (The CSV's header is its first line: the reader waits for the change
    // after it, so that it is still there while the transfer starts.)
    for (const char* line :
         {"{ \"$0\" watch --interval 8; echo \"ended: $?\" >&2; } | head -n 1 >/dev/null",
          "{ \"$0\" record -o - --format csv --interval 8; echo \"ended: $?\" >&2; } | head -n 2 "
          ">/dev/null"}) {
        // The shell gets the tool's path as $0; head's exit makes the tool's next write fail, and
        // the tool must then end with status 0 and no "failed" message.
        pyl71test::Child pipeline({"/bin/sh", "-c", line, PYL71_PATH});
        ASSERT_TRUE(pipeline.started());
        ASSERT_TRUE(transferStarted(first)) << line;
        // Changes are sent every 50 ms until the tool stops the transfer, for up to 400 rounds (20
        // s).
        for (int attempt = 0; attempt < 400 && first.autoTransferRunning(); ++attempt) {
            first.setByte(0x40, static_cast<uint8_t>(attempt));
            first.sendSnapshot();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto result = pipeline.finish(20000);
        EXPECT_FALSE(result.timedOut) << line;
        EXPECT_NE(result.err.find("ended: 0"), std::string::npos) << line << ": " << result.err;
        EXPECT_EQ(result.err.find("failed"), std::string::npos) << line << ": " << result.err;
        EXPECT_FALSE(first.autoTransferRunning()) << line;
        // Cleared so the next pipeline starts from a board with no recorded requests.
        first.clearRequests();
    }
    // A full disk is still a failure.
    const auto full =
        pyl71test::runChild({"/bin/sh", "-c", "\"$0\" dump --all >/dev/full", PYL71_PATH});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_NE(full.err.find("writing to standard output failed: No space left"), std::string::npos)
        << full.err;
}

TEST_F(FirstUser, RecordWritesToStandardOutputInTheFormatGiven) {
    first.setWord(0x100, 0x1234);
    const auto result = pyl71({"record", "-o", "-", "--format", "csv", "--duration", "0.5",
                               "--interval", "8", "--words", "0x100-0x102"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The first row of each address has an empty old value; time 0 is the first snapshot.
    EXPECT_EQ(result.out.substr(0, 41), "time_us,address,old,new\n0,0x0100,,0x1234\n")
        << result.out;
    // A row for 0x0310 at time 0 must also appear; its value is not checked.
    EXPECT_NE(result.out.find("\n0,0x0310,,0x"), std::string::npos) << result.out;
}

// The CSV that record writes, played back by the simulator as a board.
TEST(FirstUserSimulator, ReplaysTheCsvOfARecording) {
    // mkdtemp replaces the six X's and makes the folder; the array is written in place, so it
    // cannot be a string literal.
    char folder[] = "/tmp/pyl71-csv-replay-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string csv = std::string(folder) + "/net.csv";
    {
        std::ofstream file(csv);
        file << "time_us,address,old,new\n"
                "0,0x0100,,0x1234\n"
                "0,0x0310,,0x0000000000000021\n"
                "200000,0x0100,0x1234,0xBEEF\n";
    }
    const std::string host = std::string(folder) + "/host";
    pyl71test::Child sim({PYL71_SIM_PATH, "--replay", csv, "--fake-host", host});
    ASSERT_TRUE(sim.waitForOutput("ready", 20000)) << sim.out();
    EXPECT_NE(sim.out().find("replaying " + csv + ": 3 changes over 0.200 s"), std::string::npos)
        << sim.out();
    // Points each tool run at the simulator's fake host tree, not the fixture's.
    const std::map<std::string, std::optional<std::string>> env = {
        {"PYL71_SYSFS_ROOT", host + "/sys"}, {"PYL71_DEV_ROOT", host + "/dev"}};
    const auto read = [&](const char* address) {
        return pyl71test::runChild({PYL71_PATH, "read", address}, env).out;
    };
    // The replayed value is wider than a word; a read of the word at 0x0310 must print its last
    // four hex digits, 0x0021. The change to 0xBEEF comes 0.2 s into the replay, so both reads are
    // polled.
    EXPECT_TRUE(pyl71test::WaitFor([&] { return read("0x0310") == "0x0021\n"; }, 20000));
    EXPECT_TRUE(pyl71test::WaitFor([&] { return read("0x0100") == "0xBEEF\n"; }, 20000));
    sim.sendSignal(SIGTERM);
    EXPECT_EQ(sim.finish(20000).exitStatus, 0);
    // Skipped when an assertion above ends the test early.
    std::filesystem::remove_all(folder);
}

// Simulated boards carry serial numbers SIM0000, SIM0001, ...: --serial finds them.
TEST(FirstUserSimulator, SimulatedBoardsAreFoundByTheirSerialNumbers) {
    // In the script, $0 is the simulator and $1 the tool; exit 9 sets a failed start of the
    // simulator apart from the tool's own statuses.
    const auto result = pyl71test::runChild(
        {"/bin/sh", "-c",
         "eval \"$(\"$0\" --print-env --boards 2 --identity 4 --scenario idle)\" || exit 9; "
         "\"$1\" --serial SIM0001 read 0x0F02; status=$?; kill \"$PYL71_SIM_PID\"; exit $status",
         PYL71_SIM_PATH, PYL71_PATH},
        {{"PYL71_SYSFS_ROOT", std::nullopt}, {"PYL71_DEV_ROOT", std::nullopt}}, 60000);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // With a starting identity of 4, board SIM0001 reads 4 + 1 = 5.
    EXPECT_EQ(result.out, "0x0005\n") << result.err;
}

// eval "$(pyl71-sim --print-env --boards 2)" gives a shell its boards in one line.
TEST(FirstUserSimulator, PrintEnvGivesAShellItsSimulatedBoards) {
    const auto result = pyl71test::runChild(
        {"/bin/sh", "-c",
         "eval \"$(\"$0\" --print-env --boards 2 --scenario idle)\" || exit 9; "
         "\"$1\" list; status=$?; echo \"dev=$PYL71_DEV_ROOT\"; kill \"$PYL71_SIM_PID\"; "
         "exit $status",
         PYL71_SIM_PATH, PYL71_PATH},
        {{"PYL71_SYSFS_ROOT", std::nullopt}, {"PYL71_DEV_ROOT", std::nullopt}}, 60000);
    // A time-out here means the shell did not finish within 60 s after the kill.
    EXPECT_FALSE(result.timedOut) << "the simulator kept the shell waiting";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("boards: 2\nboard 0: identity 0, port "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("board 1: identity 1, port "), std::string::npos) << result.out;
    // Ended by the kill, the simulator removes its device tree.
    const auto dev = result.out.substr(result.out.find("dev=") + 4);
    // The device root comes from the script's last line, "dev=" followed by the path.
    const std::string devRoot = dev.substr(0, dev.find('\n'));
    ASSERT_FALSE(devRoot.empty());
    struct stat info {};
    // Polled because the simulator removes its tree only after it gets the kill.
    EXPECT_TRUE(pyl71test::WaitFor([&] { return ::stat(devRoot.c_str(), &info) != 0; }, 20000))
        << devRoot;
}

}  // namespace
