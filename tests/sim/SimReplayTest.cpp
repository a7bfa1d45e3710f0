// The recordings that the simulator plays back: the Value Change Dumps of
// pyl71 record and of other writers, in any timescale, and the player that
// puts their values on every board.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostLink.h"
#include "Replay.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"
#include "support/ChildProcess.h"

namespace {

using pyl71sim::Recording;
using pyl71sim::ReplayChange;
using pyl71sim::SimBoard;

constexpr int kMfr = Recording::kMfrTarget;

Recording Vcd(const std::string& text) {
    std::istringstream in(text);
    return pyl71sim::ParseVcd(in, "test.vcd");
}

Recording Csv(const std::string& text) {
    std::istringstream in(text);
    return pyl71sim::ParseCsv(in, "test.csv");
}

// The reason a reader gives for refusing `read`, or "accepted".
template <typename Read>
std::string Refusal(Read&& read) {
    try {
        read();
        return "accepted";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

void ExpectChanges(const Recording& recording, const std::vector<ReplayChange>& expected,
                   const std::string& what) {
    ASSERT_EQ(recording.changes.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recording.changes[i].timeUs, expected[i].timeUs) << what << ", change " << i;
        EXPECT_EQ(recording.changes[i].target, expected[i].target) << what << ", change " << i;
        EXPECT_EQ(recording.changes[i].value, expected[i].value) << what << ", change " << i;
    }
}

// A dump of one word, gm_0100, in the timescale `scale`, that changes at the
// time stamp `at` and ends at `end`.
std::string OneWordDump(const std::string& scale, const std::string& at, const std::string& end) {
    return "$timescale " + scale +
           " $end\n$scope module pyl71 $end\n$var wire 16 ! gm_0100 $end\n$upscope $end\n"
           "$enddefinitions $end\n#0\n$dumpvars\nb1 !\n$end\n#" +
           at + "\nb10 !\n#" + end + "\n";
}

// Every timescale puts the values at the same real time, to the nearest microsecond.
TEST(ReplayVcd, EveryTimescalePlacesTheValuesAtTheirRealTimes) {
    const struct {
        const char* scale;
        const char* at;
        const char* end;
        uint64_t atUs, endUs;
    } cases[] = {
        {"1 us", "250000", "1000000", 250000, 1000000},
        {"1us", "250000", "1000000", 250000, 1000000},
        {"10 us", "25000", "100000", 250000, 1000000},
        {"100 us", "2500", "10000", 250000, 1000000},
        {"1 ms", "250", "1000", 250000, 1000000},
        {"100 ms", "3", "10", 300000, 1000000},
        {"1 s", "2", "3600", 2000000, 3600000000},
        {"1 ns", "250000000", "1000000000", 250000, 1000000},
        {"10ns", "25000000", "100000000", 250000, 1000000},
        {"1 ps", "250000000000", "1000000000000", 250000, 1000000},
        {"100 fs", "2500000000000", "10000000000000", 250000, 1000000},
        // Below a microsecond: to the nearest one.
        {"1 ns", "1499", "1500", 1, 2},
        {"1 ps", "499999", "500000", 0, 1},
        // An hour in picoseconds is past what a double holds exactly.
        {"1 ps", "3600000000000001", "3600000000000499", 3600000000, 3600000000},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.scale) + " #" + c.at;
        const auto recording = Vcd(OneWordDump(c.scale, c.at, c.end));
        ExpectChanges(recording, {{0, 0x100, 1}, {c.atUs, 0x100, 2}}, what);
        EXPECT_EQ(recording.endUs, c.endUs) << what;
    }
}

// A dump as other writers make it (a converter from a compressed format, a
// logic simulator): header sections over several lines, nested scopes, codes
// of several characters, vectors shorter than their width, x and z bits,
// signals the board does not have, times without a change, a dump switched off.
TEST(ReplayVcd, ReadsTheDumpOfAnotherWriter) {
    const std::string dump =
        "$date\n\tSun Dec 13 10:00:00 2026\n$end\n"
        "$version\n\tanother writer 1.0\n$end\n"
        "$comment\n\tsimulation of the link\n$end\n"
        "$timescale\n\t10ns\n$end\n"
        "$scope module top $end\n"
        "$var wire 1 !a clk $end\n"
        "$var wire 16 \"#q gm_0100_shadow $end\n"
        "$scope module chip $end\n"
        "$scope module station_63 $end\n"
        "$var wire 16 \"#q gm_01FE [15:0] $end\n"  // the same code as the shadow above
        "$var reg 16 b0 gm_01fc[15:0] $end\n"
        "$upscope $end\n"
        "$var logic 64 %% MFR [63:0] $end\n"
        "$var real 64 r0 temperature $end\n"
        "$var wire 4 ( gm_nibble [3:0] $end\n"
        "$upscope $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "$comment the values at the start $end\n"
        "$dumpvars\n0!a\nbx \"#q\nb0 b0\nb0 %%\nr0.5 r0\nb1010 (\n$end\n"
        "#100\n1!a\nb101 \"#q\nb1111111111111111 b0\n"
        "#150\n"
        "#200\n$dumpoff\nx!a\nbx \"#q\nbx b0\nbx %%\n$end\n"
        "#300\n$dumpon\n0!a\nb1z \"#q\nb1111111111111111 b0\n"
        "b1000000000000000000000000000000000000000000000000000000000000001 %%\n$end\n"
        "#400\nB11 \"#q\nR1.25 r0\n1!a\n"
        "#1000\n";
    const auto recording = Vcd(dump);
    ExpectChanges(recording,
                  {
                      {0, 0x1FE, 0},  // bx: x plays as 0
                      {0, 0x1FC, 0},
                      {0, kMfr, 0},
                      {1, 0x1FE, 5},  // #100 of 10 ns: 1 us
                      {1, 0x1FC, 0xFFFF},
                      {3, 0x1FE, 2},  // b1z: 10
                      {3, 0x1FC, 0xFFFF},
                      {3, kMfr, 0x8000000000000001},
                      {4, 0x1FE, 3},
                  },
                  "another writer's dump");
    EXPECT_EQ(recording.endUs, 10u);
    EXPECT_EQ(recording.unknownValues, 2u);
    EXPECT_EQ(recording.firstUnknownLine, 30u);
}

// A dump that cannot be played as it was written is refused with its line and
// the reason, never played with values that are not its own.
TEST(ReplayVcd, RefusesWhatItCannotPlayAndNamesTheLine) {
    const std::string head =
        "$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n$var wire 64 \" MFR $end\n"
        "$var wire 1 # clk $end\n$enddefinitions $end\n";  // lines 1 to 5
    const auto declaring = [](const std::string& var) {
        return "$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n" + var +
               "\n$enddefinitions $end\n#0\n";
    };
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "no $enddefinitions"},
        {"time_us,address,old,new\n0,0x0100,,0x1\n", "line 1: 'time_us,address,old,new' before"},
        {"$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n", "no $enddefinitions"},
        {"$var wire 16 ! gm_0100 $end\n$enddefinitions $end\n#0\nb1 !\n", "no $timescale"},
        {"$timescale 1 us $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n",
         "no gm_AAAA or MFR signals"},
        // A name that only looks like a word's: no address of global memory.
        {"$timescale 1 us $end\n$var wire 16 ! gm_-002 $end\n$enddefinitions $end\n#0\nb1 !\n",
         "no gm_AAAA or MFR signals"},
        {"$timescale 1 us $end\n$var wire 16 ! gm_zzzz $end\n$enddefinitions $end\n#0\nb1 !\n",
         "no gm_AAAA or MFR signals"},
        {"$timescale 1 min $end\n" + head.substr(21), "line 1: unknown timescale '1min'"},
        {"$timescale 0 us $end\n" + head.substr(21), "line 1: unknown timescale '0us'"},
        {"$timescale 5 ns $end\n" + head.substr(21), "line 1: unknown timescale"},
        {"$timescale 1 us $end\n" + head, "line 2: a second $timescale"},
        {"$comment never ended\n", "line 1: $comment has no $end"},
        {"$timescale 1 us $end\n$var wire 16 ! $end\n$enddefinitions $end\n", "line 2: $var needs"},
        // The board's signals declared as something else than the whole value.
        {declaring("$var wire 8 \" gm_0102 $end"), "line 3: gm_0102 is declared 8 bits wide"},
        {declaring("$var wire 32 \" MFR $end"), "line 3: MFR is declared 32 bits wide"},
        {declaring("$var wire 16 \" gm_0102 [7:0] $end"), "line 3: gm_0102 [7:0] is no whole"},
        {declaring("$var wire 16 \" gm_0102 [0:15] $end"), "line 3: gm_0102 [0:15] is no whole"},
        {declaring("$var wire 1 \" gm_0102 [3] $end"),
         "line 3: gm_0102 is declared 1 bit wide; it has 16"},
        {declaring("$var real 64 \" MFR $end"), "line 3: MFR is declared real"},
        {declaring("$var wire 16 \" gm_0101 $end"), "line 3: gm_0101 is no word of global memory"},
        {declaring("$var wire 16 \" gm_0200 $end"), "line 3: gm_0200 is no word of global memory"},
        {declaring("$var wire 16 \" gm_0100 $end"),
         "line 3: gm_0100 is declared a second time (first on line 2)"},
        {"$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n#0\n", "line 3: '#0' before"},
        {"$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n$dumpvars\n",
         "line 3: '$dumpvars' before"},
        // Values and times.
        {head + "#0\nb1 $\n", "line 7: a value for '$', which no $var declares"},
        {head + "#0\n1$\n", "line 7: a value for '$'"},
        {head + "#0\nb102 !\n", "line 7: 'b102' is no binary value"},
        {head + "#0\nb !\n", "line 7: 'b' is no binary value"},
        {head + "#0\nb10000000000000000 !\n", "line 7: b10000000000000000 does not fit the 16-bit"},
        {head + "#0\nbx0000000000000000 !\n", "line 7: bx0000000000000000 does not fit"},
        {head + "#0\nb1" + std::string(64, '0') + " \"\n", "does not fit the 64-bit MFR"},
        {head + "#0\nr1.5 !\n", "line 7: 'r1.5' for gm_0100, a 16-bit value"},
        {head + "#0\nb101", "line 7: 'b101' has no identifier code"},
        {head + "#0\n1\n", "line 7: '1' has no identifier code"},
        {head + "#\n", "line 6: '#' is no time"},
        {head + "#-5\n", "line 6: '#-5' is no time"},
        {head + "#1.5\n", "line 6: '#1.5' is no time"},
        {head + "#1e3\n", "line 6: '#1e3' is no time"},
        {head + "#99999999999999999999\n", "line 6: time 99999999999999999999 is too large"},
        {"$timescale 1 s $end\n" + head.substr(21) + "#18446744073709551615\n",
         "line 6: time 18446744073709551615 is too large"},
        {head + "#10\nb1 !\n#5\nb10 !\n", "line 8: time 5 goes back (the time before was 10)"},
        {head + "#0\nhello\n", "line 7: 'hello' is no value change"},
        {head + "#0\n$timescale 1 ns $end\n", "line 7: $timescale after $enddefinitions"},
        {head + "#0\n$end\n", "line 7: $end that ends nothing"},
        {head + "$dumpvars\n$dumpvars\n", "line 7: $dumpvars inside another section"},
        {head + "$comment\n", "line 6: $comment has no $end"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal([&] { Vcd(c.text); });
        EXPECT_NE(refusal.find(c.reason), std::string::npos)
            << "refusal: " << refusal << "\nexpected: " << c.reason << "\nof:\n"
            << c.text;
        if (refusal != "accepted") {
            EXPECT_EQ(refusal.rfind("test.vcd", 0), 0u) << refusal;
        }
    }
}

