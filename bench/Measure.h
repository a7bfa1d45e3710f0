// Timing and processor-time measurement shared by the benchmark programs.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Processor time of the whole process (every thread), in seconds.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Run {
    uint64_t requests = 0;
    uint64_t failures = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double p50us = 0;
    double p99us = 0;
    // Share of the requests that took less than kFastUs, or -1 where not measured:
    // on a machine whose idle processors halt, a request is either fast (no
    // processor had to be woken) or slow, and the p50 shows which mode held most.
    double fastShare = -1;
};

// The threshold of a "fast" request: well above a round trip with every party
// awake on one processor, well below one that waits for a halted one.
constexpr double kFastUs = 25.0;

// Repeats one request for about `seconds` (after a short warm-up) and measures it.
inline Run measure(const std::function<bool()>& request, double seconds) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 100; ++i) request();
    std::vector<double> latencies;
    latencies.reserve(1 << 18);
    Run run;
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::duration<double>(seconds);
    auto now = t0;
    while (now < until) {
        const auto before = now;
        if (!request()) ++run.failures;
        now = Clock::now();
        latencies.push_back(std::chrono::duration<double, std::micro>(now - before).count());
    }
    run.seconds = std::chrono::duration<double>(now - t0).count();
    run.cpuSeconds = processCpuSeconds() - cpu0;
    run.requests = latencies.size();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        run.p50us = latencies[latencies.size() / 2];
        run.p99us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        run.fastShare = double(std::lower_bound(latencies.begin(), latencies.end(), kFastUs) -
                               latencies.begin()) /
                        double(latencies.size());
    }
    return run;
}

// The line a client program prints for the harness.
inline void printRun(const char* op, const Run& r) {
    std::printf("RESULT %s %llu %llu %.6f %.6f %.3f %.3f %.4f\n", op,
                (unsigned long long)r.requests, (unsigned long long)r.failures, r.seconds,
                r.cpuSeconds, r.p50us, r.p99us, r.fastShare);
    std::fflush(stdout);
}

// The RESULT line of a client's output: "RESULT OP N FAILURES SECONDS CPU P50 P99
// [FAST]" (the share of fast requests may be left out).
inline std::optional<Run> parseRun(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Run r;
        char op[16];
        unsigned long long n = 0, f = 0;
        if (std::sscanf(line.c_str(), "RESULT %15s %llu %llu %lf %lf %lf %lf %lf", op, &n, &f,
                        &r.seconds, &r.cpuSeconds, &r.p50us, &r.p99us, &r.fastShare) >= 7) {
            r.requests = n;
            r.failures = f;
            return r;
        }
    }
    return std::nullopt;
}

// One way to talk to a board, and its rounds of each request kind.
struct Client {
    std::string name;
    std::function<std::optional<Run>(const char* op, double seconds)> run;
    std::vector<Run> word, block;
};

// The round with the median rate.
inline Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.requests / a.seconds < b.requests / b.seconds;
    });
    return runs[runs.size() / 2];
}

// Requests a second, and processor microseconds a request.
inline double rate(const Run& r) { return r.seconds > 0 ? double(r.requests) / r.seconds : 0; }
inline double cpuPerRequest(const Run& r) {
    return r.requests ? r.cpuSeconds / double(r.requests) * 1e6 : 0;
}

// The command line of a benchmark that takes only --seconds S and --rounds N (and
// --help): nullopt to go on, or the exit status to end with.
inline std::optional<int> parseSecondsAndRounds(int argc, char** argv, const char* program,
                                                const char* help, double& seconds, int& rounds) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(help, stdout);
            return 0;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", program, a.c_str());
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace bench
