/*
 * Tests the exporter's parts that need no board: parseExporterArgs' defaults, the options it
 * accepts and the errors it names, and LookupRegister by name. It also covers how
 * BoardFigures::countRequest tallies each result code, the text renderMetrics builds,
 * answerRequest's routing and escapeLabel's UTF-8 handling. renderMetrics reads BoardFigures
 * filled in by hand as a poll would fill them, and the checks find series in its output with
 * lineOf.
 */
#include "ExporterCore.h"

#include <pyl71usbqrs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

ExporterParse parse(std::vector<std::string> args) { return parseExporterArgs(args); }

// The line of `text` that starts with `prefix`, or "".
std::string lineOf(const std::string& text, const std::string& prefix) {
    // Scans one line at a time. When no newline is left, find gives npos, substr takes the rest of
    // the text, and at jumps to the end to stop the loop. The first matching line wins.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(prefix)) {
            return line;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return "";
}

}  // namespace

TEST(ExporterOptions, DefaultsAndChoices) {
    const auto defaults = parse({});
    ASSERT_TRUE(defaults.options) << defaults.error;
    EXPECT_EQ(defaults.options->listenHost, "127.0.0.1");
    EXPECT_EQ(defaults.options->listenPort, 9771);
    ASSERT_EQ(defaults.options->targets.size(), 1u);
    EXPECT_EQ(defaults.options->targets[0].board, 0);
    EXPECT_EQ(defaults.options->intervalMs, 1000u);

    // "[::1]:0" loses its brackets and port 0 is accepted. Each --board, -b or --port adds one
    // target in order. --reg matches regardless of case and stores the upper-case name with that
    // register's address.
    const auto many =
        parse({"--listen=[::1]:0", "--board", "2", "--port", "/dev/pts/7", "-b", "0", "--interval",
               "250", "--word", "flags=0x20", "--reg", "scr", "--timeout", "300"});
    ASSERT_TRUE(many.options) << many.error;
    const auto& o = *many.options;
    EXPECT_EQ(o.listenHost, "::1");
    EXPECT_EQ(o.listenPort, 0);
    ASSERT_EQ(o.targets.size(), 3u);
    EXPECT_EQ(o.targets[0].board, 2);
    EXPECT_EQ(o.targets[1].port, "/dev/pts/7");
    EXPECT_EQ(o.targets[2].board, 0);
    EXPECT_EQ(o.intervalMs, 250u);
    EXPECT_EQ(o.timeoutMs, 300);
    ASSERT_EQ(o.words.size(), 2u);
    EXPECT_EQ(o.words[0].name, "flags");
    EXPECT_EQ(o.words[0].address, 0x20);
    EXPECT_EQ(o.words[1].name, "SCR");
    EXPECT_EQ(o.words[1].address, PYL71_SCR);

    // A board on another machine is named by its URL.
    const auto remote =
        parse({"--port", "rfc2217://127.0.0.1:4702", "--port", "socket://[::1]:3001"});
    ASSERT_TRUE(remote.options) << remote.error;
    ASSERT_EQ(remote.options->targets.size(), 2u);
    EXPECT_EQ(remote.options->targets[0].port, "rfc2217://127.0.0.1:4702");
    EXPECT_EQ(remote.options->targets[1].port, "socket://[::1]:3001");
}

