// pyl71 exporter without sockets or boards: its command line, the figures it
// keeps per board, the Prometheus text it serves and the answer to one HTTP
// request. Plain functions, tested directly.
#ifndef PYL71_TOOLS_EXPORTER_CORE_H
#define PYL71_TOOLS_EXPORTER_CORE_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Registers.h"

namespace pyl71cli {

// One board the exporter holds: by index (--board N), by its port (--port
// NAME), or by what list shows of it (--serial, --usb-path).
struct ExporterTarget {
    std::optional<int32_t> board;
    std::optional<std::string> port;
    std::optional<std::string> serial;
    std::optional<std::string> usbPath;
};

// A word shown as a gauge: --word NAME=ADDR or --reg NAME.
struct WatchedWord {
    std::string name;
    uint16_t address = 0;
};

struct ExporterOptions {
    std::string listenHost = "127.0.0.1";
    std::optional<std::string> webConfig;  // --web-config FILE: TLS and basic auth
    uint16_t listenPort = 9771;
    std::vector<ExporterTarget> targets;  // board 0 when none is given
    uint32_t intervalMs = 1000;           // one poll round of each board
    std::optional<int32_t> timeoutMs;     // the library's response time-out
    std::vector<WatchedWord> words;
    bool help = false;
};

struct ExporterParse {
    std::optional<ExporterOptions> options;
    std::string error;
};

// `args` are the arguments after "exporter".
ExporterParse parseExporterArgs(std::span<const std::string> args);

std::string exporterUsage();

// Upper bounds (seconds) of the request latency histogram; +Inf follows.
inline constexpr std::array<double, 12> latencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                          0.05,   0.1,   0.25,   0.5,   1.0,  2.5};

// What the exporter knows of a board now: it answers (up); another program holds
// its port (busy); there is no such board or port (absent); the port is there but
// cannot be opened or connected to (unreachable); the exporter holds the port but
// the board does not answer (not_answering).
enum class LinkState { up, busy, absent, unreachable, notAnswering };
inline constexpr std::array<LinkState, 5> linkStates = {LinkState::up, LinkState::busy,
                                                        LinkState::absent, LinkState::unreachable,
                                                        LinkState::notAnswering};
std::string_view stateName(LinkState state);

// What the exporter has seen of one board since it started.
struct BoardFigures {
    // Labels.
    std::string board;  // the library's index
    std::string port;
    std::string serial;

    bool up = false;
    LinkState state = LinkState::absent;
    int32_t holder = 0;  // the process that holds a busy board, when the system tells
    uint64_t requests = 0;
    std::map<int32_t, uint64_t> errors;  // failed requests by last-error value
    uint64_t timeouts = 0;
    uint64_t recoveries = 0;
    std::array<uint64_t, latencyBuckets.size()> latencyCounts{};  // per bucket, not cumulative
    uint64_t latencyCount = 0;
    double latencySum = 0;
    uint64_t snapshotsReceived = 0;
    uint64_t snapshotsLost = 0;
    uint64_t linkLosses = 0;

    // The newest state while the link is up.
    std::optional<unsigned> memberStations;
    std::optional<bool> started;  // SCR.START
    std::optional<bool> gmm;      // SCR.GMM
    std::map<std::string, uint16_t> words;

    // One request that took `seconds` and ended with `lastError` (0: success).
    void countRequest(double seconds, int32_t lastError);
};

// The metrics of every board in the Prometheus text format (version 0.0.4).
std::string renderMetrics(std::span<const BoardFigures> boards);

// A label value as valid UTF-8 with the escapes the text format needs: a byte
// that is not part of a well-formed UTF-8 character becomes the four
// characters \xHH (so the rendered line shows \\xHH), then backslash, double
// quote and line feed are escaped.
std::string escapeLabel(std::string_view value);

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
};

HttpReply indexPage();
HttpReply errorReply(int status, std::string_view reason);

// The answer to one request by its method and path (the query string already
// taken off). `metrics` makes the body of /metrics. HEAD is answered as GET:
// the server sends the headers without the body.
template <typename Metrics>
HttpReply answerRequest(std::string_view method, std::string_view path, Metrics&& metrics) {
    if (method != "GET" && method != "HEAD") {
        return errorReply(405, "Method Not Allowed");
    }
    if (path == "/metrics") {
        HttpReply reply;
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = metrics();
        return reply;
    }
    if (path == "/") {
        return indexPage();
    }
    return errorReply(404, "Not Found");
}

}  // namespace pyl71cli

#endif
