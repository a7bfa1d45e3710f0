// The library on a board behind ser2net, through a relay that injects what real
// servers and networks do (FaultRelay.h), on both kinds of network port: every call
// ends within its bound, a pause shorter than the time-out costs nothing, and a
// server that turns the client away is tried again. Both revisions, where a case
// applies to the earlier one (its fixed answer window is too short for pauses).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Config.h"
#include "FaultRelay.h"
#include "Ser2net.h"
#include "SerialPortNet.h"
#include "TestSupport.h"
#include "board_fixture.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71boards.h"
#include "pyl71usbqrs.h"

namespace {

using devlibtest::Stopwatch;
using pyl71test::FaultRelay;
using pyl71test::Ser2net;

constexpr bool kCurrent = pyl71::kRevision.linkFailure;
constexpr uint8_t kWriteWord = 0x11;  // the recovery's request

enum class Kind { kSocket, kRfc2217 };
const char* Scheme(Kind kind) { return kind == Kind::kSocket ? "socket" : "rfc2217"; }

class Faults : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (!Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
        host_.setEnvironment();
        server_ = std::make_unique<Ser2net>(board_.path());
        ASSERT_TRUE(server_->ready()) << "ser2net did not start";
        relay_ =
            std::make_unique<FaultRelay>(telnet() ? server_->telnetPort() : server_->rawPort());
        ASSERT_NE(relay_->port(), 0);
        url_ = relay_->Url(Scheme(GetParam()));
        ASSERT_EQ(::setenv("PYL71_PORTS", url_.c_str(), 1), 0);
    }
    void TearDown() override {
        Close();
        relay_.reset();
        server_.reset();
        ::unsetenv("PYL71_PORTS");
    }
    bool telnet() const { return GetParam() == Kind::kRfc2217; }
    bool Open() {
        handle_ = PylOpenHandle(0);
        return handle_ != PYL_INVALID_HANDLE;
    }
    void Close() {
        if (handle_ != PYL_INVALID_HANDLE) PylCloseHandle(handle_);
        handle_ = PYL_INVALID_HANDLE;
    }

    pyl71sim::SimBoard board_{devlibtest::BoardOptions()};
    pyl71sim::FakeHost host_;  // no USB boards
    std::unique_ptr<Ser2net> server_;
    std::unique_ptr<FaultRelay> relay_;
    std::string url_;
    PylHandle handle_ = PYL_INVALID_HANDLE;
};

// A pause inside an answer (a lost segment's retransmission) that ends before the
// time-out: the right value, and no recovery write.
TEST_P(Faults, PauseShorterThanTheTimeOutCostsNothing) {
    if (!kCurrent) GTEST_SKIP() << "the earlier revision waits a fixed 20 ms";
    ASSERT_TRUE(Open()) << PylGetLastError();
    ASSERT_EQ(PylSetTimeOutMs(handle_, 1500), 1);
    ASSERT_EQ(PylWriteWord(handle_, 0x0100, 0x1234), 1);
    std::array<uint8_t, 2048> block{};
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    board_.setMemory(block);
    const struct {
        size_t after;
        int ms;
    } cases[] = {{3, 60}, {1, 250}, {4, 600}, {100, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.after) + " bytes, " + std::to_string(c.ms) + " ms");
        board_.clearRequests();
        relay_->PauseAfter(c.after, c.ms);
        if (c.after < 10) {
            uint16_t word = 0;
            EXPECT_EQ(PylReadWord(handle_, 0x0004, &word), 1) << PylGetLastError();
            EXPECT_EQ(word, block[4] | block[5] << 8);
        } else {
            std::array<uint8_t, 2048> read{};
            EXPECT_EQ(PylReadData(handle_, 0, 1024, read.data()), 1) << PylGetLastError();
            EXPECT_EQ(read, block);
        }
        EXPECT_EQ(board_.countRequests(kWriteWord), 0u);
    }
}

