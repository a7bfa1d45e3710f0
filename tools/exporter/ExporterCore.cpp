#include "ExporterCore.h"

#include "Boards.h"
#include "CommandLine.h"
#include "Registers.h"

#include <pyl71usbqrs.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace pyl71cli {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A gauge name part: letters, digits and '_', not starting with a digit.
bool validWordName(std::string_view name) {
    if (name.empty() || name.size() > 64 || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

std::optional<std::pair<std::string, uint16_t>> listenAddress(std::string_view text,
                                                              std::string& error) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "--listen takes HOST:PORT, e.g. 127.0.0.1:9771, not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    std::string host(text.substr(0, colon));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto port = parseNumber(text.substr(colon + 1), 65535);
    if (!port) {
        error = "--listen: the port must be a number from 0 to 65535, not \"" +
                std::string(text.substr(colon + 1)) + "\"";
        return std::nullopt;
    }
    return std::make_pair(host, static_cast<uint16_t>(*port));
}

std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

}  // namespace

std::optional<uint16_t> LookupRegister(std::string_view name) {
    if (const auto place = pyl71cli::registerPlace(name)) {
        return place->address;
    }
    // The board's identification word is not one of the chip's registers.
    if (sameName("IDR", name)) {
        return PYL71_IDR;
    }
    return std::nullopt;
}

ExporterParse parseExporterArgs(std::span<const std::string> args) {
    ExporterParse parse;
    ExporterOptions options;
    std::string& error = parse.error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        }
        bool tookValue = false;
        const auto takeValue = [&]() -> std::optional<std::string> {
            tookValue = true;
            if (value) {
                return value;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            error = name + " needs a value";
            return std::nullopt;
        };
        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--listen") {
            const auto text = takeValue();
            const auto address = text ? listenAddress(*text, error) : std::nullopt;
            if (!address) {
                return parse;
            }
            options.listenHost = address->first;
            options.listenPort = address->second;
        } else if (name == "--board" || name == "-b") {
            const auto text = takeValue();
            const auto board =
                text ? parseNumber(*text, std::numeric_limits<int32_t>::max()) : std::nullopt;
            if (!board) {
                if (text) {
                    error = name + " must be a board index from 0, not \"" + *text + "\"";
                }
                return parse;
            }
            options.targets.push_back({static_cast<int32_t>(*board), std::nullopt});
        } else if (name == "--port") {
            const auto port = takeValue();
            if (!port) {
                return parse;
            }
            if (port->empty() || (port->find(':') != std::string::npos && !isNetworkPort(*port))) {
                error =
                    "--port takes the path of a tty, or socket://HOST:PORT or "
                    "rfc2217://HOST:PORT";
                return parse;
            }
            options.targets.push_back({std::nullopt, *port});
        } else if (name == "--interval") {
            const auto text = takeValue();
            const auto ms = text ? parseNumber(*text, 3600000) : std::nullopt;
            if (!ms || *ms < 10) {
                if (text) {
                    error =
                        "--interval must be a number of milliseconds from 10 to 3600000, not \"" +
                        *text + "\"";
                }
                return parse;
            }
            options.intervalMs = *ms;
        } else if (name == "--timeout") {
            const auto text = takeValue();
            const auto ms = text ? parseNumber(*text, maxTimeoutMs) : std::nullopt;
            if (!ms || *ms < 1) {
                if (text) {
                    error = "--timeout must be a number of milliseconds from 1 to " +
                            std::to_string(maxTimeoutMs) + ", not \"" + *text + "\"";
                }
                return parse;
            }
            options.timeoutMs = static_cast<int32_t>(*ms);
        } else if (name == "--word") {
            const auto text = takeValue();
            if (!text) {
                return parse;
            }
            const auto equals = text->find('=');
            const std::string wordName = text->substr(0, equals);
            if (equals == std::string::npos || !validWordName(wordName)) {
                error =
                    "--word takes NAME=ADDR, NAME of letters, digits and _, not \"" + *text + "\"";
                return parse;
            }
            const auto address = parseNumber(std::string_view(*text).substr(equals + 1), 0xFFFF);
            if (!address || *address > highestWordAddress || (*address & 1) != 0) {
                error = "--word " + wordName + ": the address must be even, from 0x0000 to " +
                        hex4(highestWordAddress) + ", not \"" + text->substr(equals + 1) + "\"";
                return parse;
            }
            options.words.push_back({wordName, static_cast<uint16_t>(*address)});
        } else if (name == "--reg") {
            const auto text = takeValue();
            if (!text) {
                return parse;
            }
            const auto address = LookupRegister(*text);
            if (!address) {
                error = "--reg: no register is named \"" + *text + "\"";
                return parse;
            }
            std::string upper = *text;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            options.words.push_back({upper, *address});
        } else {
            error = arg.starts_with("-") ? "exporter: unknown option " + arg
                                         : "exporter takes no operand \"" + arg + "\"";
            return parse;
        }
        if (value && !tookValue) {
            error = name + " takes no value";
            return parse;
        }
    }
    for (size_t i = 0; i < options.words.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (options.words[i].name == options.words[j].name) {
                error = "the word name " + options.words[i].name + " is given twice";
                return parse;
            }
        }
    }
    if (options.targets.empty()) {
        options.targets.push_back({0, std::nullopt});
    }
    parse.options = std::move(options);
    return parse;
}