TEST(ExporterOptions, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each row needs only a fragment of the error. "far=0x1000" is refused because 0x1000 lies
    // past 0x0F02, the same limit as an odd address.
    const Case cases[] = {
        {{"--listen", "9771"}, "HOST:PORT"},
        {{"--listen", "localhost:70000"}, "from 0 to 65535"},
        {{"--listen"}, "needs a value"},
        {{"--board", "-1"}, "board index"},
        {{"--port", "host:2000"}, "path of a tty"},
        {{"--interval", "5"}, "from 10 to"},
        {{"--timeout", "0"}, "--timeout"},
        {{"--word", "0x20"}, "NAME=ADDR"},
        {{"--word", "1st=0x20"}, "NAME=ADDR"},
        {{"--word", "a-b=0x20"}, "NAME=ADDR"},
        {{"--word", "odd=0x21"}, "must be even"},
        {{"--word", "far=0x1000"}, "must be even, from 0x0000 to 0x0F02"},
        {{"--word", "x=0x20", "--word", "x=0x22"}, "given twice"},
        {{"--reg", "NOPE"}, "no register is named \"NOPE\""},
        {{"--verbose"}, "unknown option --verbose"},
        {{"now"}, "takes no operand"},
        {{"--help=yes"}, "takes no value"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        EXPECT_FALSE(outcome.options) << c.args[0];
        EXPECT_NE(outcome.error.find(c.message), std::string::npos)
            << c.args[0] << ": " << outcome.error;
    }
}

// Names match regardless of case but must match whole, so "SCRX" fails; the empty name fails too.
TEST(ExporterOptions, RegistersByName) {
    EXPECT_EQ(LookupRegister("SCR"), PYL71_SCR);
    EXPECT_EQ(LookupRegister("bcr"), PYL71_BCR);
    EXPECT_EQ(LookupRegister("Mr1cr"), PYL71_MR1CR);
    EXPECT_EQ(LookupRegister("IDR"), PYL71_IDR);
    EXPECT_FALSE(LookupRegister(""));
    EXPECT_FALSE(LookupRegister("SCRX"));
}

// Each call counts one request and one latency sample. Each non-OK code adds one error under that
// code. Both timeout codes count as timeouts, but only the recovered one counts as a recovery.
TEST(BoardFigures, RequestResultsCountAsTheirCodesSay) {
    struct Case {
        int32_t lastError;
        uint64_t errors, timeouts, recoveries;
    };
    const Case cases[] = {
        {PYL_ERR_OK, 0, 0, 0},
        {PYL_ERR_RESPONSE, 1, 0, 0},
        {PYL_ERR_TIMEOUT_RECOVERED, 1, 1, 1},
        {PYL_ERR_TIMEOUT_FAILED, 1, 1, 0},
        {PYL_ERR_LINK_FAILED, 1, 0, 0},
    };
    for (const auto& c : cases) {
        BoardFigures f;
        f.countRequest(0.002, c.lastError);
        EXPECT_EQ(f.requests, 1u) << c.lastError;
        EXPECT_EQ(f.errors[c.lastError], c.errors) << c.lastError;
        EXPECT_EQ(f.timeouts, c.timeouts) << c.lastError;
        EXPECT_EQ(f.recoveries, c.recoveries) << c.lastError;
        EXPECT_EQ(f.latencyCount, 1u);
    }
}

TEST(RenderMetrics, HistogramIsCumulativeAndLabelsAreEscaped) {
    BoardFigures f;
    f.board = "0";
    f.port = "/dev/tty\"odd\\name\n";
    f.up = true;
    f.countRequest(0.0004, PYL_ERR_OK);              // first bucket
    f.countRequest(0.003, PYL_ERR_OK);               // le 0.005
    f.countRequest(9.0, PYL_ERR_TIMEOUT_RECOVERED);  // past the last bound
    f.memberStations = 5;
    f.started = true;
    f.gmm = false;
    f.words["SCR"] = 0x0100;
    const std::vector<BoardFigures> boards{f};
    const std::string text = renderMetrics(boards);
    const std::string labels = R"({board="0",port="/dev/tty\"odd\\name\n",serial="")";
    // Returns what follows the series and a space, or "(missing)", so that a series that is absent
    // fails the check instead of matching an empty string.
    const auto value = [&](const std::string& series) {
        const std::string line = lineOf(text, series + " ");
        return line.empty() ? std::string("(missing)") : line.substr(series.size() + 1);
    };
    EXPECT_EQ(value("pyl71_up" + labels + "}"), "1");
    EXPECT_EQ(value("pyl71_requests_total" + labels + "}"), "3");
    EXPECT_EQ(value("pyl71_request_errors_total" + labels + ",code=\"9\"}"), "1");
    EXPECT_EQ(value("pyl71_request_duration_seconds_bucket" + labels + ",le=\"0.0005\"}"), "1");
    EXPECT_EQ(value("pyl71_request_duration_seconds_bucket" + labels + ",le=\"0.0025\"}"), "1");
    EXPECT_EQ(value("pyl71_request_duration_seconds_bucket" + labels + ",le=\"0.005\"}"), "2");
    EXPECT_EQ(value("pyl71_request_duration_seconds_bucket" + labels + ",le=\"2.5\"}"), "2");
    EXPECT_EQ(value("pyl71_request_duration_seconds_bucket" + labels + ",le=\"+Inf\"}"), "3");
    EXPECT_EQ(value("pyl71_request_duration_seconds_count" + labels + "}"), "3");
    EXPECT_EQ(value("pyl71_member_stations" + labels + "}"), "5");
    EXPECT_EQ(value("pyl71_station_started" + labels + "}"), "1");
    EXPECT_EQ(value("pyl71_station_gmm" + labels + "}"), "0");
    EXPECT_EQ(value("pyl71_word" + labels + ",name=\"SCR\"}"), "256");
    EXPECT_NE(text.find("# TYPE pyl71_request_duration_seconds histogram\n"), std::string::npos);
}