// A pause longer than the time-out: the time-out and the recovery end the call,
// within a generous bound.
TEST_P(Faults, PauseLongerThanTheTimeOutEndsInTheRecovery) {
    if (!kCurrent) GTEST_SKIP() << "the earlier revision waits a fixed 20 ms";
    ASSERT_TRUE(Open()) << PylGetLastError();
    ASSERT_EQ(PylSetTimeOutMs(handle_, 200), 1);
    relay_->PauseAfter(2, 700);
    uint16_t word = 0;
    Stopwatch watch;
    EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
    EXPECT_LT(watch.Ms(), 15000);
    const int32_t error = PylGetLastError();
    EXPECT_TRUE(error == PYL_ERR_TIMEOUT_RECOVERED || error == PYL_ERR_TIMEOUT_FAILED) << error;
}

// Every answer one byte at a time: words and a whole block arrive right.
TEST_P(Faults, BytesOneAtATime) {
    if (!kCurrent) GTEST_SKIP() << "the earlier revision waits a fixed 20 ms";
    ASSERT_TRUE(Open()) << PylGetLastError();
    ASSERT_EQ(PylSetTimeOutMs(handle_, 10000), 1);
    std::array<uint8_t, 2048> block{};
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(255 - i);
    board_.setMemory(block);
    relay_->OneByteAtATime(true);
    uint16_t word = 0;
    EXPECT_EQ(PylReadWord(handle_, 0x0010, &word), 1);
    EXPECT_EQ(word, block[0x10] | block[0x11] << 8);
    std::array<uint8_t, 512> part{};
    EXPECT_EQ(PylReadData(handle_, 0, 256, part.data()), 1);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), block.begin()));
    relay_->OneByteAtATime(false);
}

// Telnet commands pour in (rfc2217) and the answer does not come until long after
// the time-out: the call ends with its time-out and recovery, it does not spin.
// With the answers flowing, the flood costs nothing.
TEST_P(Faults, TelnetFloodCountsAgainstTheDeadline) {
    if (!telnet()) GTEST_SKIP() << "Telnet commands are data on a raw port";
    ASSERT_TRUE(Open()) << PylGetLastError();
    relay_->FloodTelnet(true);
    uint16_t word = 0;
    if (kCurrent) {
        ASSERT_EQ(PylWriteWord(handle_, 0x0100, 0xA55A), 1);
        ASSERT_EQ(PylReadWord(handle_, 0x0100, &word), 1);
        EXPECT_EQ(word, 0xA55A);
        ASSERT_EQ(PylSetTimeOutMs(handle_, 300), 1);
    }
    relay_->PauseAfter(0, 1500);
    Stopwatch watch;
    EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
    EXPECT_LT(watch.Ms(), 15000);
    relay_->FloodTelnet(false);
}

// The open ends within its bound whatever the server sends: a data stream where
// the Telnet negotiation should be (an rfc2217 URL at a raw port), with Telnet
// commands pouring in, or a server that turns every try away.
TEST_P(Faults, OpenEndsWithinItsBound) {
    if (telnet()) {
        relay_->StreamInsteadOfServer(true);
        Stopwatch watch;
        EXPECT_FALSE(Open());
        EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
        EXPECT_LT(watch.Ms(), 10000);
        const std::string why = pyl71::ProbeNetworkPort(url_, 1000);
        EXPECT_NE(why.find("no Telnet negotiation"), std::string::npos) << why;
        relay_->StreamInsteadOfServer(false);

        relay_->FloodTelnet(true);
        EXPECT_TRUE(Open()) << PylGetLastError();
        Close();
        relay_->FloodTelnet(false);
    }
    relay_->TurnAway(1000000, "Port already in use\r\n");
    Stopwatch watch;
    EXPECT_FALSE(Open());
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    EXPECT_LT(watch.Ms(), 10000);
    const std::string why = pyl71::ProbeNetworkPort(url_, 1000);
    EXPECT_NE(why.find("closed the connection: \"Port already in use\""), std::string::npos) << why;
    relay_->TurnAway(0, "");
}

