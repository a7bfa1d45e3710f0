// The earlier revision of the device library gives up on each answer after a
// fixed 20 ms, which a loaded machine can exceed: the board's thread waits for a
// processor before it answers. A test on a simulated board may repeat one failed
// call, and only that call, when it is proven that the call's own answer came
// too late for it:
//   - the call's request is the last request that the library sent (the frame
//     trace's tx line) between the call's start and its failure and that the
//     board logged: same command code, same payload, read by the board after the
//     library sent it. A watch may name the board (a board's port is held by one
//     handle, so the board names the handle) and the request's command and first
//     payload bytes, which tells the call's request from another thread's;
//   - the board's own time stamp of its answer (not the library's receive time)
//     lies the window or more after the library sent the request;
//   - nothing after the failure counts: no request that the library sent after
//     it, no other answer, no gap between answers.
// A request that the board never answered (a dropped answer, a silent board), a
// request that reached no board or more than one, and a call without a trace
// (Windows, where the board's clock is another process's) are not proven late:
// the failure stands. So does every failure whose answer came in time: a fault
// in the library's receive path is seen on any machine.
//
// Every repeat is printed as a "[ RETRY    ]" line and appended to the retry log
// (PYL71_RETRY_LOG, from the environment or the build), which ./test.sh counts.
//
// The frame trace is turned on for the process by this header (a file of its
// own in the temporary folder) unless PYL71_TRACE is set already; it has to be
// on before a board is opened, so the header does it while the program starts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pyl71sim/SimBoard.h"

#ifndef PYL71_RETRY_LOG
#define PYL71_RETRY_LOG ""
#endif

namespace pyl71test {

// The earlier revision's fixed answer window (board_fixture.h checks it against
// the library's own value).
inline constexpr std::chrono::milliseconds kAnswerWindow{20};
inline constexpr int kLateAttempts = 5;

using Clock = std::chrono::steady_clock;

// One line of the frame trace.
struct TraceLine {
    Clock::time_point when;
    bool received = false;
    unsigned code = 0;
    std::string payload;  // as traced: hex digits, "-" for none
};

// What a watch knows of its call's request before the call: the board it goes
// to, and its command code and first payload bytes (each optional).
struct CallRequest {
    const pyl71sim::SimBoard* board = nullptr;
    std::optional<unsigned> code;
    std::vector<uint8_t> payloadStart;
};

// The facts of one failed call, and the judgement on them.
struct CallFacts {
    Clock::time_point start, failedAt;
    std::vector<TraceLine> trace;                        // from a little before the call's start on
    std::vector<std::vector<pyl71sim::Request>> boards;  // each board's log, from the same time
};
struct Judgement {
    bool late = false;
    std::string why;
    // The board's log entry of the call's request, once found (its answer may still be owed).
    std::optional<size_t> board, entry;
};

namespace late_detail {

#ifndef _WIN32
// The trace file this header chose for the process (removed when it ends).
struct OwnTrace {
    std::string path;
    OwnTrace() {
        const char* set = std::getenv("PYL71_TRACE");
        if (set != nullptr && *set != '\0') return;
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pyl71-test-" +
               std::to_string(::getpid()) + ".trace";
        ::unlink(path.c_str());
        ::setenv("PYL71_TRACE", path.c_str(), 0);
    }
    ~OwnTrace() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};
inline OwnTrace ownTrace;
#endif

// The process's trace file, or "" when the trace is off or goes to standard error.
inline std::string TracePath() {
#ifdef _WIN32
    return {};
#else
    const char* set = std::getenv("PYL71_TRACE");
    if (set == nullptr || *set == '\0' || std::string(set) == "-") return {};
    return set;
#endif
}

// Trace lines at or after `since`.
inline std::vector<TraceLine> ReadTrace(Clock::time_point since) {
    std::vector<TraceLine> out;
    const std::string path = TracePath();
    if (path.empty()) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        long long seconds = 0;
        long micros = 0;
        char dir[3] = {};
        unsigned code = 0;
        unsigned length = 0;
        char payload[8192] = {};
        const int fields = std::sscanf(line.c_str(), "(%lld.%ld) %2s %x %u %8191s", &seconds,
                                       &micros, dir, &code, &length, payload);
        if (fields < 4) continue;
        const Clock::time_point when{std::chrono::seconds(seconds) +
                                     std::chrono::microseconds(micros)};
        if (when < since) continue;
        out.push_back({when, std::string(dir) == "rx", code, fields == 6 ? payload : "-"});
    }
    return out;
}

inline std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string Hex(unsigned code) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", code);
    return text;
}

