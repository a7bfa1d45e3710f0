// One client of the device library for the harness: opens board 0 through
// discovery and either repeats a request or sits idle, then prints its figures.
//   pyl71-bench-client --op word|block --seconds S
//   pyl71-bench-client --idle S
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Measure.h"
#include "pyl71usbqrs.h"

int main(int argc, char** argv) {
    std::string op;
    double seconds = 1, idle = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--op"))
            op = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--idle"))
            idle = std::atof(argv[i + 1]);
    }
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
