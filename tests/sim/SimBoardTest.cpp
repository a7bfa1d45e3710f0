/*
 * Tests SimBoard, which serves a terminal at path() that a HostLink opens from the host side. Each
 * exchange is a framed request that the board carries out, logs and answers with the same command,
 * a payload starting with a status byte (1 accepted, 0 refused) and an end byte of 0x03. The Board
 * fixture drives the board through a table of exchanges and inspects its memory, protection blocks
 * and request log directly. Other tests cover framing recovery, snapshots and automatic transfer,
 * injected faults, silence, hang-up and replug, and the Network scenario.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

#include "HostLink.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"

using pyl71sim::Scenario;
using pyl71sim::SimBoard;
using pyl71sim::SimOptions;
using Bytes = std::vector<uint8_t>;

namespace {

// Lets the tables and cases build requests with the board's own framing.
Bytes frame(uint8_t command, const Bytes& payload) { return SimBoard::frame(command, payload); }

using pyl71test::WaitFor;

// One table row: a label for failure messages, the command, the request payload and the expected
// response payload.
struct Exchange {
    const char* what;
    uint8_t command;
    Bytes request;
    Bytes response;  // payload: status, then data
};

class Board : public ::testing::Test {
protected:
    // board is declared before host, so it is built first and its path exists when HostLink opens
    // it.
    explicit Board(SimOptions o = {}) : board(o), host(board.path()) {}
    // A generous wait: on a loaded machine the board's thread may wait long for a processor.
    std::optional<Frame> ask(uint8_t command, const Bytes& payload) {
        host.send(frame(command, payload));
        // An empty optional means no frame arrived within the wait.
        return host.response(kAnswerMs);
    }
    static constexpr int kAnswerMs = 10000;
    SimBoard board;
    HostLink host;
};

TEST_F(Board, AnswersEveryCommand) {
    board.setWord(0x0366, 0x8100);
    board.setIdentity(0x0006);
    board.setProtect(63, {1, 2, 3, 4, 5, 6, 7, 8});
    // Fills 0x7F8..0x7FF with 0xA0..0xA7, so the four-byte read at 0x7FC expects A4 A5 A6 A7.
    for (uint16_t a = 0; a < 8; ++a) board.setByte(0x7F8 + a, static_cast<uint8_t>(0xA0 + a));
    // Rows run in order and later rows read what earlier rows wrote. Word access is high byte
    // first and memory access low byte first: 0x1234 written at 0x0010 reads back through 0x21 as
    // 34 12.
    const Exchange table[] = {
        {"read word", 0x01, {0x03, 0x66}, {1, 0x81, 0x00}},
        {"read identity", 0x01, {0x0F, 0x02}, {1, 0x00, 0x06}},
        {"write word", 0x11, {0x00, 0x10, 0x12, 0x34}, {1}},
        {"read back, high byte first", 0x01, {0x00, 0x10}, {1, 0x12, 0x34}},
        {"memory low byte first", 0x21, {0x00, 0x10, 0x00, 0x02}, {1, 0x34, 0x12}},
        {"read last bytes", 0x21, {0x07, 0xFC, 0x00, 0x04}, {1, 0xA4, 0xA5, 0xA6, 0xA7}},
        {"write data block", 0x22, {0x01, 0x00, 0x00, 0x03, 9, 8, 7}, {1}},
        {"read it", 0x21, {0x01, 0x00, 0x00, 0x03}, {1, 9, 8, 7}},
        {"read protection block", 0x02, {63}, {1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"write protection block", 0x12, {0, 8, 7, 6, 5, 4, 3, 2, 1}, {1}},
        {"read it back", 0x02, {0}, {1, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"stop while stopped", 0xC0, {}, {1}},
    };
    for (const auto& e : table) {
        auto r = ask(e.command, e.request);
        ASSERT_TRUE(r) << e.what;
        EXPECT_EQ(r->command, e.command) << e.what;
        EXPECT_EQ(r->payload, e.response) << e.what;
        EXPECT_EQ(r->end, 0x03) << e.what;
    }
    EXPECT_EQ(board.word(0x0010), 0x1234);
    EXPECT_EQ(board.byte(0x0102), 7);
    EXPECT_EQ(board.protect(0), (std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
    // The log keeps every request in order; entry 2 is the word write.
    ASSERT_EQ(board.requests().size(), std::size(table));
    EXPECT_EQ(board.requests()[2].payload, (Bytes{0x00, 0x10, 0x12, 0x34}));
    // Counts the three 0x01 rows: read word, read identity and read back.
    EXPECT_EQ(board.countRequests(0x01), 3u);
}

// Every refused request still gets an answer with the same command, but its payload is only the
// status 0.
TEST_F(Board, RefusesRequestsOutsideItsRange) {
    const Exchange table[] = {
        {"odd address", 0x01, {0x00, 0x11}, {0}},
        {"beyond the chip", 0x01, {0x08, 0x00}, {0}},
        {"beyond the identification register", 0x01, {0x0F, 0x04}, {0}},
        {"write to the identification register", 0x11, {0x0F, 0x02, 0, 1}, {0}},
        {"write beyond the chip", 0x11, {0x08, 0x00, 0, 1}, {0}},
        {"protection block 64", 0x02, {64}, {0}},
        {"write protection block 64", 0x12, {64, 0, 0, 0, 0, 0, 0, 0, 0}, {0}},
        {"read no bytes", 0x21, {0x00, 0x00, 0x00, 0x00}, {0}},
        {"read 2049 bytes", 0x21, {0x00, 0x00, 0x08, 0x01}, {0}},
        {"read past the end", 0x21, {0x07, 0xFE, 0x00, 0x04}, {0}},
        {"read from the identification register", 0x21, {0x0F, 0x02, 0x00, 0x02}, {0}},
        {"write count not matching", 0x22, {0x00, 0x00, 0x00, 0x02, 1}, {0}},
        {"write past the end", 0x22, {0x07, 0xFE, 0x00, 0x03, 1, 2, 3}, {0}},
        {"interval 7", 0xB0, {0x00, 0x07}, {0}},
        {"interval 801", 0xB0, {0x03, 0x21}, {0}},
        {"unknown command", 0x55, {1, 2, 3}, {0}},
    };
    for (const auto& e : table) {
        auto r = ask(e.command, e.request);
        ASSERT_TRUE(r) << e.what;
        EXPECT_EQ(r->command, e.command) << e.what;
        EXPECT_EQ(r->payload, e.response) << e.what;
    }
    // The refused writes, the write to the identity register and the interval request left no
    // trace.
    EXPECT_EQ(board.word(0x07FE), 0);
    EXPECT_EQ(board.identity(), 0);
    EXPECT_FALSE(board.autoTransferRunning());
}

// Each case puts noise before a valid read of word 0; the board must still find exactly that one
// request and answer it with 1, 0, 0.
TEST_F(Board, FindsRequestsAmongNoiseAndSplitWrites) {
    const Bytes read = frame(0x01, {0x00, 0x00});
    Bytes badEnd = read;
    badEnd.back() = 0x55;
    struct Case {
        const char* what;
        Bytes before;
    } cases[] = {
        {"garbage", {0xFF, 0x00, 0x13, 0x03}},
        {"stray start byte", {0x02}},
        {"frame with a wrong end byte", badEnd},
        {"header that fits no command", {0x02, 0x01, 0x10, 0x00}},
    };
    for (const auto& c : cases) {
        // Cleared per case so the count covers only this case's bytes.
        board.clearRequests();
        Bytes bytes = c.before;
        bytes.insert(bytes.end(), read.begin(), read.end());
        host.send(bytes);
        auto r = host.response();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->payload, (Bytes{1, 0, 0})) << c.what;
        EXPECT_EQ(board.requests().size(), 1u) << c.what;
    }
    board.clearRequests();
    const Bytes write = frame(0x11, {0x00, 0x20, 0xBE, 0xEF});
    // The nine-byte write arrives in three pieces with pauses between them, so the board must
    // assemble a frame across several reads.
    for (auto [from, to] : {std::pair{0, 1}, {1, 3}, {3, 9}}) {  // start byte, header, the rest
        host.send(Bytes(write.begin() + from, write.begin() + to));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(host.response());
    EXPECT_EQ(board.word(0x0020), 0xBEEF);
}

TEST_F(Board, GivesUpAStalledFrameAfterAQuietGap) {
    // A stray start byte whose "header" fits the unknown command 0x00 with 256 bytes
    // would swallow the real request; the board drops it once the line has been
    // quiet for its gap. The request mostly comes after the gap; should the board's
    // thread see both at once (a loaded machine), the request is found in what the
    // stalled frame held once the gap has passed: answered either way.
    host.send({0x02, 0x00, 0x01, 0x00});
    // This wait must exceed the board's quiet gap so that the stalled frame is dropped before the
    // request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto r = ask(0x01, {0x0F, 0x02});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, 0x01);
}

// The snapshot is 520 bytes: 0x000..0x1FF, then the eight bytes at 0x310..0x317. Byte 0x200 is set
// so that payload[512] being 0xF0 shows it is left out.
TEST_F(Board, SnapshotHoldsGlobalMemoryAndMFR) {
    board.setByte(0x000, 0x11);
    board.setByte(0x1FF, 0x22);
    board.setByte(0x200, 0x33);
    for (uint16_t i = 0; i < 8; ++i) board.setByte(0x310 + i, static_cast<uint8_t>(0xF0 + i));
    board.sendSnapshot();
    auto f = host.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->command, 0xA0);
    ASSERT_EQ(f->payload.size(), 520u);
    EXPECT_EQ(f->payload[0], 0x11);
    EXPECT_EQ(f->payload[511], 0x22);
    EXPECT_EQ(Bytes(f->payload.begin() + 512, f->payload.end()),
              (Bytes{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7}));
}

// An earlier-generation board with identity 0, whose snapshot is the whole 2048-byte chip, so
// payload index equals address.
class EarlierBoard : public Board {
protected:
    EarlierBoard() : Board(SimOptions{.identity = 0, .earlierGeneration = true}) {}
};

TEST_F(EarlierBoard, SnapshotHoldsTheWholeChip) {
    board.setByte(0x7FF, 0x5A);
    board.setByte(0x310, 0x01);
    board.sendSnapshot();
    auto f = host.frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->payload.size(), 2048u);
    EXPECT_EQ(f->payload[0x310], 0x01);
    EXPECT_EQ(f->payload[0x7FF], 0x5A);
}

// With 500 µs units, an interval of 8 means one snapshot every 4 ms.
class FastBoard : public Board {
protected:
    FastBoard() : Board(SimOptions{.snapshotUnitUs = 500}) {}
};

TEST_F(FastBoard, AutomaticTransferRunsFromStartToStop) {
    const auto started = std::chrono::steady_clock::now();
    auto r = ask(0xB0, {0x00, 0x08});  // 8 units of 0.5 ms
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{1});
    EXPECT_EQ(board.autoTransferInterval(), 8u);
    for (int i = 0; i < 10; ++i) {
        auto f = host.frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->command, 0xA0);
        EXPECT_EQ(f->payload.size(), 520u);
    }
    // The tenth snapshot cannot come before ten intervals (a slow machine only makes it later).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::microseconds(10 * 8 * 500));
    r = ask(0xC0, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{1});
    EXPECT_FALSE(board.autoTransferRunning());
    // Once stopped, the snapshot count must stay fixed across 50 ms.
    const auto sent = board.snapshotsSent();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board.snapshotsSent(), sent);
}

TEST_F(Board, DropsDelaysAndSpoilsResponsesOnRequest) {
    // The next two responses are withheld, but their requests are still logged and carried out.
    board.dropResponses(2);
    const size_t before = board.requestCount();
    host.send(frame(0x11, {0x00, 0x30, 0x00, 0x07}));
    EXPECT_FALSE(host.response(200)) << "dropped";
    // The log, not an answer, shows that the request reached the board.
    ASSERT_TRUE(board.waitForRequests(before + 1, 5000));
    EXPECT_EQ(board.word(0x0030), 7) << "a dropped response's request is still carried out";
    // The second drop: once the board has dealt with the request (its log says so), no
    // answer may follow; waiting out the whole answer time-out would prove no more.
    std::atomic<bool> dealtWith{false};
    // Registered before sending, so the callback cannot miss the request it waits for.
    board.afterRequest(board.requestCount() + 1, [&] { dealtWith = true; });
    host.send(frame(0x01, {0x00, 0x30}));
    ASSERT_TRUE(WaitFor([&] { return dealtWith.load(); }, kAnswerMs));
    EXPECT_FALSE(host.response(200)) << "dropped";
    // The third request is answered again once both drops are used up.
    EXPECT_TRUE(ask(0x01, {0x00, 0x30}));

    // Spoils the length of one response: a word read comes back with a four-byte payload instead
    // of three, and the next write is answered normally.
    board.wrongLengthResponses(1);
    auto r = ask(0x01, {0x00, 0x30});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload.size(), 4u);
    r = ask(0x11, {0x00, 0x30, 0x00, 0x08});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{1});

    // Exactly one response gets a wrong end byte; the following one ends with 0x03 again.
    board.wrongEndByteResponses(1);
    r = ask(0x01, {0x00, 0x30});
    ASSERT_TRUE(r);
    EXPECT_NE(r->end, 0x03);
    EXPECT_EQ(ask(0x01, {0x00, 0x30})->end, 0x03);

    board.setResponseDelayMs(100);
    const auto t0 = std::chrono::steady_clock::now();
    r = ask(0x01, {0x00, 0x30});
    ASSERT_TRUE(r);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    // Reset so the later steps are not slowed down.
    board.setResponseDelayMs(0);

    // sendRaw writes bytes unframed, and fill collects exactly that many bytes.
    board.sendRaw({0x02, 0x99});
    EXPECT_EQ(host.fill(2, 1000), (Bytes{0x02, 0x99}));
}

// A silent board still logs requests but neither changes memory nor answers, until silence is
// switched off.
TEST_F(Board, SilentBoardLogsButNeitherActsNorAnswers) {
    board.setSilent(true);
    host.send(frame(0x11, {0x00, 0x40, 0x12, 0x34}));
    ASSERT_TRUE(board.waitForRequests(1, 5000));
    EXPECT_FALSE(host.response(100));
    EXPECT_EQ(board.word(0x0040), 0);
    board.setSilent(false);
    EXPECT_TRUE(ask(0x01, {0x00, 0x40}));
}

TEST_F(Board, HangUpLooksLikeAnUnplugAndReplugServesAFreshTerminal) {
    ASSERT_TRUE(ask(0x11, {0x00, 0x50, 0xAB, 0xCD}));
    const std::string before = board.path();
    board.hangUp();
    EXPECT_TRUE(board.hungUp());
    // After a hang-up the host side sees POLLHUP, and a read returns end of file or an error.
    pollfd p{host.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t b;
    EXPECT_LE(::read(host.fd(), &b, 1), 0);

    board.replug();
    EXPECT_FALSE(board.hungUp());
    // replug serves a fresh terminal, so the host reopens at the current path; memory written
    // before the hang-up is kept.
    HostLink again(board.path());
    ASSERT_TRUE(again.ok()) << board.path() << " (was " << before << ")";
    again.send(frame(0x01, {0x00, 0x50}));
    auto r = again.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{1, 0xAB, 0xCD})) << "the chip survives the unplug";
}

// Bytes sent to a host that closed without reading them must not reach the next host, whose first
// frame must be the answer to its own request.
TEST(SimBoardHost, NextHostFindsNoLeftoverBytes) {
    SimBoard board;
    {
        HostLink first(board.path());
        board.sendRaw({0x01, 0x02, 0x03});
        ASSERT_TRUE(first.pollFor(POLLIN, 1000));
    }  // closed unread
    // Waiting until the board sees the close ensures the second host opens a new session.
    ASSERT_TRUE(WaitFor([&] { return !board.hostOpen(); }));
    HostLink second(board.path());
    second.send(frame(0x01, {0x0F, 0x02}));
    auto r = second.frame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, 0x01);
}

TEST(SimBoardScenario, NetworkStationsJoinWhileStartIsSet) {
    // The Network scenario presets both words and then lets stations join on the board's own
    // schedule, so the checks poll with WaitFor.
    SimBoard board(SimOptions{.scenario = Scenario::Network});
    EXPECT_EQ(board.word(0x0356), 0x02C1);
    EXPECT_EQ(board.word(0x0366), 0x0100);
    auto members = [&] {
        uint64_t m = 0;
        // Builds a 64-bit mask from 0x310..0x317 with 0x310 as the lowest byte, so station k is
        // bit k.
        for (int i = 7; i >= 0; --i) m = m << 8 | board.byte(static_cast<uint16_t>(0x310 + i));
        return m;
    };
    EXPECT_TRUE(WaitFor([&] { return members() & (1ull << 5); })) << "station 5 joined";
    EXPECT_TRUE(members() & (1ull << 1)) << "own area";
    EXPECT_TRUE(members() & (1ull << 2)) << "own area, second block";
    EXPECT_FALSE(members() & (1ull << 3));

    board.setWord(0x0366, 0x8100);  // GMM: no own area
    EXPECT_TRUE(WaitFor([&] { return !(members() & (1ull << 1)); }));
    EXPECT_TRUE(members() & (1ull << 5));

    // Clearing the word must make every station leave, leaving the mask at 0.
    board.setWord(0x0366, 0x0000);
    EXPECT_TRUE(WaitFor([&] { return members() == 0; })) << "the stations leave when START clears";
}

}  // namespace
