// The tool on a board behind a real ser2net on loopback, named by its URL with
// --port or in PYL71_PORTS, as a child process.
#include <pyl71sim/SimBoard.h>

#include "Ser2net.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pyl71test::ChildResult;
using pyl71test::Ser2net;

ChildResult pyl71(std::vector<std::string> args,
                  const std::map<std::string, std::optional<std::string>>& environment = {}) {
    args.insert(args.begin(), PYL71_PATH);
    return pyl71test::runChild(args, environment);
}

class Pyl71OnANetworkPort : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ser2net::Installed()) {
            if (pyl71test::ToolsRequired()) FAIL() << "ser2net is not installed";
            GTEST_SKIP() << "ser2net is not installed";
        }
        host.setEnvironment();  // no USB boards
        server = std::make_unique<Ser2net>(board.path());
        ASSERT_TRUE(server->ready());
    }

    pyl71sim::SimBoard board{pyl71sim::SimOptions{.identity = 0x0006}};
    pyl71sim::FakeHost host;
    std::unique_ptr<Ser2net> server;
};

// Each kind of port through its own ser2net: one that has just let a client of
// its other port go holds the tty a moment longer and turns clients away.
TEST_F(Pyl71OnANetworkPort, ListReadWriteThroughBothKindsOfPort) {
    Ser2net second(board.path());
    ASSERT_TRUE(second.ready());
    for (const std::string& url : {server->socketUrl(), second.rfc2217Url()}) {
        SCOPED_TRACE(url);
        auto result = pyl71({"--port", url, "list"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "boards: 1\nboard 0: identity 2, port " + url + "\n");

        result = pyl71({"list"}, {{"PYL71_PORTS", url}});
        EXPECT_EQ(result.out, "boards: 1\nboard 0: identity 2, port " + url + "\n") << result.err;

        result = pyl71({"--port", url, "write", "0x100", "0xFFFF", "0x02FF"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(board.memory()[0x100], 0xFF);
        EXPECT_EQ(board.memory()[0x102], 0xFF);
        EXPECT_EQ(board.memory()[0x103], 0x02);
        result = pyl71({"--port", url, "read", "0x100", "2"}, {{"PYL71_PORTS", std::nullopt}});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.out.find("FFFF 02FF"), std::string::npos) << result.out;
        board.setWord(0x100, 0);
    }
}

// The address that could not be reached, and why, in the error.
TEST_F(Pyl71OnANetworkPort, SaysWhichAddressItCouldNotReach) {
    const std::string closed = std::to_string(pyl71test::FreeLoopbackPort());
    const struct {
        std::string url;
        const char* why;
    } cases[] = {
        {"socket://127.0.0.1:" + closed, "Connection refused"},
        {"rfc2217://127.0.0.1:" + closed, "Connection refused"},
        // A raw port is no Telnet server: nothing answers the negotiation.
        {"rfc2217://127.0.0.1:" + std::to_string(server->rawPort()),
         "did not complete the Telnet negotiation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto result = pyl71({"--port", c.url, "read", "0"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("cannot reach " + c.url), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
    }
    const auto result = pyl71({"--port", "socket://lab-pc", "read", "0"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("socket://HOST:PORT"), std::string::npos) << result.err;
}

// A URL that cannot be connected to is listed as unreachable (never busy), with
// the reason in --json.
TEST_F(Pyl71OnANetworkPort, ListsAnUnreachableUrlWithItsReason) {
    const std::string url = "socket://127.0.0.1:" + std::to_string(pyl71test::FreeLoopbackPort());
    auto result = pyl71({"list"}, {{"PYL71_PORTS", url}});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find(": unreachable, port " + url), std::string::npos) << result.out;
    result = pyl71({"list", "--json"}, {{"PYL71_PORTS", url}});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("\"unreachable\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Connection refused"), std::string::npos) << result.out;
}

}  // namespace