std::string exporterUsage() {
    return R"(Usage: pyl71 exporter [--listen HOST:PORT] [--board N | --port PATH]...
                      [--interval MS] [--timeout MS] [--word NAME=ADDR]... [--reg NAME]...

Holds the boards it is given (board 0 when none) and serves their figures for
Prometheus at http://HOST:PORT/metrics until SIGTERM or Ctrl-C.

  --listen HOST:PORT  where to listen (default 127.0.0.1:9771, loopback only)
  --board N, -b N     a board by its index; may be given several times
  --port PATH         a board on the tty PATH; may be given several times
  --interval MS       one poll round of each board every MS ms (default 1000)
  --timeout MS        the response time-out of the library (default 1000)
  --word NAME=ADDR    the word at ADDR as the gauge pyl71_word{name="NAME"}
  --reg NAME          a chip register by its name (SCR, BCR, MFR, ...) the same way

A board that goes away shows as pyl71_up 0 and is opened again when it returns.
)";
}

void BoardFigures::countRequest(double seconds, int32_t lastError) {
    ++requests;
    if (lastError != PYL_ERR_OK) {
        ++errors[lastError];
    }
    if (lastError == PYL_ERR_TIMEOUT_RECOVERED || lastError == PYL_ERR_TIMEOUT_FAILED) {
        ++timeouts;
    }
    if (lastError == PYL_ERR_TIMEOUT_RECOVERED) {
        ++recoveries;
    }
    ++latencyCount;
    latencySum += seconds;
    for (size_t i = 0; i < latencyBuckets.size(); ++i) {
        if (seconds <= latencyBuckets[i]) {
            ++latencyCounts[i];
            break;
        }
    }
}

std::string escapeLabel(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::string number(double value, const char* format = "%.9g") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string labels(const BoardFigures& b, std::string_view extra = {}) {
    std::string out = "{board=\"" + escapeLabel(b.board) + "\",port=\"" + escapeLabel(b.port) +
                      "\",serial=\"" + escapeLabel(b.serial) + "\"";
    if (!extra.empty()) {
        out += ',';
        out += extra;
    }
    return out + "}";
}

// One metric family: its HELP and TYPE lines, then a line per board that has a value.
template <typename Value>
void family(std::string& out, std::span<const BoardFigures> boards, const char* name,
            const char* type, const char* help, Value&& value) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
    for (const auto& b : boards) {
        value(out, b);
    }
}

}  // namespace

