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

// What the exporter has seen of one board since it started.
struct BoardFigures {
    // Labels.
    std::string board;  // the library's index
    std::string port;
    std::string serial;

    bool up = false;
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

// A label value with the escapes the text format needs.
std::string escapeLabel(std::string_view value);

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    bool headOnly = false;  // HEAD: the headers of the GET answer, no body
};

// Requests larger than this are refused (431) without reading further.
inline constexpr size_t maxRequestBytes = 8192;

// The end of the request head ("\r\n\r\n" or "\n\n") in `received`, or nullopt.
std::optional<size_t> requestHeadEnd(std::string_view received);

// The request line's method and path, or nullopt when it is no HTTP/1.x request.
struct RequestLine {
    std::string method;
    std::string path;
};
std::optional<RequestLine> parseRequestLine(std::string_view head);

HttpReply indexPage();
HttpReply errorReply(int status, std::string_view reason);

// The whole answer on the wire: status line, headers (Connection: close), body.
std::string serializeReply(const HttpReply& reply);

// The answer to one request head. `metrics` makes the body of /metrics.
template <typename Metrics>
HttpReply answerRequest(std::string_view head, Metrics&& metrics) {
    const auto line = parseRequestLine(head);
    if (!line) {
        return errorReply(400, "Bad Request");
    }
    const bool headOnly = line->method == "HEAD";
    if (line->method != "GET" && !headOnly) {
        return errorReply(405, "Method Not Allowed");
    }
    // The query string does not choose anything here.
    const std::string path = line->path.substr(0, line->path.find('?'));
    HttpReply reply;
    if (path == "/metrics") {
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = metrics();
    } else if (path == "/") {
        reply = indexPage();
    } else {
        reply = errorReply(404, "Not Found");
    }
    reply.headOnly = headOnly;
    return reply;
}

}  // namespace pyl71cli

#endif
