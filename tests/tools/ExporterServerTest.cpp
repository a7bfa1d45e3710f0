// The exporter's HTTP server on a loopback port, with made-up metrics: what it
// answers to well-formed and broken requests, that idle and slow clients do not
// hold up a scrape, basic auth, and the web configuration file it is given.
#include "HttpServer.h"
#include "WebConfig.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pyl71cli;
using Clock = std::chrono::steady_clock;

namespace {

// Owns one descriptor and closes it on destruction only when it is non-negative, so a failed
// socket() result of -1 is never closed; copying is deleted so two objects cannot close the same
// descriptor.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A server on 127.0.0.1 at a free port, serving `metrics` as its figures.
struct Served {
    // The address is value-initialised, so sin_port stays 0 and bind lets the kernel choose a free
    // loopback port, which getsockname then reads back into `port`. The listening socket is
    // non-blocking, and the metrics callback counts each call in `scrapes`, which the tests
    // compare with the number of 200 answers they expect.
    explicit Served(WebConfig web = {}, unsigned idleTimeoutS = 10) {
        Socket listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        // A backlog of 128 leaves room for the idle test's eight held connections plus its scrapes
        // and the trickler while the server accepts them.
        EXPECT_EQ(::listen(listening.get(), 128), 0);
        ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        HttpServer::Settings settings;
        settings.web = std::move(web);
        // The default of 10 s is used by most tests; the idle test passes 2 so that the server's
        // close is seen well within the client's 30 s receive limit.
        settings.idleTimeoutS = idleTimeoutS;
        std::string error;
        server = HttpServer::start(
            listening.get(), std::move(settings),
            [this] {
                ++scrapes;
                // The body is 11 bytes ("pyl71_up" is 8, then a space, "1" and a newline), which
                // is the Content-Length the HEAD check expects.
                return std::string("pyl71_up 1\n");
            },
            error);
        // On failure, the message that start wrote into `error` is printed with the check.
        EXPECT_TRUE(server) << error;
    }