inline std::string Ms(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms",
                  std::chrono::duration<double, std::milli>(d).count());
    return text;
}

inline constexpr unsigned kSnapshotCode = 0xA0;

}  // namespace late_detail

// The judge itself, on the facts alone (see the top of this file). `known`
// narrows the call's request; its board, when named, is facts.boards[*board].
inline Judgement Judge(const CallFacts& facts, const CallRequest& known,
                       std::optional<size_t> board = std::nullopt,
                       std::chrono::milliseconds window = kAnswerWindow) {
    using namespace late_detail;
    Judgement j;
    const std::string start = known.payloadStart.empty() ? "" : HexBytes(known.payloadStart);
    bool sentAny = false;
    // The call's request: the last one sent before the failure that a board logged.
    for (auto t = facts.trace.rbegin(); t != facts.trace.rend(); ++t) {
        // The trace cuts its times to the microsecond: a request sent within the
        // call's first microsecond may be traced a little before the call's start.
        if (t->received || t->code == kSnapshotCode ||
            t->when + std::chrono::microseconds(1) <= facts.start || t->when > facts.failedAt)
            continue;
        if (known.code && t->code != *known.code) continue;
        if (!start.empty() && t->payload.compare(0, start.size(), start) != 0) continue;
        sentAny = true;
        // The line to a board carries requests in the order sent: the board's n-th
        // request of this content from the trace's start on is the n-th one sent
        // (read by the board after it was sent; on a loaded machine after the
        // failure, too). Identical requests of another thread or an earlier call that
        // the board had not read yet when this one went out come first.
        const auto same = [&](const pyl71sim::Request& r) {
            return r.command == t->code && HexBytes(r.payload) == t->payload;
        };
        // An identical request sent before the board's first one in the log may have
        // gone to a board of an earlier test step: it is taken as this board's only
        // when the board's first request is identical and nothing else was sent
        // between the two.
        const pyl71sim::Request* first = nullptr;
        for (size_t b = 0; b < facts.boards.size(); ++b)
            if ((!board || b == *board) && !facts.boards[b].empty() &&
                (first == nullptr || facts.boards[b].front().received < first->received))
                first = &facts.boards[b].front();
        const auto identical = [&](const TraceLine& u) {
            return !u.received && u.code == t->code && u.payload == t->payload;
        };
        const auto boardsOwn = [&](const TraceLine& u) {
            if (first == nullptr) return false;
            if (u.when >= first->received) return true;
            if (!same(*first)) return false;
            for (const TraceLine& v : facts.trace)
                if (!v.received && v.code != kSnapshotCode && v.when > u.when && v.when < t->when &&
                    !identical(v))
                    return false;
            return true;
        };
        size_t sentBefore = 0, readBefore = 0;
        for (const TraceLine& u : facts.trace)
            if (identical(u) && u.when < t->when && boardsOwn(u)) ++sentBefore;
        std::vector<std::pair<size_t, size_t>> after;  // (board, entry) read from t on
        std::vector<size_t> boardsWithIt;
        for (size_t b = 0; b < facts.boards.size(); ++b) {
            if (board && b != *board) continue;
            const auto& log = facts.boards[b];
            bool any = false;
            for (size_t e = 0; e < log.size(); ++e) {
                if (!same(log[e])) continue;
                any = true;
                if (log[e].received < t->when)
                    ++readBefore;
                else
                    after.emplace_back(b, e);
            }
            if (any) boardsWithIt.push_back(b);
        }
        if (boardsWithIt.size() > 1) {
            j.why = "the request (command " + Hex(t->code) +
                    ") reached more than one board: whose answer was missed is not proven";
            return j;
        }
        std::sort(after.begin(), after.end(), [&](const auto& x, const auto& y) {
            return facts.boards[x.first][x.second].received <
                   facts.boards[y.first][y.second].received;
        });
        const size_t ahead = sentBefore > readBefore ? sentBefore - readBefore : 0;
        if (after.size() <= ahead) continue;  // another board's, or not read yet
        const std::vector<std::pair<size_t, size_t>> found{after[ahead]};
        j.board = found[0].first;
        j.entry = found[0].second;
        const pyl71sim::Request& r = facts.boards[found[0].first][found[0].second];
        if (r.unanswered) {
            j.why = "the board sent no answer to the request (command " + Hex(t->code) + ")";
            return j;
        }
        if (r.answered == Clock::time_point{}) {
            j.why = "the board has not answered the request (command " + Hex(t->code) + ")";
            return j;
        }
        j.late = r.answered - t->when >= window;
        j.why = "the board answered the request (command " + Hex(t->code) + ") " +
                Ms(r.answered - t->when) + " after the library sent it" +
                (j.late ? "" : ": within the window");
        return j;
    }
    j.why = facts.trace.empty() ? "no frame trace: lateness cannot be proven"
            : sentAny           ? "no board logged the call's request"
                                : "the library sent no request of the call";
    return j;
}

