// The library on a board behind a real ser2net on loopback, through both kinds of
// network port: raw TCP (socket://) and Telnet with the COM port option (rfc2217://).
// The board is the simulator on a pty; the host lists no USB boards, so the network
// port named in PYL71_PORTS is board 0.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "BoardList.h"
#include "ReadOnlyRegisters.h"
#include "Ser2net.h"
#include "TestSupport.h"
#include "board_fixture.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71usbqrs.h"

namespace {

using devlibtest::Stopwatch;
using pyl71test::Ser2net;
using pyl71test::WaitFor;

enum class Kind { kSocket, kRfc2217 };

class Remote : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (!Ser2net::Installed()) {
            if (pyl71test::ToolsRequired()) FAIL() << "ser2net is not installed";
            GTEST_SKIP() << "ser2net is not installed";
        }
        host_.setEnvironment();
        server_ = std::make_unique<Ser2net>(board_.path());
        ASSERT_TRUE(server_->ready()) << "ser2net did not start";
        url_ = GetParam() == Kind::kSocket ? server_->socketUrl() : server_->rfc2217Url();
        ASSERT_EQ(::setenv("PYL71_PORTS", url_.c_str(), 1), 0);
        handle_ = PylOpenHandle(0);
        ASSERT_NE(handle_, PYL_INVALID_HANDLE) << "last error " << PylGetLastError();
    }
    void TearDown() override {
        if (handle_ != PYL_INVALID_HANDLE) PylCloseHandle(handle_);
        server_.reset();
        ::unsetenv("PYL71_PORTS");
    }

    pyl71sim::SimBoard board_{devlibtest::BoardOptions()};
    pyl71sim::FakeHost host_;  // no USB boards
    std::unique_ptr<Ser2net> server_;
    std::string url_;
    PylHandle handle_ = PYL_INVALID_HANDLE;
};

// Every byte value, 0xFF included, eight times over: 2048 bytes each way.
std::array<uint8_t, 2048> EveryByteValue(uint8_t offset) {
    std::array<uint8_t, 2048> bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + offset);
    return bytes;
}

TEST_P(Remote, WordsAndEveryByteValueBothWays) {
    uint16_t word = 0;
    ASSERT_EQ(PylWriteWord(handle_, 0x0100, 0xFFFF), 1);
    ASSERT_EQ(PylReadWord(handle_, 0x0100, &word), 1);
    EXPECT_EQ(word, 0xFFFF);
    ASSERT_EQ(PylWriteWord(handle_, 0x0102, 0x02FF), 1);
    ASSERT_EQ(PylReadWord(handle_, 0x0102, &word), 1);
    EXPECT_EQ(word, 0x02FF);

    // Written through the network: the board holds exactly these bytes.
    const auto written = EveryByteValue(0);
    const auto before = board_.memory();
    ASSERT_EQ(PylWriteData(handle_, 0, 1024, written.data()), 1);
    EXPECT_EQ(board_.memory(), pyl71test::afterWholeWrite(written, before));
    // Set on the board, read through the network.
    const auto onBoard = EveryByteValue(0x80);
    board_.setMemory(onBoard);
    std::array<uint8_t, 2048> read{};
    ASSERT_EQ(PylReadData(handle_, 0, 1024, read.data()), 1);
    EXPECT_EQ(read, onBoard);
}