// A code declared for a signal of the board and for one it does not have
// carries the same value: both are the board's. Comments between the values
// say nothing.
TEST(ReplayVcd, ACodeOfTwoSignalsAndCommentsAmongTheValues) {
    const auto recording =
        Vcd("$timescale 1 us $end\n$var wire 16 ! gm_0000 $end\n$var wire 16 ! gm_0002 $end\n"
            "$enddefinitions $end\n#0\n$comment b1111 ! $end\nb11 !\n#7\n");
    ExpectChanges(recording, {{0, 0x000, 3}, {0, 0x002, 3}}, "two signals of one code");
    EXPECT_EQ(recording.endUs, 7u);
}

// The CSV rows: a time is decimal digits alone, and rows out of time order play
// in the order of their times (each holds its whole value).
TEST(ReplayCsv, TimesAreDigitsAloneAndRowsPlayInTimeOrder) {
    const struct {
        const char* row;
        const char* reason;  // nullptr: accepted
    } rows[] = {
        {" 5,0x0100,,0x1", "line 2: time_us"},
        {"+5,0x0100,,0x1", "line 2: time_us"},
        {" -5,0x0100,,0x1", "line 2: time_us"},
        {"5 ,0x0100,,0x1", "line 2: time_us"},
        {"0x5,0x0100,,0x1", "line 2: time_us"},
        {"18446744073709551616,0x0100,,0x1", "line 2: time_us"},
        {"18446744073709551615,0x0100,,0x1", nullptr},
        {"5,0x0100,,0x", "line 2: new"},
        {"5,0x0310,,0x10000000000000000", "line 2: new"},
        {"5,0x0310,,0xFFFFFFFFFFFFFFFF", nullptr},
    };
    for (const auto& r : rows) {
        const std::string refusal =
            Refusal([&] { Csv(std::string("time_us,address,old,new\n") + r.row + "\n"); });
        if (r.reason) {
            EXPECT_NE(refusal.find(r.reason), std::string::npos) << r.row << ": " << refusal;
        } else {
            EXPECT_EQ(refusal, "accepted") << r.row;
        }
    }
    // sort -t, -k2 of a recording: by address, then by time within each.
    const auto sorted =
        Csv("time_us,address,old,new\n"
            "0,0x0100,,0x0001\n"
            "300,0x0100,0x0001,0x0003\n"
            "0,0x0102,,0x0010\n"
            "100,0x0102,0x0010,0x0020\n"
            "300,0x0102,0x0020,0x0030\n");
    ExpectChanges(
        sorted,
        {{0, 0x100, 1}, {0, 0x102, 0x10}, {100, 0x102, 0x20}, {300, 0x100, 3}, {300, 0x102, 0x30}},
        "rows sorted by address");
}