std::string renderMetrics(std::span<const BoardFigures> boards) {
    std::string out;
    const auto simple = [&](const char* name, const char* type, const char* help, auto get) {
        family(out, boards, name, type, help, [&](std::string& o, const BoardFigures& b) {
            if (const std::optional<double> v = get(b)) {
                o += name + labels(b) + " " + number(*v) + "\n";
            }
        });
    };
    using Opt = std::optional<double>;
    simple("pyl71_up", "gauge", "1 while the board answers, 0 while it is away or silent.",
           [](const BoardFigures& b) -> Opt { return b.up ? 1 : 0; });
    simple("pyl71_requests_total", "counter", "Requests the exporter sent to the board.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.requests); });
    family(out, boards, "pyl71_request_errors_total", "counter",
           "Failed requests by the library's last-error value.",
           [](std::string& o, const BoardFigures& b) {
               for (const auto& [code, count] : b.errors) {
                   o += "pyl71_request_errors_total" +
                        labels(b, "code=\"" + std::to_string(code) + "\"") + " " +
                        std::to_string(count) + "\n";
               }
           });
    simple("pyl71_timeouts_total", "counter", "Requests that got no response in time.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.timeouts); });
    simple("pyl71_recoveries_total", "counter",
           "Time-outs after which the library's recovery succeeded.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.recoveries); });
    simple("pyl71_link_losses_total", "counter",
           "Times the board went away or its link failed and it had to be opened again.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.linkLosses); });
    family(out, boards, "pyl71_request_duration_seconds", "histogram",
           "Time from a request to its result, failures included.",
           [](std::string& o, const BoardFigures& b) {
               uint64_t cumulative = 0;
               for (size_t i = 0; i < latencyBuckets.size(); ++i) {
                   cumulative += b.latencyCounts[i];
                   o += "pyl71_request_duration_seconds_bucket" +
                        labels(b, "le=\"" + number(latencyBuckets[i], "%g") + "\"") + " " +
                        std::to_string(cumulative) + "\n";
               }
               o += "pyl71_request_duration_seconds_bucket" + labels(b, "le=\"+Inf\"") + " " +
                    std::to_string(b.latencyCount) + "\n";
               o += "pyl71_request_duration_seconds_sum" + labels(b) + " " + number(b.latencySum) +
                    "\n";
               o += "pyl71_request_duration_seconds_count" + labels(b) + " " +
                    std::to_string(b.latencyCount) + "\n";
           });
    simple("pyl71_snapshots_received_total", "counter",
           "Snapshots taken from the board's snapshot stream, one per poll round.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.snapshotsReceived); });
    simple("pyl71_snapshots_lost_total", "counter",
           "Poll rounds in which the running snapshot stream had no snapshot to give.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.snapshotsLost); });
    simple("pyl71_member_stations", "gauge", "Member flags set in MFR.",
           [](const BoardFigures& b) -> Opt {
               return b.memberStations ? Opt(*b.memberStations) : std::nullopt;
           });
    simple("pyl71_station_started", "gauge", "SCR.START: the station runs the network.",
           [](const BoardFigures& b) -> Opt {
               return b.started ? Opt(*b.started ? 1 : 0) : std::nullopt;
           });
    simple("pyl71_station_gmm", "gauge", "SCR.GMM: the chip runs as global memory monitor.",
           [](const BoardFigures& b) -> Opt { return b.gmm ? Opt(*b.gmm ? 1 : 0) : std::nullopt; });
    family(out, boards, "pyl71_word", "gauge", "Chosen chip words (--word, --reg).",
           [](std::string& o, const BoardFigures& b) {
               for (const auto& [name, word] : b.words) {
                   o += "pyl71_word" + labels(b, "name=\"" + escapeLabel(name) + "\"") + " " +
                        std::to_string(word) + "\n";
               }
           });
    return out;
}

std::optional<size_t> requestHeadEnd(std::string_view received) {
    const auto crlf = received.find("\r\n\r\n");
    const auto lf = received.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return std::nullopt;
    }
    return std::min(crlf == std::string_view::npos ? received.size() : crlf + 4,
                    lf == std::string_view::npos ? received.size() : lf + 2);
}

std::optional<RequestLine> parseRequestLine(std::string_view head) {
    const auto end = head.find_first_of("\r\n");
    const std::string_view line = head.substr(0, end);
    const auto first = line.find(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (method.empty() || target.empty() || target.front() != '/' ||
        !version.starts_with("HTTP/1.")) {
        return std::nullopt;
    }
    return RequestLine{std::string(method), std::string(target)};
}

HttpReply indexPage() {
    HttpReply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body =
        "<!DOCTYPE html>\n<html><head><title>pyl71 exporter</title></head>\n"
        "<body><h1>pyl71 exporter</h1>\n"
        "<p>The figures of the PYL-71USB-QRS boards this exporter holds: "
        "<a href=\"/metrics\">/metrics</a></p>\n</body></html>\n";
    return reply;
}

HttpReply errorReply(int status, std::string_view reason) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::to_string(status) + " " + std::string(reason) + "\n";
    return reply;
}

std::string serializeReply(const HttpReply& reply) {
    const char* reason = "OK";
    switch (reply.status) {
        case 200: reason = "OK"; break;
        case 400: reason = "Bad Request"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 408: reason = "Request Timeout"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        default: reason = "Error"; break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.status == 405) {
        out += "Allow: GET, HEAD\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!reply.headOnly) {
        out += reply.body;
    }
    return out;
}

}  // namespace pyl71cli
