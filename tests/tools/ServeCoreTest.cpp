/*
 * Tests the serving core without sockets or a board. It checks how answer frames are laid out and
 * how RequestDecoder turns a byte stream into requests, skipping garbage, refused frames and split
 * reads. It also checks that FairQueue serves clients in turns and drops a departed client's work,
 * that Subscriptions picks the stream interval, and that AllowList matches IPv4, IPv6 and
 * IPv4-mapped peers. Argument parsing and the status line are checked last. Every test builds its
 * objects fresh, so no state passes between tests.
 */
#include "ServeCore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace pyl71serve;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte strings so test streams can be written as sums of pieces.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns only the requests that this chunk completes. The decoder keeps an unfinished frame for
// the next call.
std::vector<Request> decode(const Bytes& bytes, RequestDecoder& decoder) {
    std::vector<Request> out;
    decoder.feed(bytes, out);
    return out;
}

sockaddr_storage address(const char* text) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
    return storage;
}

}  // namespace

TEST(ServeFrames, AnswersAndRefusalsOnTheWire) {
    // As the bytes show: start byte 0x02, the command, a two-byte big-endian length of 3 (the
    // status plus two data bytes), the status, the data, then end byte 0x03. A refusal carries
    // only the status, so its length is 1.
    EXPECT_EQ(encodeAnswer(readWord, statusDone, Bytes{0x12, 0x34}),
              (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03}));
    EXPECT_EQ(encodeAnswer(writeWord, statusRefused), (Bytes{0x02, 0x11, 0x00, 0x01, 0x00, 0x03}));
}

// Each row: the bytes one client sends, and the requests that come out of them.
TEST(ServeFrames, OnlyWholeValidRequestsPass) {
    const Bytes readAt20 = encodeFrame(readWord, Bytes{0x00, 0x20});
    const Bytes writeAt20 = encodeFrame(writeWord, Bytes{0x00, 0x20, 0xBE, 0xEF});
    struct Case {
        const char* what;
        Bytes sent;
        std::vector<uint8_t> commands;
    };
    const std::vector<Case> cases = {
        {"one request", readAt20, {readWord}},
        {"garbage before it", Bytes{0x00, 0xFF, 0x41, 0x03} + readAt20, {readWord}},
        {"a stray start byte before it", Bytes{0x02} + readAt20, {readWord}},
        {"a frame of an unknown command, a request inside it",
         encodeFrame(0x77, writeAt20) + readAt20,
         {readWord}},
        {"a read word with a length it never has",
         encodeFrame(readWord, Bytes{0x00}) + readAt20,
         {readWord}},
        {"a wrong end byte",
         Bytes{0x02, 0x01, 0x00, 0x02, 0x00, 0x20, 0x04} + readAt20,
         {readWord}},
        {"a write data block whose count does not match its bytes",
         encodeFrame(writeData, Bytes{0x00, 0x80, 0x00, 0x04, 1, 2}) + readAt20,
         {readWord}},
        {"a snapshot from a client", encodeFrame(snapshot, Bytes(520, 0)) + readAt20, {readWord}},
        {"every request command",
         readAt20 + writeAt20 + encodeFrame(readProtect, Bytes{5}) +
             encodeFrame(writeProtect, Bytes(9, 1)) +
             encodeFrame(readData, Bytes{0x00, 0x00, 0x00, 0x10}) +
             encodeFrame(writeData, Bytes{0x00, 0x00, 0x00, 0x02, 7, 8}) +
             encodeFrame(startStream, Bytes{0x00, 0x64}) + encodeFrame(stopStream, Bytes{}),
         {readWord, writeWord, readProtect, writeProtect, readData, writeData, startStream,
          stopStream}},
    };
    for (const auto& c : cases) {
        RequestDecoder decoder;
        std::vector<uint8_t> got;
        for (const auto& request : decode(c.sent, decoder)) {
            got.push_back(request.command);
        }
        EXPECT_EQ(got, c.commands) << c.what;
        // Nothing may stay buffered: the valid read at the end was taken, and the rejected bytes
        // were discarded.
        EXPECT_EQ(decoder.held(), 0u) << c.what;
    }
}