// A board that is down still reports up 0 and its link losses. The station and word series are
// left out, so figures from an earlier poll are not shown as current.
TEST(RenderMetrics, ABoardThatIsDownShowsNoStaleState) {
    BoardFigures f;
    f.board = "1";
    f.up = false;
    f.linkLosses = 1;
    const std::vector<BoardFigures> boards{f};
    const std::string text = renderMetrics(boards);
    EXPECT_NE(text.find("pyl71_up{board=\"1\",port=\"\",serial=\"\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("pyl71_link_losses_total{board=\"1\",port=\"\",serial=\"\"} 1\n"),
              std::string::npos);
    EXPECT_EQ(lineOf(text, "pyl71_member_stations{"), "");
    EXPECT_EQ(lineOf(text, "pyl71_station_started{"), "");
    EXPECT_EQ(lineOf(text, "pyl71_word{"), "");
}

// Only the exact paths "/metrics" and "/" are served; a trailing slash or any other path gives
// 404. GET and HEAD are taken, and other methods give 405.
TEST(HttpAnswers, OnlyTheMetricsAndTheIndexAreServed) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* bodyStart;
    };
    const Case cases[] = {
        {"GET", "/metrics", 200, "metrics here"},
        {"HEAD", "/metrics", 200, "metrics here"},
        {"GET", "/", 200, "<!DOCTYPE html>"},
        {"GET", "/metrics/", 404, "404"},
        {"GET", "/../etc/passwd", 404, "404"},
        {"POST", "/metrics", 405, "405"},
        {"DELETE", "/", 405, "405"},
    };
    for (const auto& c : cases) {
        const auto reply =
            answerRequest(c.method, c.path, [] { return std::string("metrics here"); });
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(reply.body.starts_with(c.bodyStart)) << c.path << reply.body;
    }
}

// Valid UTF-8 passes through, and so do tab and NUL. Each byte of an invalid sequence is written
// as \xNN, and that backslash is then escaped like any other, which gives \\xNN. A truncated
// character, an overlong form, a surrogate, a code point past U+10FFFF and a lone continuation
// byte are all refused this way.
TEST(RenderMetrics, LabelValuesAreValidUtf8WhateverThePortIsCalled) {
    struct Case {
        std::string raw;
        std::string rendered;
    };
    const Case cases[] = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"quote\" back\\slash\nline", R"(quote\" back\\slash\nline)"},
        {"/dev/\xFF\xFE", R"(/dev/\\xFF\\xFE)"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"cut \xE2\x82", R"(cut \\xE2\\x82)"},            // a character cut short
        {"overlong \xC0\xAF", R"(overlong \\xC0\\xAF)"},  // '/' in two bytes
        {"surrogate \xED\xA0\x80", R"(surrogate \\xED\\xA0\\x80)"},
        {"past \xF4\x90\x80\x80", R"(past \\xF4\\x90\\x80\\x80)"},
        {"lone \x80 tab\t", "lone \\\\x80 tab\t"},
        {std::string("nul\0end", 7), std::string("nul\0end", 7)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLabel(c.raw), c.rendered) << c.rendered;
    }
}

// For each board, one series per state name is printed, and only the board's own state is 1. The
// first holder line found must be board 1's with 4242, so board 0 prints none, and board 2's
// holder does not come before it.
TEST(RenderMetrics, EachBoardIsInExactlyOneStateAndABusyOneNamesItsHolder) {
    std::vector<BoardFigures> boards(3);
    boards[0].board = "0";
    boards[0].state = LinkState::up;
    boards[1].board = "1";
    boards[1].state = LinkState::busy;
    boards[1].holder = 4242;
    boards[2].board = "2";
    boards[2].state = LinkState::notAnswering;
    boards[2].holder = 7;  // only a busy board has a holder
    const std::string text = renderMetrics(boards);
    // "absent" and "unreachable" belong to no board here but must still appear, with 0.
    const char* names[] = {"up", "busy", "absent", "unreachable", "not_answering"};
    const LinkState states[] = {LinkState::up, LinkState::busy, LinkState::notAnswering};
    for (size_t b = 0; b < boards.size(); ++b) {
        for (const char* name : names) {
            const std::string series = "pyl71_board_state{board=\"" + std::to_string(b) +
                                       "\",port=\"\",serial=\"\",state=\"" + name + "\"} ";
            const std::string line = lineOf(text, series);
            ASSERT_FALSE(line.empty()) << series;
            // stateName gives the label text for a state, and it is compared with each name in
            // turn.
            EXPECT_EQ(line.substr(series.size()), stateName(states[b]) == name ? "1" : "0")
                << series;
        }
    }
    EXPECT_EQ(lineOf(text, "pyl71_board_holder_pid{"),
              "pyl71_board_holder_pid{board=\"1\",port=\"\",serial=\"\"} 4242");
}
