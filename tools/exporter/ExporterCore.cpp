/*
 * Turns the exporter's command line into ExporterOptions, keeps per-board request figures, renders
 * them as Prometheus text and builds the fixed HTTP replies. parseExporterArgs checks each scanned
 * option against the exporter's command entry, turns board choices into targets and the rest into
 * fields, then rejects duplicate word names and falls back to board 0. BoardFigures::countRequest
 * updates counters and non-cumulative histogram buckets once per request, and renderMetrics later
 * sums those buckets into cumulative le lines. Every label value passes through escapeLabel, which
 * hex-escapes any byte that utf8Length does not accept as the start of a well-formed character.
 */
#include "ExporterCore.h"

#include "CommandTable.h"
#include "Hex.h"
#include "Registers.h"

#include <pyl71usbqrs.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace pyl71cli {

namespace {

// A gauge name part: letters, digits and '_', not starting with a digit.
bool validWordName(std::string_view name) {
    // The empty check must come first because name[0] is read next; "a1" passes, while "1a" and
    // any name over 64 bytes fail.
    if (name.empty() || name.size() > 64 || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    // The cast keeps bytes above 0x7F from reaching isalnum as negative values, which is undefined
    // behaviour.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

}  // namespace

// On the first problem this returns with options empty and error set. Options build up in a local
// and are moved into parse only at the end, so a failed parse never carries partial options.
ExporterParse parseExporterArgs(std::span<const std::string> args) {
    ExporterParse parse;
    ExporterOptions options;
    // Helpers below write their messages straight into parse.error through this alias.
    std::string& error = parse.error;
    ScannedArgs scanned;
    if (!scanOptions(args, scanned, error)) {
        return parse;
    }
    if (!scanned.operands.empty()) {
        error = "exporter takes no operand \"" + scanned.operands.front() + "\"";
        return parse;
    }
    // The option ids listed by the exporter's own command entry decide which options are accepted;
    // any other id gets the notApplicable message.
    const CommandSpec& entry = *findCommand({"exporter"});
    const auto takes = optionsOf(entry);
    for (const auto& given : scanned.options) {
        const std::string& name = given.spelled;
        const std::string text = given.value.value_or("");
        if (std::find(takes.begin(), takes.end(), given.id) == takes.end()) {
            error = notApplicable(name, "exporter");
            return parse;
        }
        BoardChoice choice;
        bool taken = false;
        // Board-choosing options are handled here before the switch. A false return means error is
        // already set; taken says whether this option chose boards at all.
        if (!takeBoardOption(given, choice, taken, error)) {
            return parse;
        }
        if (taken) {
            // Each board index and each port becomes its own target. A serial or USB path from
            // this one option shares a single target, because choice is fresh for every option.
            for (const int32_t board : choice.boards) {
                options.targets.push_back(ExporterTarget{board, {}, {}, {}});
            }
            for (const auto& port : choice.ports) {
                options.targets.push_back(ExporterTarget{{}, port, {}, {}});
            }
            if (choice.serial || choice.usbPath) {
                options.targets.push_back(ExporterTarget{{}, {}, choice.serial, choice.usbPath});
            }
            continue;
        }
        switch (given.id) {
            case Opt::help: options.help = true; break;
            case Opt::listen: {
                // The default 9771 is passed on to listenAddress; its result is a host and port
                // pair, and an empty result means error is set.
                const auto address = listenAddress(text, ExporterOptions{}.listenPort, error);
                if (!address) {
                    return parse;
                }
                options.listenHost = address->first;
                options.listenPort = address->second;
                break;
            }
            case Opt::interval: {
                // parseNumber caps the value at 3600000 and the lower bound of 10 is checked here,
                // so "5", "3600001" and "abc" all get the same message.
                const auto ms = parseNumber(text, 3600000);
                if (!ms || *ms < 10) {
                    error =
                        "--interval must be a number of milliseconds from 10 to 3600000, not \"" +
                        text + "\"";
                    return parse;
                }
                options.intervalMs = *ms;
                break;
            }
            case Opt::webConfig: options.webConfig = text; break;
            case Opt::timeout:
                // An empty optional from timeoutValue means it failed and has set error.
                options.timeoutMs = timeoutValue(given, error);
                if (!options.timeoutMs) {
                    return parse;
                }
                break;
            case Opt::word: {
                // Splits at the first '='. With no '=', substr(0, npos) yields the whole text, and
                // the npos test then rejects it; "temp=0x10" gives the name "temp" and the address
                // text "0x10".
                const auto equals = text.find('=');
                const std::string wordName = text.substr(0, equals);
                if (equals == std::string::npos || !validWordName(wordName)) {
                    error = "--word takes NAME=ADDR, NAME of letters, digits and _, not \"" + text +
                            "\"";
                    return parse;
                }
                // The 0xFFFF cap keeps the later uint16_t cast exact; highestWordAddress and
                // evenness are checked next, so 0x0011 is refused as odd.
                const auto address = parseNumber(std::string_view(text).substr(equals + 1), 0xFFFF);
                if (!address || *address > highestWordAddress || (*address & 1) != 0) {
                    error = "--word " + wordName + ": the address must be even, from 0x0000 to " +
                            hex0x(highestWordAddress) + ", not \"" + text.substr(equals + 1) + "\"";
                    return parse;
                }
                options.words.push_back({wordName, static_cast<uint16_t>(*address)});
                break;
            }
            case Opt::reg: {
                const auto address = LookupRegister(text);
                if (!address) {
                    error = "--reg: no register is named \"" + text + "\"";
                    return parse;
                }
                // The register name is upper-cased for the gauge, so "scr" and "SCR" produce the
                // same name and meet in the duplicate check below.
                std::string upper = text;
                std::transform(upper.begin(), upper.end(), upper.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                options.words.push_back({upper, *address});
                break;
            }
            default: break;
        }
    }
    // Pairwise check over names from both --word and --reg, reporting the first later repeat;
    // --reg scr with --word SCR=0x10 fails as SCR given twice.
    for (size_t i = 0; i < options.words.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (options.words[i].name == options.words[j].name) {
                error = "the word name " + options.words[i].name + " is given twice";
                return parse;
            }
        }
    }
    // Board 0 is held only when no board option was given at all.
    if (options.targets.empty()) {
        options.targets.push_back(ExporterTarget{0, {}, {}, {}});
    }
    parse.options = std::move(options);
    return parse;
}

// The listen and interval defaults quoted here match the initial values in ExporterOptions, so a
// change to one needs the other changed too.
std::string exporterUsage() {
    return R"(Usage: pyl71 exporter [--listen HOST:PORT] [--board N | --port PATH]...
                      [--serial SERIAL | --usb-path PATH]...
                      [--interval MS] [--timeout MS] [--word NAME=ADDR]... [--reg NAME]...
                      [--web-config FILE]

Holds the boards it is given (board 0 when none) and serves their figures for
Prometheus at http://HOST:PORT/metrics until SIGTERM or Ctrl-C.

  --listen HOST:PORT  where to listen (default 127.0.0.1:9771, loopback only)
  --board N, -b N     a board by its index; may be given several times, or as
                      --board 0,1
  --port PATH         a board on the tty PATH, or at socket://HOST:PORT or
                      rfc2217://HOST:PORT; may be given several times
  --serial SERIAL     the board with this USB serial number (pyl71 list shows it)
  --usb-path PATH     the board at this USB path, e.g. 1-3 (pyl71 list shows it)
  --interval MS       one poll round of each board every MS ms (default 1000)
  --timeout MS        the response time-out of the library (default 1000)
  --word NAME=ADDR    the word at ADDR as the gauge pyl71_word{name="NAME"}
  --reg NAME          a chip register by its name (SCR, BCR, MFR, ...) the same way
  --web-config FILE   HTTPS and basic auth as Prometheus exporters take them:
                      tls_server_config (cert_file, key_file, client_auth_type,
                      client_ca_file, min_version, max_version) and
                      basic_auth_users (user: bcrypt hash)
  --help, -h          this text

A board that goes away shows as pyl71_up 0 and is opened again when it returns;
pyl71_board_state{state="up|busy|absent|unreachable|not_answering"} tells why,
and pyl71_board_holder_pid names the program that holds a busy board.
--timeout, --board, --port, --serial and --usb-path take what the other
commands of pyl71 take, and refuse what they refuse; -- ends the options.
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

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t utf8Length(std::string_view text) {
    // byte(0) is read unchecked, so text must not be empty; escapeLabel calls this only while its
    // input is non-empty.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    // Lead bytes 0x80 to 0xC1 (continuations and overlong two-byte forms) and 0xF5 and above fall
    // through to return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes before any byte past the first is read, so a sequence cut off at the end
    // fails: "\xE2\x82" needs 3 bytes, has 2, and returns 0.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    // Bytes after the second must all be continuation bytes, 0x80 to 0xBF.
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// "a\xFFb" becomes a, two backslashes, x, F, F, b, which the text format reads back as a\xFFb.
std::string escapeLabel(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    while (!value.empty()) {
        const size_t length = utf8Length(value);
        // A rejected byte is escaped and consumed on its own, so scanning picks up again at the
        // very next byte.
        if (length == 0) {
            static constexpr char digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(value.front());
            out += "\\\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
            value.remove_prefix(1);
            continue;
        }
        // Only one-byte characters can be a backslash, quote or newline, since multibyte lead
        // bytes are at least 0xC2; the first byte alone decides.
        const char c = value.front();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.append(value.substr(0, length));
        }
        value.remove_prefix(length);
    }
    return out;
}

std::string_view stateName(LinkState state) {
    switch (state) {
        case LinkState::up: return "up";
        case LinkState::busy: return "busy";
        case LinkState::absent: return "absent";
        case LinkState::unreachable: return "unreachable";
        case LinkState::notAnswering: return "not_answering";
    }
    // Reached only by a value outside the five enumerators.
    return "absent";
}

namespace {

// %.9g keeps up to nine significant digits, so 0.0025 prints as "0.0025"; 32 bytes hold any such
// result.
std::string number(double value, const char* format = "%.9g") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The three identity labels always come first; extra is appended as given, so callers must escape
// it themselves, giving e.g. {board="0",port="",serial="",state="up"}.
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
    // The HELP and TYPE lines are written even when no board contributes a value line.
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
    for (const auto& b : boards) {
        value(out, b);
    }
}

}  // namespace

std::string renderMetrics(std::span<const BoardFigures> boards) {
    std::string out;
    // A board whose getter returns nullopt gets no line in that family, so unknown values are left
    // out rather than reported as 0.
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
    // Every board gets one line per state, with 1 on exactly the state it is in and 0 on the other
    // four.
    family(out, boards, "pyl71_board_state", "gauge",
           "1 for the state the board is in (up, busy, absent, unreachable, not_answering), 0 "
           "for the others.",
           [](std::string& o, const BoardFigures& b) {
               for (const LinkState state : linkStates) {
                   o += "pyl71_board_state" +
                        labels(b, "state=\"" + std::string(stateName(state)) + "\"") +
                        (state == b.state ? " 1\n" : " 0\n");
               }
           });
    simple("pyl71_board_holder_pid", "gauge",
           "The process id of the program that holds a busy board, when the system tells.",
           [](const BoardFigures& b) -> Opt {
               // The holder is shown only for a busy board with a positive process id.
               return b.state == LinkState::busy && b.holder > 0 ? Opt(b.holder) : std::nullopt;
           });
    simple("pyl71_requests_total", "counter", "Requests the exporter sent to the board.",
           [](const BoardFigures& b) -> Opt { return static_cast<double>(b.requests); });
    family(out, boards, "pyl71_request_errors_total", "counter",
           "Failed requests by the library's last-error value.",
           [](std::string& o, const BoardFigures& b) {
               // Only codes seen so far appear, in ascending order because errors is a std::map.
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
               // Turns per-bucket counts into the cumulative counts Prometheus expects: counts 2,
               // 0, 3 print as 2, 2, 5. The le value uses %g, so 1.0 prints as "1".
               uint64_t cumulative = 0;
               for (size_t i = 0; i < latencyBuckets.size(); ++i) {
                   cumulative += b.latencyCounts[i];
                   o += "pyl71_request_duration_seconds_bucket" +
                        labels(b, "le=\"" + number(latencyBuckets[i], "%g") + "\"") + " " +
                        std::to_string(cumulative) + "\n";
               }
               // +Inf uses latencyCount, which also includes the requests slower than 2.5 s that
               // no bucket counted.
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
    // These optional fields stay empty until the link has been up, so their lines are missing
    // until then.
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
               // One line per watched word, ordered by name as the map keeps them; each name is
               // escaped inside its label.
               for (const auto& [name, word] : b.words) {
                   o += "pyl71_word" + labels(b, "name=\"" + escapeLabel(name) + "\"") + " " +
                        std::to_string(word) + "\n";
               }
           });
    return out;
}

// A fixed page for "/" that links to /metrics.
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

// The body repeats the status and reason, e.g. "404 Not Found\n".
HttpReply errorReply(int status, std::string_view reason) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::to_string(status) + " " + std::string(reason) + "\n";
    return reply;
}

}  // namespace pyl71cli