TEST(ServeFrames, AFrameSplitAnywhereIsTakenOnceWhole) {
    // A single garbage byte comes before a valid write data frame. The stream is split at every
    // position, including an empty first or second half. Each split must yield exactly one request
    // with the full payload, and count exactly the one dropped byte.
    const Bytes sent =
        Bytes{0x55} + encodeFrame(writeData, Bytes{0x01, 0x00, 0x00, 0x04, 0x02, 0x03, 0x02, 0x03});
    for (size_t cut = 0; cut <= sent.size(); ++cut) {
        RequestDecoder decoder;
        auto first = decode(Bytes(sent.begin(), sent.begin() + static_cast<long>(cut)), decoder);
        auto second = decode(Bytes(sent.begin() + static_cast<long>(cut), sent.end()), decoder);
        first.insert(first.end(), second.begin(), second.end());
        ASSERT_EQ(first.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(first[0].payload, (Bytes{0x01, 0x00, 0x00, 0x04, 0x02, 0x03, 0x02, 0x03}));
        EXPECT_EQ(decoder.dropped(), 1u);
    }
}

// Trace: 1 × 5, then 2, then 3 × 2. The first round serves 1, 2, 3. Client 2's request, pushed
// after the second pop, is served in the second round: 1, 2, 3. Client 1's remaining three come
// last. So a newcomer waits at most one round behind a long stream.
TEST(ServeQueue, ClientsTakeTurns) {
    FairQueue queue;
    const Request request{readWord, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        queue.push(1, request);  // a long stream from client 1
    }
    queue.push(2, request);
    queue.push(3, request);
    queue.push(3, request);
    std::vector<uint64_t> order;
    while (auto next = queue.pop()) {
        order.push_back(next->first);
        if (order.size() == 2) {
            queue.push(2, request);  // one that comes while the others wait
        }
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 1, 2, 3, 1, 1, 1}));
}

TEST(ServeQueue, ADepartedClientsRequestsGoWithIt) {
    FairQueue queue;
    queue.push(1, Request{readWord, {0, 0}});
    queue.push(2, Request{readWord, {0, 2}});
    queue.push(2, Request{readWord, {0, 4}});
    // remove() returns how many requests it dropped. Client 1's request is untouched, and after it
    // the queue is empty.
    EXPECT_EQ(queue.remove(2), 2u);
    EXPECT_EQ(queue.waiting(2), 0u);
    EXPECT_EQ(queue.pop()->first, 1u);
    EXPECT_FALSE(queue.pop());
}

// The interval is the smallest one among current subscribers, or 0 with none. Subscribing again
// replaces the client's own interval, so 300 replaces 100 rather than being ignored.
TEST(ServeStream, RunsAtTheShortestIntervalAskedWhileAnyoneSubscribes) {
    Subscriptions subscriptions;
    EXPECT_EQ(subscriptions.wanted(), 0);
    subscriptions.subscribe(1, 100);
    subscriptions.subscribe(2, 20);
    EXPECT_EQ(subscriptions.wanted(), 20);
    subscriptions.unsubscribe(2);
    EXPECT_EQ(subscriptions.wanted(), 100);
    subscriptions.subscribe(1, 300);  // a new start of the same client
    EXPECT_EQ(subscriptions.wanted(), 300);
    subscriptions.unsubscribe(1);
    EXPECT_EQ(subscriptions.wanted(), 0);
}