// A server that turns the first tries away ("in use" while it releases the tty
// from its previous client) and then serves: the open tries again and succeeds.
TEST_P(Faults, TurnedAwayThenServedIsTriedAgain) {
    relay_->TurnAway(2, "Port already in use\r\n");
    ASSERT_TRUE(Open()) << PylGetLastError();
    EXPECT_GE(relay_->connections(), 3);
    uint16_t word = 0;
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(handle_, 0, &word); }), 1);
}

#if PYL71_REVISION == 3
// The link's event, in words too.
int32_t LinkEvent(PylHandle handle, std::string* text = nullptr) {
    char buffer[256] = {};
    const int32_t kind = PylLinkEvent(handle, buffer, sizeof buffer);
    if (text) *text = buffer;
    return kind;
}
#endif

// The connection reset or closed while a request waits: the request ends at once
// as on an unplugged board, later requests find the link dead, and the link's
// event tells which it was, with what the server said as it closed.
TEST_P(Faults, ConnectionLostEndsTheLink) {
    if (!kCurrent) GTEST_SKIP() << "the earlier revision has no dead-link error";
    const struct {
        bool reset;
        const char* said;
        int32_t kind;
        const char* told;
    } cases[] = {
        {true, "", PYL_LINK_RESET, "reset the connection"},
        {false, "", PYL_LINK_CLOSED, "closed the connection"},
        {false, "shutting down\r\n", PYL_LINK_CLOSED, "closed the connection: \"shutting down\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        ASSERT_TRUE(Open()) << PylGetLastError();
        ASSERT_EQ(PylSetTimeOutMs(handle_, 20000), 1);
        board_.clearRequests();
        relay_->PauseAfter(0, 60000);
        std::atomic<int32_t> result{-1};
        std::thread requester([&] {
            uint16_t word;
            result = PylReadWord(handle_, 0, &word);
        });
        ASSERT_TRUE(board_.waitForRequests(1, 10000));
        Stopwatch watch;
        relay_->Drop(c.reset, c.said);
        requester.join();
        EXPECT_LT(watch.Ms(), 10000);
        EXPECT_EQ(result.load(), 0);
        uint16_t word;
        EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
#if PYL71_REVISION == 3
        std::string text;
        EXPECT_EQ(LinkEvent(handle_, &text), c.kind) << text;
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
        // Asking leaves the last error alone.
        EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
#endif
        Close();
        relay_->PauseAfter(0, 0);
    }
}

#if PYL71_REVISION == 3
// A server that turns every try away: the failed open says so, with its words, in
// the link event of the last open and in the board list's reason.
TEST_P(Faults, TurnedAwayIsToldWithTheServersWords) {
    relay_->TurnAway(1000000, "Port already in use\r\n");
    EXPECT_FALSE(Open());
    std::string text;
    EXPECT_EQ(LinkEvent(PYL_INVALID_HANDLE, &text), PYL_LINK_CLOSED);
    EXPECT_NE(text.find("\"Port already in use\""), std::string::npos) << text;
    PylBoardList* list = PylListBoards();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(PylBoardListCount(list), 1);
    EXPECT_EQ(PylBoardState(list, 0), PYL_BOARD_UNREACHABLE);
    EXPECT_NE(std::string(PylBoardReason(list, 0)).find("Port already in use"), std::string::npos);
    PylFreeBoardList(list);
    relay_->TurnAway(0, "");
    // Served again: free, and no reason.
    list = PylListBoards();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PylBoardState(list, 0), PYL_BOARD_FREE);
    EXPECT_STREQ(PylBoardReason(list, 0), "");
    PylFreeBoardList(list);
    EXPECT_EQ(LinkEvent(12345), -1);
}
#endif

INSTANTIATE_TEST_SUITE_P(Relay, Faults, ::testing::Values(Kind::kSocket, Kind::kRfc2217),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return Scheme(info.param);
                         });

}  // namespace
