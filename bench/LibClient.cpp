// One client of the device library for the harness: opens board 0 through
// discovery and either repeats a request or sits idle, then prints its figures;
// or drives several boards at once, one thread each.
//   pyl71-bench-client --op word|block --seconds S
//   pyl71-bench-client --idle S
//   pyl71-bench-client --boards N --op word|block --seconds S   (SCALE line)
//   pyl71-bench-client --stream N --seconds S                   (STREAM line)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"
#include "Measure.h"
#include "pyl71usbqrs.h"

namespace {

bool Request(PylHandle h, const std::string& op) {
    static thread_local uint8_t buffer[2048];
    uint16_t w = 0;
    return (op == "word" ? PylReadWord(h, 0x0000, &w) : PylReadData(h, 0x0000, 1024, buffer)) == 1;
}

struct Timed {
    double wall = 0, cpu = 0;  // seconds
};

// Runs `work(handle, stop)` on one thread per handle for `seconds`: the wall time and
// the processor time of the whole process meanwhile.
template <class Work>
Timed OnEveryBoard(const std::vector<PylHandle>& handles, double seconds, Work&& work) {
    std::atomic<bool> stop{false};
    const double cpu0 = bench::processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (PylHandle h : handles) threads.emplace_back([&, h] { work(h, stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            bench::processCpuSeconds() - cpu0};
}

// Boards 0..n-1 driven at once, one thread each, for `seconds`: total requests per
// second and processor time per request of the whole process.
int Scale(int n, const std::string& op, double seconds) {
    std::vector<PylHandle> handles;
    for (int i = 0; i < n; ++i) {
        handles.push_back(PylOpenHandle(i));
        if (handles.back() == PYL_INVALID_HANDLE) {
            std::fprintf(stderr, "pyl71-bench-client: no board %d\n", i);
            return 1;
        }
        for (int k = 0; k < 100; ++k) Request(handles.back(), op);
    }
    std::atomic<uint64_t> done{0}, failed{0};
    const Timed t = OnEveryBoard(handles, seconds, [&](PylHandle h, std::atomic<bool>& stop) {
        uint64_t ok = 0, bad = 0;
        while (!stop.load(std::memory_order_relaxed)) (Request(h, op) ? ok : bad)++;
        done += ok;
        failed += bad;
    });
    for (PylHandle h : handles) PylCloseHandle(h);
    std::printf("SCALE %d %s %llu %llu %.6f %.6f\n", n, op.c_str(), (unsigned long long)done.load(),
                (unsigned long long)failed.load(), t.wall, t.cpu);
    return 0;
}

// Boards 0..n-1 stream snapshots at interval 8, one reader thread each reading the
// global memory every millisecond: processor time of the process, snapshots stored
// by the library, and reads that found a torn image (the harness fills each image
// with one value at a time).
int Stream(int n, double seconds) {
    std::vector<PylHandle> handles;
    for (int i = 0; i < n; ++i) {
        handles.push_back(PylOpenHandle(i));
        if (handles.back() == PYL_INVALID_HANDLE || PylStartAutoTrans(handles.back(), 8) != 1) {
            std::fprintf(stderr, "pyl71-bench-client: board %d does not stream\n", i);
            return 1;
        }
    }
    std::atomic<uint64_t> reads{0}, torn{0};
    const Timed t = OnEveryBoard(handles, seconds, [&](PylHandle h, std::atomic<bool>& stop) {
        uint8_t gm[512];
        while (!stop.load(std::memory_order_relaxed)) {
            if (PylReadGM(h, gm) == 1) {
                ++reads;
                for (uint8_t b : gm)
                    if (b != gm[0]) {
                        ++torn;
                        break;
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // After the stop's answer every snapshot sent before it has been stored.
    uint64_t stored = 0;
    for (PylHandle h : handles) {
        PylStopAutoTrans(h);
        if (const auto session = pyl71::LiveSession(h)) stored += session->Snapshots().Stored();
        PylCloseHandle(h);
    }
    std::printf("STREAM %d %.6f %.6f %llu %llu %llu\n", n, t.wall, t.cpu,
                (unsigned long long)stored, (unsigned long long)reads.load(),
                (unsigned long long)torn.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string op;
    double seconds = 1, idle = 0;
    int boards = 0, stream = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--op"))
            op = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--idle"))
            idle = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--boards"))
            boards = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--stream"))
            stream = std::atoi(argv[i + 1]);
    }
    if (boards > 0) return Scale(boards, op, seconds);
    if (stream > 0) return Stream(stream, seconds);
    const PylHandle h = PylOpenHandle(0);
    if (h == PYL_INVALID_HANDLE) {
        std::fprintf(stderr, "pyl71-bench-client: no board (last error %d)\n", PylGetLastError());
        return 1;
    }
    int status = 0;
    bool reported = false;
    auto check = [&](int32_t result) {
        if (result != 1 && !reported) {
            reported = true;
            std::fprintf(stderr, "pyl71-bench-client: a request failed, last error %d\n",
                         PylGetLastError());
        }
        return result == 1;
    };
    if (idle > 0) {
        uint16_t w = 0;
        PylReadWord(h, 0, &w);  // the session has worked once before it idles
        const double cpu0 = bench::processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("IDLE %.6f %.6f\n", bench::processCpuSeconds() - cpu0, wall);
    } else if (op == "word") {
        uint16_t w = 0;
        bench::printRun("word",
                        bench::measure([&] { return check(PylReadWord(h, 0x0000, &w)); }, seconds));
    } else if (op == "block") {
        static uint8_t buffer[2048];
        bench::printRun(
            "block",
            bench::measure([&] { return check(PylReadData(h, 0x0000, 1024, buffer)); }, seconds));
    } else {
        std::fprintf(stderr, "pyl71-bench-client: --op word|block or --idle S\n");
        status = 2;
    }
    PylCloseHandle(h);
    return status;
}