TEST(ServeAllowList, AdmitsOnlyItsNetworks) {
    AllowList list;
    std::string error;
    ASSERT_TRUE(list.add("127.0.0.1", error)) << error;
    ASSERT_TRUE(list.add("10.1.0.0/20", error)) << error;
    ASSERT_TRUE(list.add("[fd00::]/8", error)) << error;
    struct Case {
        const char* peer;
        bool admitted;
    };
    for (const auto& [peer, admitted] : std::vector<Case>{{"127.0.0.1", true},
                                                          {"127.0.0.2", false},
                                                          {"10.1.15.255", true},
                                                          {"10.1.16.0", false},
                                                          {"::ffff:127.0.0.1", true},
                                                          {"::ffff:127.0.0.2", false},
                                                          {"fdab::1", true},
                                                          {"fe80::1", false},
                                                          {"::1", false}}) {
        const auto storage = address(peer);
        EXPECT_EQ(list.admits(reinterpret_cast<const sockaddr*>(&storage)), admitted) << peer;
    }
    const auto any = address("192.0.2.1");
    // An empty list admits any peer.
    EXPECT_TRUE(AllowList().admits(reinterpret_cast<const sockaddr*>(&any)));
    // Refusals: a name, a prefix over 32 or 128, an empty prefix and a non-decimal prefix. Each
    // message names --allow.
    for (const char* bad : {"nowhere", "10.0.0.0/33", "::1/129", "10.0.0.0/", "1.2.3.4/0x8"}) {
        EXPECT_FALSE(list.add(bad, error)) << bad;
        EXPECT_NE(error.find("--allow"), std::string::npos) << error;
    }
}

TEST(ServeOptions, DefaultsChoicesAndRefusals) {
    const auto defaults = parseServeArgs(std::vector<std::string>{});
    ASSERT_TRUE(defaults.options) << defaults.error;
    EXPECT_EQ(defaults.options->listenHost, "127.0.0.1");
    EXPECT_EQ(defaults.options->listenPort, defaultPort);
    EXPECT_EQ(defaults.options->maxClients, defaultMaxClients);
    // By default, neither a board nor a port is chosen.
    EXPECT_FALSE(defaults.options->board || defaults.options->port);

    const auto chosen =
        parseServeArgs(std::vector<std::string>{"--listen", "[::1]:0", "--port", "socket://h:1",
                                                "--max-clients", "3", "--status", "5", "--json"});
    ASSERT_TRUE(chosen.options) << chosen.error;
    // The brackets around an IPv6 host are removed, and port 0 is accepted.
    EXPECT_EQ(chosen.options->listenHost, "::1");
    EXPECT_EQ(chosen.options->listenPort, 0);
    EXPECT_EQ(chosen.options->port, "socket://h:1");
    EXPECT_EQ(chosen.options->maxClients, 3u);
    EXPECT_EQ(chosen.options->statusEveryS, 5u);
    EXPECT_TRUE(chosen.options->json);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Refusals: both --board and --port, zero clients, a listen value without a port, a port past
    // 65535, an option serve does not take, and any operand.
    for (const auto& [args, message] : std::vector<Case>{
             {{"--board", "0", "--port", "/dev/ttyACM0"}, "one board"},
             {{"--max-clients", "0"}, "--max-clients"},
             {{"--listen", "localhost"}, "--listen"},
             {{"--listen", "h:70000"}, "--listen"},
             {{"--interval", "100"}, "does not apply"},
             {{"extra"}, "no operand"},
         }) {
        const auto parsed = parseServeArgs(args);
        EXPECT_FALSE(parsed.options) << args.front();
        EXPECT_NE(parsed.error.find(message), std::string::npos) << parsed.error;
    }
}

TEST(ServeStatus, NamesWhatWasDropped) {
    ServeFigures figures;
    figures.boardUp = true;
    figures.clients = 2;
    figures.answersDropped = 3;
    figures.snapshotsDropped = 4;
    // The text line and the JSON line both report each drop count under its own name.
    const std::string line = statusLine(figures, false);
    EXPECT_NE(line.find("clients 2"), std::string::npos) << line;
    EXPECT_NE(line.find("answers dropped for departed clients 3"), std::string::npos) << line;
    EXPECT_NE(line.find("4 dropped for slow clients"), std::string::npos) << line;
    const std::string json = statusLine(figures, true);
    EXPECT_NE(json.find("\"answers_dropped\":3"), std::string::npos) << json;
    EXPECT_NE(json.find("\"snapshots_dropped\":4"), std::string::npos) << json;
}
