// Plays a recording back as the boards' global memory and MFR register: the
// Value Change Dump or the CSV that `pyl71 record` writes (VCD: signals gm_AAAA, 16 bits, for the
// word at byte address AAAA in hex, and MFR, 64 bits, the bytes 0x310 to 0x317
// with the byte at 0x310 least significant). Other signals are ignored; any
// timescale is read).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

struct ReplayChange {
    uint64_t timeUs = 0;
    int target = 0;  // a word's byte address, or kMfrTarget
    uint64_t value = 0;
};

struct Recording {
    static constexpr int kMfrTarget = -1;
    std::vector<ReplayChange> changes;  // in time order; time 0 holds the initial values
    uint64_t endUs = 0;                 // the last time stamp of the file
};

// Reads `path`; throws std::runtime_error with the reason when it is no usable VCD.
Recording ReadVcd(const std::string& path);
// Reads the CSV that `pyl71 record` writes ("time_us,address,old,new", addresses
// and values hex with 0x, MFR at 0x0310); rows of other addresses are ignored.
// Throws std::runtime_error naming the line when it is no such file.
Recording ReadCsv(const std::string& path);
// ReadCsv for a name ending in .csv, ReadVcd for any other.
Recording ReadRecording(const std::string& path);

// Applies the recording to the boards from its own thread, `speed` times as fast
// as it was recorded, once or over and over, until destroyed.
class ReplayPlayer {
public:
    ReplayPlayer(Recording recording, std::vector<SimBoard*> boards, double speed, bool loop);
    ~ReplayPlayer();
    ReplayPlayer(const ReplayPlayer&) = delete;
    ReplayPlayer& operator=(const ReplayPlayer&) = delete;

private:
    void Run();
    void Apply(size_t begin, size_t end);

    const Recording recording_;
    const std::vector<SimBoard*> boards_;
    const double speed_;
    const bool loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pyl71sim