Recording TwoValues(uint64_t laterUs, uint64_t endUs) {
    Recording recording;
    recording.changes = {
        {0, 0x100, 0x1234}, {0, kMfr, 0x0102030405060708}, {laterUs, 0x100, 0xBEEF}};
    recording.endUs = endUs;
    return recording;
}

// Every board plays the recording; the values of time 0 are there as soon as
// the player is, before any host could ask.
TEST(ReplayPlayer, EveryBoardHoldsTheFirstValuesAtOnceAndTheLaterOnesInTime) {
    std::vector<std::unique_ptr<SimBoard>> boards;
    std::vector<SimBoard*> played;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(std::make_unique<SimBoard>());
        played.push_back(boards.back().get());
    }
    pyl71sim::ReplayPlayer player(TwoValues(50000, 100000), played, 1.0, false);
    for (size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i]->word(0x100), 0x1234) << "board " << i;
        EXPECT_EQ(boards[i]->word(0x310), 0x0708) << "board " << i;  // byte 0x310 least significant
        EXPECT_EQ(boards[i]->word(0x316), 0x0102) << "board " << i;
    }
    for (size_t i = 0; i < boards.size(); ++i)
        EXPECT_TRUE(pyl71test::WaitFor([&] { return boards[i]->word(0x100) == 0xBEEF; }, 20000))
            << "board " << i;
}