TEST_P(Remote, ProtectionBlocks) {
    const struct {
        uint32_t block;
        std::array<uint8_t, 8> bytes;
    } cases[] = {
        {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {17, {0x02, 0x03, 0xFF, 0x10, 0x00, 0xFF, 0x0D, 0x0A}},
        {63, {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        ASSERT_EQ(PylWriteProtect(handle_, c.block, c.bytes.data()), 1);
        std::array<uint8_t, 8> back{};
        ASSERT_EQ(PylReadProtect(handle_, c.block, back.data()), 1);
        EXPECT_EQ(back, c.bytes);
    }
}

TEST_P(Remote, SnapshotStream) {
    const auto image = EveryByteValue(0xC0);
    board_.setMemory(image);
    ASSERT_EQ(PylStartAutoTrans(handle_, 20), 1);
    std::array<uint8_t, 512> gm{};
    EXPECT_TRUE(WaitFor([&] { return PylReadGM(handle_, gm.data()) == 1; }, 10000));
    EXPECT_TRUE(std::equal(gm.begin(), gm.end(), image.begin()));
    // Requests go on between the snapshots.
    uint16_t word = 0;
    EXPECT_EQ(PylReadWord(handle_, 0x0002, &word), 1);
    EXPECT_EQ(word, image[2] | image[3] << 8);
    EXPECT_EQ(PylStopAutoTrans(handle_), 1);
    EXPECT_FALSE(board_.autoTransferRunning());
}

// A late answer: the time-out and the recovery as on a local board (the late answer
// is absorbed, the recovery's own answer completes it), and the link counts as
// failed afterwards.
TEST_P(Remote, TimeOutAndRecovery) {
    ASSERT_EQ(PylSetTimeOutMs(handle_, 100), 1);
    board_.setResponseDelayMs(400);
    uint16_t word = 0xBEEF;
    EXPECT_EQ(PylReadWord(handle_, 0x0200, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_RECOVERED);
    EXPECT_EQ(word, 0xBEEF);
    board_.setResponseDelayMs(0);
    EXPECT_GE(board_.countRequests(0x11), 1u);  // the recovery's write reached the board
    EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
}

// The board's end of the line goes (the simulator's terminal closes): requests end,
// without waiting out the recovery's tries, and the link stays dead.
TEST_P(Remote, BoardGoneEndsTheLink) {
    ASSERT_EQ(PylSetTimeOutMs(handle_, 300), 1);
    board_.hangUp();
    uint16_t word = 0;
    Stopwatch watch;
    EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
    const int32_t error = PylGetLastError();
    EXPECT_TRUE(error == PYL_ERR_TIMEOUT_FAILED || error == PYL_ERR_LINK_FAILED) << error;
    EXPECT_EQ(PylBoardID(handle_), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
}

// ser2net dies while a request waits (its time-out is 20 s): the closed connection
// is a hang-up, the request fails at once as on an unplugged board, and later
// requests find the link dead.
TEST_P(Remote, ServerKilledMidRequestIsAHangUp) {
    ASSERT_EQ(PylSetTimeOutMs(handle_, 20000), 1);
    board_.setResponseDelayMs(60000);
    board_.clearRequests();
    std::atomic<int32_t> result{-1}, error{-1};
    std::thread requester([&] {
        uint16_t word;
        result = PylReadWord(handle_, 0, &word);
        error = PylGetLastError();
    });
    ASSERT_TRUE(board_.waitForRequests(1, 10000));
    Stopwatch watch;
    server_->Kill();
    requester.join();
    EXPECT_LT(watch.Ms(), 10000);  // far below the time-out and the recovery's tries
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(error.load(), PYL_ERR_TIMEOUT_FAILED);
    uint16_t word;
    EXPECT_EQ(PylReadWord(handle_, 0, &word), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_LINK_FAILED);
    board_.setResponseDelayMs(0);
}

TEST_P(Remote, ListedWithItsUrlAndIdentified) {
    board_.setIdentity(0x0006);
    EXPECT_EQ(PylBoardID(handle_), 2);
    std::vector<pyl71::BoardPort> boards;
    ASSERT_TRUE(pyl71::ListBoards(boards));
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].devicePath, url_);
    EXPECT_EQ(PylCountDevice(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Remote, ::testing::Values(Kind::kSocket, Kind::kRfc2217),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::kSocket ? "socket" : "rfc2217";
                         });

// Addresses that cannot be reached fail the open as a missing terminal does, within
// the response time-out, and a tty path and a URL mix in one list.
TEST(RemoteOpen, UnreachableAddressesFailLikeAMissingTerminal) {
    pyl71sim::FakeHost host;
    host.setEnvironment();
    const std::string closed = std::to_string(pyl71test::FreeLoopbackPort());
    const struct {
        std::string name;
        int32_t error;
    } cases[] = {
        {"socket://127.0.0.1:" + closed, PYL_ERR_PORT},
        {"rfc2217://127.0.0.1:" + closed, PYL_ERR_PORT},
        {"rfc2217://no-such-host.invalid:4702", PYL_ERR_PORT},
        {"/nonexistent/tty", PYL_ERR_PORT},
        // Not a port name at all: skipped from the list, so there is no board 0.
        {"socket://127.0.0.1", PYL_ERR_NO_BOARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::setenv("PYL71_PORTS", c.name.c_str(), 1), 0);
        Stopwatch watch;
        EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
        EXPECT_EQ(PylGetLastError(), c.error);
        EXPECT_LT(watch.Ms(), 30000);
    }
    ::unsetenv("PYL71_PORTS");
}

TEST(RemoteOpen, TtyAndUrlInOneList) {
    if (!Ser2net::Installed()) {
        if (pyl71test::ToolsRequired()) FAIL() << "ser2net is not installed";
        GTEST_SKIP() << "ser2net is not installed";
    }
    pyl71sim::FakeHost host;
    host.setEnvironment();
    pyl71sim::SimBoard local(devlibtest::BoardOptions()), remote(devlibtest::BoardOptions());
    local.setIdentity(1);
    remote.setIdentity(3);
    Ser2net server(remote.path());
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(::setenv("PYL71_PORTS", (local.path() + ":" + server.rfc2217Url()).c_str(), 1), 0);
    uint8_t count = 0;
    uint8_t identities[4];
    ASSERT_EQ(PylSearchBoard(&count, identities), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(identities[0], 1);
    EXPECT_EQ(identities[1], 3);
    ::unsetenv("PYL71_PORTS");
}

}  // namespace
