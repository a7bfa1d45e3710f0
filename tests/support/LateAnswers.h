// The earlier revision of the device library gives up on each answer after a
// fixed 20 ms, which a loaded machine can exceed: the board's thread or the
// library's receive thread waits for a processor. A test on a simulated board
// may repeat one failed call, and only that call, when that call's own answer
// came too late for it:
//   - the window starts when the library sent the call's last request (the
//     frame trace's tx time stamp; the call's start where no trace is kept);
//   - the answer is late when the board wrote it after the window (the board's
//     log), or when the library took it in after the window (the frame trace's
//     rx time stamp);
//   - the earlier revision pairs any answer with the request that waits, so a
//     call also fails when an earlier call's late answer reaches it first (an
//     answer of another command, taken in while this call waited).
// Nothing else counts: not the test's own think time, not a wait for a
// processor at some other moment, and nothing after the failure. A fault that
// fails a request whose answer came in time is seen on any machine.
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

inline constexpr std::chrono::milliseconds kAnswerWindow{20};
inline constexpr int kLateAttempts = 5;

using Clock = std::chrono::steady_clock;

// One line of the frame trace.
struct TraceLine {
    Clock::time_point when;
    bool received = false;
    unsigned code = 0;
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
        if (std::sscanf(line.c_str(), "(%lld.%ld) %2s %x", &seconds, &micros, dir, &code) != 4)
            continue;
        const Clock::time_point when{std::chrono::seconds(seconds) +
                                     std::chrono::microseconds(micros)};
        if (when < since) continue;
        out.push_back({when, std::string(dir) == "rx", code});
    }
    return out;
}

}  // namespace late_detail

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
// call's answer came after its window (see above) and Why() says what was seen.
class LateWatch {
public:
    // Marks the moment the call failed; Late() may then be asked later (after a
    // loop of calls, say), which spares each failure a wait for the trace.
    LateWatch& Failed() {
        if (!failedAt_) failedAt_ = Clock::now();
        return *this;
    }
    bool Late() {
        using namespace std::chrono;
        const auto failedAt = Failed().failedAt_.value();
        // The window starts at the call's last request as the library sent it.
        Clock::time_point sent = start_;
        std::optional<unsigned> code;
        const bool traced = !late_detail::TracePath().empty();
        // The trace is written out at least once a second: wait for the call's tx line.
        for (const auto until = failedAt + seconds(5); traced && Clock::now() < until;) {
            for (const TraceLine& t : late_detail::ReadTrace(start_)) {
                if (t.received || t.when > failedAt) continue;
                sent = t.when;
                code = t.code;
            }
            if (code) break;
            std::this_thread::sleep_for(milliseconds(20));
        }
#ifdef _WIN32
        // A remote board's times are kept on the Linux side; it answers whether an
        // answer after `sent` took the window or more.
        if (pyl71sim::SimBoard::anyAnsweredLate(sent, kAnswerWindow)) {
            why_ = "the board answered after the window";
            return true;
        }
        why_ = "the board answered within the window";
        return false;
#else
        const auto windowEnd = sent + kAnswerWindow;
        // The board writes its answer once it has the request, or logs that none
        // will go out (a dropped answer, a silent board): wait for that event.
        std::optional<Clock::time_point> answered;
        for (const auto until = Clock::now() + seconds(5); Clock::now() < until;) {
            const auto first = pyl71sim::SimBoard::anyFirstRequest(sent);
            if (first && first->unanswered) break;
            if (first && first->answered != Clock::time_point{}) {
                answered = first->answered;
                break;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (!answered) {
            why_ = "the board never answered the request";
            return false;
        }
        // The earlier revision pairs any answer with the waiting request: one that an
        // earlier call gave up on, still on its way, ends this call (a command that
        // is not this call's). It came after its own call's window, so it is late too.
        if (code) {
            for (const TraceLine& t : late_detail::ReadTrace(start_)) {
                if (!t.received || t.code == kSnapshotCode) continue;
                if (t.code != *code && t.when <= failedAt) {
                    why_ = "the library took in an answer to an earlier request (command " +
                           Hex(t.code) + ") that came after its window";
                    return true;
                }
                break;
            }
        }
        // The library's receive thread takes the answer in and traces it; a late
        // answer must be in before the call is made again, or it could be taken for
        // the next attempt's.
        std::optional<Clock::time_point> takenIn;
        for (const auto until = Clock::now() + seconds(5); code && Clock::now() < until;) {
            for (const TraceLine& t : late_detail::ReadTrace(sent))
                if (t.received && t.code == *code) {
                    takenIn = t.when;
                    break;
                }
            if (takenIn) break;
            std::this_thread::sleep_for(milliseconds(20));
        }
        why_ = "the board answered " + Ms(*answered - sent) + " after the request";
        if (takenIn) why_ += ", the library took it in after " + Ms(*takenIn - sent);
        const bool late = *answered >= windowEnd || (takenIn && *takenIn >= windowEnd);
        // Without a trace, give the receive thread time to take a late answer in.
        if (late && !takenIn) std::this_thread::sleep_for(milliseconds(50));
        return late;
#endif
    }
    const std::string& Why() const { return why_; }

private:
    static constexpr unsigned kSnapshotCode = 0xA0;
    static std::string Hex(unsigned code) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", code);
        return text;
    }
    static std::string Ms(Clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms",
                      std::chrono::duration<double, std::milli>(d).count());
        return text;
    }

    Clock::time_point start_ = Clock::now();
    std::optional<Clock::time_point> failedAt_;
    std::string why_;
};

// Runs action; runs it again (kLateAttempts in all) while failed(result) holds
// and that attempt's own answer was late. Each repeat is printed under `what`.
template <class Action, class Failed>
auto RepeatWhileLate(const std::string& what, Action&& action, Failed&& failed) {
    for (int attempt = 1;; ++attempt) {
        LateWatch watch;
        auto result = action();
        if (attempt == kLateAttempts || !failed(result) || !watch.Late()) return result;
        NoteRetry(what + " (attempt " + std::to_string(attempt) + "): " + watch.Why());
    }
}

}  // namespace pyl71test