// A recording that lasts no time, looped, is played once: the player does not
// put its values back over and over (a thread that would spin).
TEST(ReplayPlayer, ALoopOfARecordingThatLastsNoTimePlaysOnce) {
    SimBoard board;
    Recording recording;
    recording.changes = {{0, 0x100, 0x1234}};
    pyl71sim::ReplayPlayer player(std::move(recording), {&board}, 1.0, true);
    ASSERT_TRUE(pyl71test::WaitFor([&] { return board.word(0x100) == 0x1234; }, 20000));
    board.setWord(0x100, 0x5555);
    const pyl71test::BusiestThread busiest;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(board.word(0x100), 0x5555) << "the loop put the value back";
    EXPECT_LT(busiest.Share(), 0.5) << busiest.Name() << " keeps running";
}

// A speed so slow that the next change lies past any clock's reach waits,
// and the player still ends when it is destroyed.
TEST(ReplayPlayer, AChangeFarInTheFutureWaitsAndThePlayerStillEnds) {
    SimBoard board;
    for (const double speed : {1e-300, 1.0}) {
        pyl71sim::ReplayPlayer player(TwoValues(UINT64_MAX, UINT64_MAX), {&board}, speed, true);
        EXPECT_EQ(board.word(0x100), 0x1234);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(board.word(0x100), 0x1234) << "speed " << speed;
    }
}

// A folder of the test's own, removed at the end.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/pyl71-replay-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~TempFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + "/" + name) << text;
        return path_ + "/" + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Generous: only a broken simulator takes this long.
constexpr int kWaitMs = 20000;

