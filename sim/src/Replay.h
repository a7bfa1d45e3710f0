// Plays a recording back as the boards' global memory and MFR register: the
// Value Change Dump or the CSV that `pyl71 record` writes (VCD: signals gm_AAAA, 16 bits, for the
// word at byte address AAAA in hex, and MFR, 64 bits, the bytes 0x310 to 0x317
// with the byte at 0x310 least significant), or a VCD of another writer with
// signals of those names. Other signals are skipped; any timescale is read;
// x and z bits play as 0 and are counted. A file that cannot be played as it
// was written is refused with the line that shows why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <istream>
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
    // Values of a VCD with x or z bits (played as 0), and the line of the first.
    uint64_t unknownValues = 0;
    size_t firstUnknownLine = 0;
};

// Reads a VCD from `in`; `name` names it in the errors. Throws std::runtime_error
// with the line and the reason when it is no Value Change Dump, has no gm_AAAA
// or MFR signal, declares one of them other than as a whole 16-bit word or
// 64-bit register, or holds a value that does not fit, a value for an undeclared
// signal, a time that goes back, or anything else a VCD does not hold.
Recording ParseVcd(std::istream& in, const std::string& name);
// Reads the CSV that `pyl71 record` writes ("time_us,address,old,new", addresses
// and values hex with 0x, MFR at 0x0310) from `in`; rows of other addresses are
// ignored, and rows are played in the order of their times. Throws
// std::runtime_error naming the line when it is no such file.
Recording ParseCsv(std::istream& in, const std::string& name);
// The same from the file at `path`.
Recording ReadVcd(const std::string& path);
Recording ReadCsv(const std::string& path);
// ReadCsv for a name ending in .csv, ReadVcd for any other.
Recording ReadRecording(const std::string& path);

// Applies the recording to the boards, `speed` times as fast as it was
// recorded, once or over and over, until destroyed. The values of time 0 are
// in place when the constructor returns; the rest come from the player's own
// thread. A recording that lasts no time is played once, even with `loop`.
class ReplayPlayer {
public:
    ReplayPlayer(Recording recording, std::vector<SimBoard*> boards, double speed, bool loop);
    ~ReplayPlayer();
    ReplayPlayer(const ReplayPlayer&) = delete;
    ReplayPlayer& operator=(const ReplayPlayer&) = delete;

private:
    void Run(size_t firstBegin);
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