// Prints one repeat and appends it to the retry log.
inline void NoteRetry(const std::string& what) {
    const std::string line = "[ RETRY    ] " + what + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
#ifndef _WIN32
    const char* env = std::getenv("PYL71_RETRY_LOG");
    const std::string path = env != nullptr && *env != '\0' ? env : PYL71_RETRY_LOG;
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());  // one write: whole lines from parallel tests
    ::close(fd);
#endif
}

// Taken right before a call; after the call failed, Late() tells whether that
// call's own answer came after its window (see above) and Why() says what was seen.
class LateWatch {
public:
    LateWatch() = default;
    explicit LateWatch(CallRequest known) : known_(std::move(known)) {}

    // Marks the moment the call failed; Late() may then be asked later (after a
    // loop of calls, say): only what came before this moment counts.
    LateWatch& Failed() {
        if (!failedAt_) failedAt_ = Clock::now();
        return *this;
    }
    bool Late() {
        using namespace std::chrono;
        CallFacts facts{start_, Failed().failedAt_.value(), {}, {}};
        const bool traced = !late_detail::TracePath().empty();
        // The trace is written out at least once a second, the board logs an answer
        // once it has written it: wait for those events (a generous bound, not a pause).
        Judgement j;
        for (const auto until = Clock::now() + seconds(5);;) {
            // From a little before the start: requests still on their way then.
            facts.trace = late_detail::ReadTrace(start_ - kLookBack);
            facts.boards = Boards();
            j = Judge(facts, known_, known_.board ? std::optional<size_t>(0) : std::nullopt);
            const bool owed = j.entry && !facts.boards[*j.board][*j.entry].unanswered &&
                              facts.boards[*j.board][*j.entry].answered == Clock::time_point{};
            const bool unsent = traced && !j.entry;  // the tx line may not be written out yet
            if ((!owed && !unsent) || Clock::now() >= until) break;
            std::this_thread::sleep_for(milliseconds(owed ? 2 : 20));
        }
        why_ = j.why;
        return j.late;
    }
    const std::string& Why() const { return why_; }

private:
    std::vector<std::vector<pyl71sim::Request>> Boards() const {
        if (!known_.board) return pyl71sim::SimBoard::liveRequests(start_ - kLookBack);
        std::vector<pyl71sim::Request> log;
        for (const pyl71sim::Request& r : known_.board->requests())
            if (r.received >= start_ - kLookBack) log.push_back(r);
        return {log};
    }

    static constexpr std::chrono::seconds kLookBack{2};
    CallRequest known_;
    Clock::time_point start_ = Clock::now();
    std::optional<Clock::time_point> failedAt_;
    std::string why_;
};

// Runs action; runs it again (kLateAttempts in all) while failed(result) holds
// and that attempt's own answer was proven late. Each repeat is printed under `what`.
template <class Action, class Failed>
auto RepeatWhileLate(const std::string& what, Action&& action, Failed&& failed,
                     const CallRequest& known = {}) {
    for (int attempt = 1;; ++attempt) {
        LateWatch watch(known);
        auto result = action();
        if (attempt == kLateAttempts || !failed(result)) return result;
        if (!watch.Late()) {
            // The failure stands: say what the judge saw.
            std::printf("[ NOT LATE ] %s: %s\n", what.c_str(), watch.Why().c_str());
            return result;
        }
        NoteRetry(what + " (attempt " + std::to_string(attempt) + "): " + watch.Why());
    }
}

}  // namespace pyl71test
