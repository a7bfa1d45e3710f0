// Network port names, the Telnet filter, and the network link against a scripted
// Telnet peer on loopback (what a real server does not do on demand: commands split
// across reads, a doubled 0xFF at a read boundary, a refused COM port option).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BoardList.h"
#include "PortName.h"
#include "SerialPort.h"
#include "SerialPortNet.h"
#include "TelnetFilter.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71usbqrs.h"

namespace {

using pyl71::NetLink;
using pyl71::ParsePortName;
using pyl71::PortName;
using pyl71::SerialPort;
using pyl71::SplitPortList;
using pyl71::TelnetFilter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                  NOP = 241, GA = 249;
constexpr uint8_t BINARY = 0, SGA = 3, COMPORT = 44;

// ---- port names ----

struct NameCase {
    const char* text;
    PortName::Kind kind;
    bool valid;
    const char* host;
    uint16_t port;
};

TEST(PortNames, Parsed) {
    const NameCase cases[] = {
        {"/dev/ttyUSB7", PortName::kTerminal, true, "", 0},
        {"socket://lab-pc:3001", PortName::kSocket, true, "lab-pc", 3001},
        {"rfc2217://127.0.0.1:4702", PortName::kRfc2217, true, "127.0.0.1", 4702},
        {"RFC2217://[::1]:65535", PortName::kRfc2217, true, "::1", 65535},
        {"socket://[fe80::1%eth0]:1", PortName::kSocket, true, "fe80::1%eth0", 1},
        {"socket://lab-pc", PortName::kSocket, false, "", 0},
        {"socket://lab-pc:", PortName::kSocket, false, "", 0},
        {"socket://:3001", PortName::kSocket, false, "", 0},
        {"socket://lab-pc:0", PortName::kSocket, false, "", 0},
        {"socket://lab-pc:65536", PortName::kSocket, false, "", 0},
        {"socket://lab-pc:30x1", PortName::kSocket, false, "", 0},
        {"socket://::1:3001", PortName::kSocket, false, "", 0},
        {"rfc2217://[::1:4702", PortName::kRfc2217, false, "", 0},
        {"rfc2217://lab pc:4702", PortName::kRfc2217, false, "", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.text);
        const PortName name = ParsePortName(c.text);
        EXPECT_EQ(name.kind, c.kind);
        EXPECT_EQ(name.valid, c.valid);
        if (c.valid && c.kind != PortName::kTerminal) {
            EXPECT_EQ(name.host, c.host);
            EXPECT_EQ(name.port, c.port);
        }
    }
}

TEST(PortNames, ListSplitKeepsTheColonsOfUrls) {
    const struct {
        const char* list;
        std::vector<std::string> ports;
        // What the refusals say, one each, in order ("" when nothing is refused).
        std::vector<std::string> refused;
    } cases[] = {
        {"/dev/ttyUSB7:/dev/ttyUSB8", {"/dev/ttyUSB7", "/dev/ttyUSB8"}, {}},
        {"rfc2217://127.0.0.1:4702", {"rfc2217://127.0.0.1:4702"}, {}},
        {"/dev/ttyUSB7:socket://lab-pc:3001", {"/dev/ttyUSB7", "socket://lab-pc:3001"}, {}},
        {"socket://lab-pc:3001:/dev/ttyUSB7::rfc2217://[::1]:4702:",
         {"socket://lab-pc:3001", "/dev/ttyUSB7", "rfc2217://[::1]:4702"},
         {}},
        // A malformed URL is refused whole, once, and takes no neighbour.
        {"socket://lab-pc:30x1:/dev/ttyUSB7", {"/dev/ttyUSB7"}, {"\"socket://lab-pc:30x1\""}},
        {"socket://lab-pc", {}, {"\"socket://lab-pc\""}},
        {"rfc2217://[::1:/dev/pts/0", {"/dev/pts/0"}, {"\"rfc2217://[::1\""}},
        // An unbracketed IPv6 address: one entry, refused, the bracketed form told.
        {"socket://::1:4702", {}, {"socket://[::1]:4702"}},
        {"socket://fe80::1:4702:/dev/ttyUSB7:socket://[::1]:4702",
         {"/dev/ttyUSB7", "socket://[::1]:4702"},
         {"socket://[fe80::1]:4702"}},
        {"rfc2217://::1:4702:rfc2217://lab-pc:4702",
         {"rfc2217://lab-pc:4702"},
         {"rfc2217://[::1]:4702"}},
        // A relative path would be found wherever the program runs.
        {"ttyUSB7:/dev/ttyUSB8", {"/dev/ttyUSB8"}, {"\"ttyUSB7\""}},
        {"::", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> refused;
        EXPECT_EQ(SplitPortList(c.list, &refused), c.ports);
        ASSERT_EQ(refused.size(), c.refused.size());
        for (size_t i = 0; i < refused.size(); ++i)
            EXPECT_NE(refused[i].find(c.refused[i]), std::string::npos) << refused[i];
    }
}

// PYL71_PORTS as the library reads it: a refused entry is told once on standard
// error, however often the list is read, and the entries after it still count.
TEST(PortNames, RefusedEntryToldOnceAndSkipped) {
    ASSERT_EQ(::setenv("PYL71_PORTS", "socket://::1:4702:/dev/ttyUSB7", 1), 0);
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> first = pyl71::ExtraPorts();
    const std::vector<std::string> second = pyl71::ExtraPorts();
    const std::string told = ::testing::internal::GetCapturedStderr();
    ::unsetenv("PYL71_PORTS");
    EXPECT_EQ(first, std::vector<std::string>{"/dev/ttyUSB7"});
    EXPECT_EQ(second, first);
    const size_t at = told.find("socket://[::1]:4702");
    ASSERT_NE(at, std::string::npos) << told;
    EXPECT_EQ(told.find("socket://[::1]:4702", at + 1), std::string::npos) << told;
}

// ---- the Telnet filter, bytes only ----

Bytes Filtered(TelnetFilter& filter, Bytes in) {
    in.resize(filter.Filter(in.data(), in.size()));
    return in;
}

Bytes TakeReply(TelnetFilter& filter) {
    Bytes reply(filter.Reply(), filter.Reply() + filter.ReplyLength());
    filter.ReplySent(reply.size());
    return reply;
}

// One stream of data interleaved with commands, subnegotiations and doubled 0xFF,
// fed cut at every possible place into two reads, and byte by byte: the data
// always comes out whole and the commands never.
TEST(TelnetFilter, CommandsTakenOutWhereverTheReadsSplitThem) {
    const Bytes stream = {0x02, IAC, IAC, 0x11, IAC,  NOP, 0x00, IAC, SB,   COMPORT, 107,
                          0x30, IAC, IAC, 0x41, IAC,  SE,  IAC,  GA,  0x0D, 0x00,    IAC,
                          IAC,  IAC, IAC, IAC,  WILL, SGA, 0x03, IAC, DO,   BINARY,  0xFF - 1};
    const Bytes data = {0x02, 0xFF, 0x11, 0x00, 0x0D, 0x00, 0xFF, 0xFF, 0x03, 0xFE};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TelnetFilter filter;
        Bytes out = Filtered(filter, Bytes(stream.begin(), stream.begin() + cut));
        const Bytes rest = Filtered(filter, Bytes(stream.begin() + cut, stream.end()));
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(out, data);
    }
    TelnetFilter filter;
    Bytes out;
    for (uint8_t b : stream) {
        const Bytes one = Filtered(filter, {b});
        out.insert(out.end(), one.begin(), one.end());
    }
    EXPECT_EQ(out, data);
}

TEST(TelnetFilter, NegotiationAnswers) {
    const struct {
        const char* what;
        Bytes in;
        Bytes reply;
    } cases[] = {
        // Unknown options are refused, every time they are asked for.
        {"unknown DO", {IAC, DO, 1, IAC, DO, 1}, {IAC, WONT, 1, IAC, WONT, 1}},
        {"unknown WILL", {IAC, WILL, 1}, {IAC, DONT, 1}},
        {"server COM-PORT", {IAC, WILL, COMPORT}, {IAC, DONT, COMPORT}},
        // What we asked for is not asked again when granted, nor answered twice.
        {"granted", {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT, IAC, DO, BINARY}, {}},
        // An option turned off after it was on is acknowledged once.
        {"withdrawn", {IAC, DO, SGA, IAC, DONT, SGA, IAC, DONT, SGA}, {IAC, WONT, SGA}},
        {"unknown off", {IAC, DONT, 1, IAC, WONT, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetFilter filter;
        filter.Start();
        (void)TakeReply(filter);
        EXPECT_TRUE(Filtered(filter, c.in).empty());
        EXPECT_EQ(TakeReply(filter), c.reply);
    }
}

TEST(TelnetFilter, StartAndLineSettings) {
    TelnetFilter filter;
    filter.Start();
    EXPECT_EQ(TakeReply(filter), (Bytes{IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, COMPORT, IAC,
                                        DO, BINARY, IAC, DO, SGA}));
    filter.QueueLineSettings(115200);
    EXPECT_EQ(
        TakeReply(filter),
        (Bytes{IAC,     SB, COMPORT, 1,   0x00, 0x01, 0xC2,    0x00,    IAC, SE,  IAC, SB,  COMPORT,
               2,       8,  IAC,     SE,  IAC,  SB,   COMPORT, 3,       1,   IAC, SE,  IAC, SB,
               COMPORT, 4,  1,       IAC, SE,   IAC,  SB,      COMPORT, 5,   1,   IAC, SE}));
    // A value holding 0xFF is doubled inside the subnegotiation too.
    filter.QueueLineSettings(0x0000FF00);
    const Bytes reply = TakeReply(filter);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 11),
              (Bytes{IAC, SB, COMPORT, 1, 0x00, 0x00, IAC, IAC, 0x00, IAC, SE}));

    // The server's confirmations, split anywhere, and its refusal.
    EXPECT_TRUE(Filtered(filter, {IAC, SB, COMPORT, 101, 0x00, 0x01}).empty());
    EXPECT_FALSE(filter.ServerConfirmed(1));
    EXPECT_TRUE(Filtered(filter, {0xC2, 0x00, IAC, SE}).empty());
    EXPECT_TRUE(filter.ServerConfirmed(1));
    EXPECT_EQ(filter.ServerValue(1), 115200u);
    EXPECT_FALSE(filter.ComPortRefused());
    EXPECT_TRUE(Filtered(filter, {IAC, DONT, COMPORT}).empty());
    EXPECT_TRUE(filter.ComPortRefused());
    EXPECT_FALSE(filter.ComPortAccepted());
}

TEST(TelnetFilter, EscapeDoublesFfAndStopsWhereTheOutputIsFull) {
    const Bytes in = {0x01, 0xFF, 0xFF, 0x02};
    uint8_t out[8];
    size_t consumed = 0;
    EXPECT_EQ(TelnetFilter::Escape(in.data(), in.size(), out, sizeof out, consumed), 6u);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
    // A doubled byte is never cut in half at the end of the output.
    EXPECT_EQ(TelnetFilter::Escape(in.data(), in.size(), out, 2, consumed), 1u);
    EXPECT_EQ(consumed, 1u);
}

// ---- a scripted Telnet peer on loopback ----

class ScriptedPeer {
public:
    ScriptedPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ >= 0 &&
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ScriptedPeer() {
        if (thread_.joinable()) thread_.join();
        if (peer_ >= 0) ::close(peer_);
        if (listener_ >= 0) ::close(listener_);
    }
    std::string Url(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // Accepts one connection on its own thread and runs `script` on it.
    void Run(std::function<void(ScriptedPeer&)> script) {
        thread_ = std::thread([this, script = std::move(script)] {
            if (Accept()) script(*this);
        });
    }
    // Closes the current connection and takes the next one.
    bool Accept() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
        received_.clear();
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Reads until `pattern` has come (kept in received()); false after 10 s.
    bool Expect(const Bytes& pattern) {
        for (;;) {
            if (std::search(received_.begin(), received_.end(), pattern.begin(), pattern.end()) !=
                received_.end())
                return true;
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return false;
            uint8_t buffer[256];
            const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received_.insert(received_.end(), buffer, buffer + n);
        }
    }
    // Agrees to everything the client asks for and confirms the line settings.
    bool Agree() {
        Send({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, COMPORT});
        if (!Expect({IAC, SB, COMPORT, 5, 1, IAC, SE})) return false;
        Send({IAC,     SB,  COMPORT, 101, 0x00, 0x01, 0xC2,    0x00,    IAC, SE,  IAC, SB,  COMPORT,
              102,     8,   IAC,     SE,  IAC,  SB,   COMPORT, 103,     1,   IAC, SE,  IAC, SB,
              COMPORT, 104, 1,       IAC, SE,   IAC,  SB,      COMPORT, 105, 1,   IAC, SE});
        return true;
    }
    const Bytes& received() const { return received_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    Bytes received_;
};

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST(ScriptedPeer, LineSettingsSentAndConfirmed) {
    ScriptedPeer peer;
    ASSERT_NE(peer.port(), 0);
    peer.Run([](ScriptedPeer& p) { p.Agree(); });
    NetLink link;
    std::string why;
    ASSERT_EQ(link.Open(ParsePortName(peer.Url()), 10000, &why), 0) << why;
    peer.Join();
    for (const Bytes& sent :
         {Bytes{IAC, WILL, BINARY}, Bytes{IAC, DO, BINARY}, Bytes{IAC, WILL, SGA},
          Bytes{IAC, DO, SGA}, Bytes{IAC, WILL, COMPORT},
          Bytes{IAC, SB, COMPORT, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE},
          Bytes{IAC, SB, COMPORT, 2, 8, IAC, SE}, Bytes{IAC, SB, COMPORT, 3, 1, IAC, SE},
          Bytes{IAC, SB, COMPORT, 4, 1, IAC, SE}}) {
        EXPECT_TRUE(Contains(peer.received(), sent));
    }
}

// Frames are small and wait for their answers: no coalescing delay; and a peer
// that vanishes is noticed by keep-alive. Both kinds of port.
TEST(ScriptedPeer, NoDelayAndKeepAlive) {
    for (const char* scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        ScriptedPeer peer;
        ASSERT_NE(peer.port(), 0);
        const bool telnet = std::string(scheme) == "rfc2217";
        peer.Run([telnet](ScriptedPeer& p) {
            if (telnet) p.Agree();
        });
        NetLink link;
        std::string why;
        ASSERT_EQ(link.Open(ParsePortName(peer.Url(scheme)), 10000, &why), 0) << why;
        peer.Join();
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(link.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        EXPECT_NE(value, 0);
        ASSERT_EQ(::getsockopt(link.Descriptor(), SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
        EXPECT_NE(value, 0);
    }
}

// Each piece is sent only after the link has read everything before it, so every
// cut below is a read boundary: a command split in two, IAC IAC split in two,
// a subnegotiation split three ways.
TEST(ScriptedPeer, SplitCommandsAndDoubledFfAcrossReads) {
    ScriptedPeer peer;
    ASSERT_NE(peer.port(), 0);
    peer.Run([](ScriptedPeer& p) { p.Agree(); });
    NetLink link;
    std::string why;
    ASSERT_EQ(link.Open(ParsePortName(peer.Url()), 10000, &why), 0) << why;
    peer.Join();
    const std::vector<Bytes> pieces = {
        {0x02, 0x41, IAC}, {IAC, 0x42, IAC}, {DO}, {1, 0x43},       {IAC},
        {SB, COMPORT},     {107, 0x30, IAC}, {SE}, {IAC, IAC, IAC}, {IAC, IAC},
        {NOP, 0x03},
    };
    const Bytes expected = {0x02, 0x41, 0xFF, 0x42, 0x43, 0xFF, 0xFF, 0x03};
    Bytes got;
    for (const Bytes& piece : pieces) {
        peer.Send(piece);
        pollfd p{link.Descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        uint8_t buffer[64];
        const long n = link.Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, expected);
    // The refusal of the unknown option went back to the peer.
    EXPECT_TRUE(peer.Expect({IAC, WONT, 1}));
    // Outgoing 0xFF is doubled.
    ASSERT_TRUE(link.Write(Bytes{0x02, 0xFF, 0x03}.data(), 3, 5000));
    EXPECT_TRUE(peer.Expect({0x02, 0xFF, 0xFF, 0x03}));
}

// A server that refuses the COM port option: the open fails as for a port whose
// line settings are refused, the library reports a port failure, and the reason
// names the option.
TEST(ScriptedPeer, RefusedComPortOption) {
    const struct {
        const char* what;
        Bytes answer;
        const char* reason;
    } cases[] = {
        {"COM-PORT-OPTION",
         {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DONT, COMPORT},
         "refused the COM port control option"},
        {"BINARY", {IAC, DONT, BINARY, IAC, DO, COMPORT}, "refused binary transmission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer;
        ASSERT_NE(peer.port(), 0);
        const Bytes answer = c.answer;
        peer.Run([answer](ScriptedPeer& p) {
            if (p.Expect({IAC, WILL, COMPORT})) p.Send(answer);
        });
        EXPECT_EQ(pyl71::ProbeNetworkPort(peer.Url(), 10000).find(c.reason) != std::string::npos,
                  true)
            << c.reason;
        peer.Join();
    }
    // Through the library's open.
    ScriptedPeer peer;
    ASSERT_NE(peer.port(), 0);
    peer.Run([](ScriptedPeer& p) {
        if (p.Expect({IAC, WILL, COMPORT})) p.Send({IAC, DONT, COMPORT});
    });
    pyl71sim::FakeHost host;
    host.setEnvironment();
    ASSERT_EQ(::setenv("PYL71_PORTS", peer.Url().c_str(), 1), 0);
    EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    ::unsetenv("PYL71_PORTS");
}

// A server still busy with its previous client turns the first try away with a
// line of text and closes; the open tries again within its time and succeeds.
TEST(ScriptedPeer, ServerThatTurnsTheFirstTryAwayIsTriedAgain) {
    ScriptedPeer peer;
    ASSERT_NE(peer.port(), 0);
    std::atomic<int> connections{0};
    peer.Run([&connections](ScriptedPeer& p) {
        ++connections;
        p.Send({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT});
        p.Send(Bytes{'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'});
        if (!p.Accept()) return;
        ++connections;
        p.Agree();
    });
    NetLink link;
    std::string why;
    EXPECT_EQ(link.Open(ParsePortName(peer.Url()), 10000, &why), 0) << why;
    peer.Join();
    EXPECT_EQ(connections.load(), 2);
}

// A peer that accepts the connection and never answers the negotiation: the open
// gives up at its time-out instead of hanging.
TEST(ScriptedPeer, SilentServerFailsTheOpenInTime) {
    ScriptedPeer peer;
    ASSERT_NE(peer.port(), 0);
    peer.Run([](ScriptedPeer& p) { p.Expect({IAC, WILL, COMPORT}); });
    NetLink link;
    std::string why;
    EXPECT_NE(link.Open(ParsePortName(peer.Url()), 200, &why), 0);
    EXPECT_NE(why.find("did not complete the Telnet negotiation"), std::string::npos) << why;
}

}  // namespace