    // Each call opens a new blocking client socket. The receive time-out makes every recv in
    // readAnswer, and the idle test's final recv, give up after 30 s with an error, so a server
    // that never answers fails a check instead of hanging the run.
    std::unique_ptr<Socket> connect() const {
        auto s = std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        timeval limit{30, 0};  // a wait that must end
        ::setsockopt(s->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(::connect(s->get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return s;
    }

    // Zero until the constructor has read the bound port back.
    uint16_t port = 0;
    // Atomic because the callback that raises it runs inside the server, while the tests read it
    // directly.
    std::atomic<int> scrapes{0};
    std::unique_ptr<HttpServer> server;
};

// MSG_NOSIGNAL turns a send to a peer that has already closed into an error result instead of
// SIGPIPE; a short or failed send fails the test, but ASSERT only returns from sendAll, so the
// caller goes on to read.
void sendAll(const Socket& s, const std::string& bytes) {
    ASSERT_EQ(::send(s.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// One answer: the head and as much body as Content-Length says ("" when the
// connection ends first; `head` for the answer to HEAD, which has none).
std::string readAnswer(const Socket& s, bool headOnly = false) {
    // `want` stays npos until the blank line that ends the head has arrived; then it becomes
    // headEnd + 4 + body. For example, a head whose "\r\n\r\n" starts at offset 80, with
    // "Content-Length: 11", gives want = 80 + 4 + 11 = 95, and reading stops once 95 or more bytes
    // are in. A close before the head is complete returns the bytes received so far; a close after
    // that but before `want` returns "". Any bytes past `want` in the last recv are kept.
    std::string in;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
        const ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            return want == std::string::npos ? in : std::string();
        }
        in.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            // The search starts at the beginning of the buffer, so the first "Content-Length: "
            // wins; stoul reads the digits after its 16 characters, and a missing header counts as
            // no body.
            const auto at = in.find("Content-Length: ");
            const size_t body =
                at == std::string::npos || headOnly ? 0 : std::stoul(in.substr(at + 16));
            want = headEnd + 4 + body;
        }
    }
    return in;
}

// Sends one request on a fresh connection and reads one answer; the socket closes when `s` goes
// out of scope on return.
std::string ask(const Served& served, const std::string& request, bool headOnly = false) {
    const auto s = served.connect();
    sendAll(*s, request);
    return readAnswer(*s, headOnly);
}

// Hashes with the "$2b$" bcrypt prefix at cost 4, the lowest bcrypt cost, so the hash is quick to
// make; a test below checks the "$2b$04$" prefix. A null crypt_rn result becomes "".
std::string bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(::crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    const char* hash = ::crypt_rn(password.c_str(), salt, &data, sizeof data);
    return hash != nullptr ? hash : "";
}

// Standard base64 with '=' padding, wrapped into a full Authorization header line. Each group of
// three input bytes becomes four characters. For example, "ab" gives chunk 0x616200, whose 6-bit
// groups 24, 22 and 8 give "YWI", and '=' for the missing third byte, so "YWI=". The uint8_t casts
// keep bytes of 0x80 and above from sign-extending into the chunk.
std::string basic(const std::string& credentials) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < credentials.size(); i += 3) {
        uint32_t chunk = static_cast<uint8_t>(credentials[i]) << 16;
        if (i + 1 < credentials.size()) chunk |= static_cast<uint8_t>(credentials[i + 1]) << 8;
        if (i + 2 < credentials.size()) chunk |= static_cast<uint8_t>(credentials[i + 2]);
        out += digits[(chunk >> 18) & 63];
        out += digits[(chunk >> 12) & 63];
        out += i + 1 < credentials.size() ? digits[(chunk >> 6) & 63] : '=';
        out += i + 2 < credentials.size() ? digits[chunk & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

}  // namespace

// Every case uses its own connection and checks a status-line prefix plus a substring; an empty
// `contains` always passes, since find("") returns 0.
TEST(ExporterServer, AnswersWellFormedAndBrokenRequests) {
    Served served;
    struct Case {
        std::string request;
        const char* statusLine;
        const char* contains;
    };
    // The HTTP/1.0 request carries no Host header and still gets metrics, and only "HTTP/1." is
    // checked for it. The 20000-byte header line is expected to draw 431.
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 ", "\r\n\r\npyl71_up 1\n"},
        {"GET /metrics?name[]=pyl71_up HTTP/1.0\r\n\r\n", "HTTP/1.", "pyl71_up 1"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 ", "<!DOCTYPE html>"},
        {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 ", "404"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 405 ",
         "Allow: GET, HEAD"},
        {"GARBAGE /\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nBad header line\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /metrics HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 ", ""},
        {"GET /metrics SPDY/3\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"\x16\x03\x01 binary\r\n\r\n", "HTTP/1.1 400 ", ""},
        {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", ""},  // HTTP/1.1 needs Host
        {"GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 ", ""},
    };
    for (const auto& c : cases) {
        const std::string answer = ask(served, c.request);
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << c.request.substr(0, 60) << "\n" << answer;
        EXPECT_NE(answer.find(c.contains), std::string::npos) << c.request.substr(0, 60);
    }
    // headOnly stops readAnswer at the blank line; the answer must still announce the 11-byte GET
    // body as its Content-Length, and what was read must end at the head.
    const std::string head = ask(served, "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

// Three requests on one socket: each answer must leave the connection open, and the callback must
// have run exactly three times.
TEST(ExporterServer, KeepsTheConnectionForTheNextScrape) {
    Served served;
    const auto s = served.connect();
    for (int i = 0; i < 3; ++i) {
        sendAll(*s, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = readAnswer(*s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << i << answer;
        EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
    }
    EXPECT_EQ(served.scrapes.load(), 3);
}

// Eight connections are held open without a request, one of them with an unfinished head. The
// trickler sends a 47-byte request one byte every 200 ms, which would take about 9.4 s, so it is
// still sending while the five scrapes run.
TEST(ExporterServer, IdleAndTricklingClientsDoNotHoldUpScrapes) {
    // The idle time-out is short, so that its end is seen too.
    Served served({}, 2);
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(served.connect());
    }
    // Half a request head (no blank line), then nothing more.
    sendAll(*idle.back(), "GET /metrics HTTP/1.1\r\nHost: x\r\n");
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        const auto s = served.connect();
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: yes\r\n\r\n";
        for (size_t i = 0; i < request.size() && !stop.load(); ++i) {
            ::send(s->get(), &request[i], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Each scrape opens its own connection and is timed from connect to full answer.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const std::string answer = ask(served, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto took = Clock::now() - start;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
        // One stalled client used to hold each scrape for seconds; this bound is
        // generous for a loaded machine and still far from that.
        EXPECT_LT(took, std::chrono::seconds(3)) << "scrape " << i;
    }
    // Setting stop before join ends the trickler's loop after its current 200 ms sleep at most.
    stop.store(true);
    trickler.join();
    // An idle connection is closed after the time-out (a wait that must end).
    char byte = 0;
    // The first held connection never sent anything; recv returning 0 means the server closed it,
    // while a 30 s receive time-out would give -1 and fail the check.
    EXPECT_EQ(::recv(idle.front()->get(), &byte, 1, 0), 0);
}

// The user "other" has its own password, so a user's name with another user's password must be
// refused.
TEST(ExporterServer, BasicAuthAsksForTheRightPassword) {
    WebConfig web;
    web.users["prometheus"] = bcrypt("s3cret");
    web.users["other"] = bcrypt("another");
    Served served(web);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        std::string credentials;  // "" for none
        const char* statusLine;
    };
    const Case cases[] = {
        {"", "HTTP/1.1 401 "},
        {basic("prometheus:wrong"), "HTTP/1.1 401 "},
        {basic("nobody:s3cret"), "HTTP/1.1 401 "},
        {basic("other:s3cret"), "HTTP/1.1 401 "},
        {basic("prometheus:s3cret"), "HTTP/1.1 200 "},
        {basic("prometheus:s3cret"), "HTTP/1.1 200 "},   // the second time from the cache
        {basic("prometheus:s3cret2"), "HTTP/1.1 401 "},  // ... which holds that password only
        {basic("other:another"), "HTTP/1.1 200 "},
        {"Authorization: Basic !!!\r\n", "HTTP/1.1 401 "},
    };
    for (const auto& c : cases) {
        // The extra "\r\n" ends the head; with "" credentials the request has no Authorization
        // header.
        const std::string answer = ask(served, get + c.credentials + "\r\n");
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << c.credentials << answer;
        if (answer.starts_with("HTTP/1.1 401 ")) {
            EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"pyl71 exporter\""),
                      std::string::npos)
                << answer;
            EXPECT_EQ(answer.find("pyl71_up"), std::string::npos) << answer;
        }
    }
    // Three cases expect 200, so the callback must have run only for the authorised requests,
    // never for a 401.
    EXPECT_EQ(served.scrapes.load(), 3);
}

TEST(WebConfigFile, IsReadWithItsFilesAndRefusedWithTheLineOfAMistake) {
    // The folder name includes the process id, so parallel runs do not share files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("pyl71-web-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    };
    write("server.crt", "CERT");
    write("server.key", "KEY");
    write("ca.crt", "CA");
    // A 60-character string in the shape of a bcrypt hash; the test only checks that it is kept
    // unchanged.
    const std::string hash = "$2y$10$" + std::string(53, 'a');

    // key_file is given as an absolute path, while cert_file and client_ca_file are relative; the
    // checks expect all three to be read as file contents.
    const auto good = loadWebConfig(write("good.yml",
                                          "tls_server_config:\n"
                                          "  cert_file: server.crt\n"
                                          "  key_file: " +
                                              (folder / "server.key").string() +
                                              "\n"
                                              "  client_auth_type: RequireAndVerifyClientCert\n"
                                              "  client_ca_file: ca.crt\n"
                                              "  min_version: TLS13\n"
                                              "basic_auth_users:\n"
                                              "  prometheus: " +
                                              hash + "\n"));
    ASSERT_TRUE(good.config) << good.error;
    ASSERT_TRUE(good.config->tls);
    EXPECT_EQ(good.config->tls->cert, "CERT");  // relative to the file's folder
    EXPECT_EQ(good.config->tls->key, "KEY");
    EXPECT_EQ(good.config->tls->clientCa, "CA");
    EXPECT_EQ(good.config->tls->clientAuth, ClientAuth::requireAndVerify);
    // The expected string keeps NORMAL, disables every protocol version and then re-enables only
    // TLS 1.3.
    EXPECT_EQ(tlsPriorities(*good.config->tls), "NORMAL:-VERS-ALL:+VERS-TLS1.3");
    EXPECT_EQ(good.config->users.at("prometheus"), hash);

    // An empty file is a valid configuration with no TLS and no users, not an error.
    const auto empty = loadWebConfig(write("empty.yml", ""));
    ASSERT_TRUE(empty.config) << empty.error;
    EXPECT_FALSE(empty.config->tls);
    EXPECT_TRUE(empty.config->users.empty());

    struct Case {
        const char* name;
        std::string text;
        const char* where;  // ":LINE: "
        const char* what;
    };
    const Case cases[] = {
        {"unknown.yml", "basic_auth_users: {}\nhttp_server_config:\n  http2: false\n",
         ":2: ", "unknown key \"http_server_config\""},
        {"tls-key.yml",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
         "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         ":4: ", "unknown key \"cipher_suites\""},
        {"missing.yml", "tls_server_config:\n  cert_file: nowhere.crt\n  key_file: server.key\n",
         ":2: ", "cannot read"},
        {"no-key.yml", "tls_server_config:\n  cert_file: server.crt\n", ":2: ", "key_file"},
        {"plain.yml", "basic_auth_users:\n  prometheus: s3cret\n", ":2: ", "bcrypt"},
        {"version.yml",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
         "  min_version: SSL3\n",
         ":4: ", "TLS10, TLS11, TLS12 or TLS13"},
        {"auth.yml",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
         "  client_auth_type: Sometimes\n",
         ":4: ", "client_auth_type \"Sometimes\""},
        {"no-ca.yml",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
         "  client_auth_type: RequireAndVerifyClientCert\n",
         ":2: ", "needs client_ca_file"},
        {"syntax.yml", "basic_auth_users:\n  a: [\n", ":3: ", ""},
        {"list.yml", "- tls_server_config\n", ":1: ", "must be a mapping"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.text);
        const auto load = loadWebConfig(path);
        EXPECT_FALSE(load.config) << c.name;
        EXPECT_TRUE(load.error.starts_with(path + c.where)) << c.name << ": " << load.error;
        EXPECT_NE(load.error.find(c.what), std::string::npos) << c.name << ": " << load.error;
    }
    // A missing file is reported with the system's reason; no line number is checked.
    const auto absent = loadWebConfig((folder / "absent.yml").string());
    EXPECT_NE(absent.error.find("No such file"), std::string::npos) << absent.error;
    std::filesystem::remove_all(folder);
}

// The wrong passwords include a prefix, one with a trailing space, and "s3cret\0x" with length 8,
// which keeps the NUL and the x, so a comparison that stopped at the first NUL would wrongly
// accept it.
TEST(WebConfigFile, PasswordsAreCheckedAgainstTheirBcryptHash) {
    const std::string hash = bcrypt("s3cret");
    ASSERT_TRUE(hash.starts_with("$2b$04$")) << hash;
    EXPECT_TRUE(passwordMatches(hash, "s3cret"));
    for (const std::string& wrong : {std::string(""), std::string("s3cre"), std::string("s3cret "),
                                     std::string("s3cret\0x", 8)}) {
        EXPECT_FALSE(passwordMatches(hash, wrong)) << wrong;
    }
    // A hash of the wrong length must give false, not a match.
    EXPECT_FALSE(passwordMatches("$2y$10$short", "s3cret"));
}
