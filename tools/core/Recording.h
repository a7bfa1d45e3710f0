// Recordings of the snapshot stream: a Value Change Dump (IEEE 1364 section 18)
// that waveform viewers open, or a CSV of changes for scripts. Plain file
// writing, tested directly and with a VCD reader of another project.
//
// VCD: timescale 1 us; scope pyl71 with one scope per station block, the 8-byte
// global memory block of station address NN (station_NN), holding a 16-bit
// signal per word (gm_AAAA, AAAA its byte address in hex), and scope registers
// with the 64-bit signal MFR (the register's bytes 0x310 to 0x317, the byte at
// 0x310 least significant) and beside it scope MFR_flags with its 64 member
// flags M00 to M63 (flag n: the station of block n is a member). Time 0 is the
// first snapshot; its values are the dump's initial values; then only changes.
// Beside FILE.vcd the finished recording leaves FILE.gtkw, a GTKWave save file
// that opens on the whole recording with the signals grouped by station.
//
// CSV: "time_us,address,old,new"; the first snapshot gives one row per signal
// with an empty old value; addresses and values in hex with 0x (MFR at 0x0310).
#ifndef PYL71_TOOLS_RECORDING_H
#define PYL71_TOOLS_RECORDING_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include <pyl71chip.h>

namespace pyl71cli {

inline constexpr uint16_t mfrAddress = PYL71_MFR;

// FILE.gtkw for FILE.vcd.
std::string saveFilePath(const std::string& vcdPath);
// The GTKWave save file of a recording of the words firstWord..lastWord that
// ends at endUs: the dump file (by its name, beside the save file), the zoom
// that shows the whole recording, the MFR value and its member flags, then one
// group of words per station block.
std::string gtkwaveSaveFile(const std::string& vcdPath, uint16_t firstWord, uint16_t lastWord,
                            uint64_t endUs);

class Recording {
public:
    enum class Format { vcd, csv };

    // Creates `path` (the format follows its extension) for the words
    // firstWord..lastWord (even byte addresses in global memory). Null with
    // `error` set when the file cannot be created.
    static std::unique_ptr<Recording> create(const std::string& path, uint16_t firstWord,
                                             uint16_t lastWord, const std::string& comment,
                                             std::string& error);
    // The same in the format given; a `path` of "-" is standard output, which
    // the recording writes to and flushes but does not close.
    static std::unique_ptr<Recording> create(const std::string& path, Format format,
                                             uint16_t firstWord, uint16_t lastWord,
                                             const std::string& comment, std::string& error);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // One snapshot (512 global memory bytes, 8 MFR bytes) at `timeUs` since the
    // first. Returns the number of changed signals it wrote.
    unsigned add(uint64_t timeUs, std::span<const uint8_t, 512> gm,
                 std::span<const uint8_t, 8> mfr);
    // Marks the end at `endUs`, writes what is buffered and closes the file;
    // false (with `error`, and the failed write's errno in `errorNumber`) when
    // any write failed.
    bool finish(uint64_t endUs, std::string& error);
    int errorNumber() const { return errorNumber_; }

    uint64_t snapshots() const { return snapshots_; }
    // "station_05": the scope of a station block's words.
    static std::string stationScope(int block);
    uint64_t changes() const { return changes_; }

private:
    Recording(std::FILE* file, std::string path, Format format, uint16_t firstWord,
              uint16_t lastWord);
    void header(const std::string& comment);
    std::string identifier(size_t signal) const;
    void writeWord(uint64_t timeUs, size_t signal, bool initial, uint16_t before, uint16_t after);
    void writeMfr(uint64_t timeUs, bool initial, uint64_t before, uint64_t after);

    std::FILE* file_;
    std::string path_;
    Format format_;
    uint16_t firstWord_;
    uint16_t lastWord_;
    std::array<uint8_t, 512> gm_{};
    uint64_t mfr_ = 0;
    uint64_t snapshots_ = 0;
    uint64_t changes_ = 0;
    uint64_t lastTimeUs_ = 0;
    bool ownsFile_ = true;
    int errorNumber_ = 0;
};

}  // namespace pyl71cli

#endif