// The simulator refuses a recording it cannot play with its line on standard
// error and exit status 1, before any board comes up; one with x bits plays
// and says so.
TEST(ReplayProgram, ARecordingItCannotPlayIsRefusedWithItsLine) {
    const TempFolder folder;
    const std::string good =
        "$timescale 1 us $end\n$var wire 16 ! gm_0100 $end\n$enddefinitions $end\n#0\n";
    const struct {
        const char* name;
        std::string text;
        const char* error;
        bool plays;
    } cases[] = {
        {"short.vcd", good + "b10000000000000000 !\n",
         "short.vcd line 5: b10000000000000000 does not fit", false},
        {"back.vcd", good + "#10\nb1 !\n#9\n", "back.vcd line 7: time 9 goes back", false},
        {"scale.vcd", "$timescale 3 us $end\n" + good.substr(21),
         "scale.vcd line 1: unknown timescale", false},
        {"binary.vcd", std::string("\x1f\x8b\x08\x00\x00\x00", 6), "binary.vcd line 1:", false},
        {"rows.csv", "time_us,address,old,new\n0,0x0100,,0x1\n 7,0x0100,0x1,0x2\n",
         "rows.csv line 3: time_us", false},
        {"unknown.vcd", good + "bxx01 !\n#5\n",
         "unknown.vcd line 5: x or z bits play as 0 (values with them: 1)", true},
    };
    for (const auto& c : cases) {
        const std::string file = folder.write(c.name, c.text);
        pyl71test::Child sim({PYL71_SIM_PROGRAM, "--replay", file});
        if (c.plays) {
            EXPECT_TRUE(sim.waitForOutput("ready", kWaitMs)) << c.name;
            sim.sendSignal(SIGTERM);
        }
        const auto result = sim.finish(kWaitMs);
        EXPECT_FALSE(result.timedOut) << c.name;
        EXPECT_EQ(result.exitStatus, c.plays ? 0 : 1) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find("pyl71-sim: " + folder.path() + "/" + c.error), std::string::npos)
            << c.name << ": " << result.err;
        if (!c.plays) {
            EXPECT_EQ(result.out, "") << c.name;
        }
    }
    pyl71test::Child missing({PYL71_SIM_PROGRAM, "--replay", folder.path() + "/none.vcd"});
    const auto result = missing.finish(kWaitMs);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("cannot read " + folder.path() + "/none.vcd"), std::string::npos)
        << result.err;
}

// The word at `address` as the board on `path` answers it; none without an answer.
std::optional<uint16_t> ReadWord(const std::string& path, uint16_t address) {
    HostLink host(path);
    if (!host.ok()) return std::nullopt;
    host.send(
        SimBoard::frame(0x01, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}));
    const auto answer = host.response(kWaitMs);
    if (!answer || answer->payload.size() != 3 || answer->payload[0] != 1) return std::nullopt;
    return static_cast<uint16_t>(answer->payload[1] << 8 | answer->payload[2]);
}

// With --boards 3 every board plays the recording: each answers its first
// values as soon as the simulator is ready, and the later ones in time.
TEST(ReplayProgram, EveryBoardAnswersTheValuesOfTheRecording) {
    const TempFolder folder;
    const std::string file = folder.write(
        "net.vcd",
        "$timescale 1 ms $end\n$scope module pyl71 $end\n$scope module station_32 $end\n"
        "$var wire 16 ! gm_0100 $end\n$upscope $end\n$scope module registers $end\n"
        "$var wire 64 \" MFR $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n"
        "#0\n$dumpvars\nb0001001000110100 !\nb10000000000000011 \"\n$end\n"
        "#300\nb1011111011101111 !\n#400\n");
    pyl71test::Child sim({PYL71_SIM_PROGRAM, "--replay", file, "--boards", "3"});
    ASSERT_TRUE(sim.waitForOutput("ready\n", kWaitMs)) << sim.out();
    EXPECT_NE(sim.out().find("replaying " + file + ": 3 changes over 0.400 s, speed 1"),
              std::string::npos)
        << sim.out();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const std::string prefix = "board " + std::to_string(i) + ": ";
        const size_t at = sim.out().find(prefix);
        ASSERT_NE(at, std::string::npos) << sim.out();
        const size_t begin = at + prefix.size();
        paths.push_back(sim.out().substr(begin, sim.out().find(' ', begin) - begin));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(ReadWord(paths[i], 0x310), 0x0003) << "board " << i;
        EXPECT_EQ(ReadWord(paths[i], 0x312), 0x0001) << "board " << i;
    }
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(
            pyl71test::WaitFor([&] { return ReadWord(paths[i], 0x100) == 0xBEEF; }, kWaitMs))
            << "board " << i;
    sim.sendSignal(SIGTERM);
    EXPECT_EQ(sim.finish(kWaitMs).exitStatus, 0);
}

}  // namespace
