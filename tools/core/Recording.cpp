/*
 * Writes snapshots of global memory and the MFR register as a VCD or as a CSV change log. create
 * opens the file and writes the header at once. Each add compares the snapshot with the copy kept
 * from the previous call and writes only differing words and the MFR, except the first call, which
 * writes every signal as initial values. finish marks the end, closes or flushes, and for a VCD
 * writes the GTKWave save file beside it, so calls go create, any number of adds, then one finish.
 */
#include "Recording.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <ctime>

namespace pyl71cli {

namespace {

// Little-endian: the byte at address is the low half, so bytes 0x34,0x12 read as 0x1234; address+1
// must lie within the span.
uint16_t wordAt(std::span<const uint8_t> bytes, size_t address) {
    return static_cast<uint16_t>(bytes[address] | bytes[address + 1] << 8);
}

// Starting from byte 7 and shifting left puts byte 0 in the lowest 8 bits of the result.
uint64_t mfrValue(std::span<const uint8_t, 8> bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[static_cast<size_t>(i)];
    }
    return value;
}

// Most significant bit first after a 'b', the VCD vector form: binary(5, 4) gives b0101.
std::string binary(uint64_t value, int bits) {
    std::string out = "b";
    for (int bit = bits - 1; bit >= 0; --bit) {
        out += (value >> bit) & 1 ? '1' : '0';
    }
    return out;
}

}  // namespace

std::unique_ptr<Recording> Recording::create(const std::string& path, uint16_t firstWord,
                                             uint16_t lastWord, const std::string& comment,
                                             std::string& error) {
    // Any path not ending in .csv, standard output "-" included, is written as VCD.
    return create(path, path.ends_with(".csv") ? Format::csv : Format::vcd, firstWord, lastWord,
                  comment, error);
}

std::unique_ptr<Recording> Recording::create(const std::string& path, Format format,
                                             uint16_t firstWord, uint16_t lastWord,
                                             const std::string& comment, std::string& error) {
    const bool toStdout = path == "-";
    std::FILE* file = toStdout ? stdout : std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Recording> recording(
        new Recording(file, toStdout ? "standard output" : path, format, firstWord, lastWord));
    // Standard output is flushed by finish but never closed, here or in the destructor.
    recording->ownsFile_ = !toStdout;
    recording->header(comment);
    return recording;
}

Recording::Recording(std::FILE* file, std::string path, Format format, uint16_t firstWord,
                     uint16_t lastWord)
    : file_(file),
      path_(std::move(path)),
      format_(format),
      firstWord_(firstWord),
      lastWord_(lastWord) {}

Recording::~Recording() {
    // file_ is null once finish has run, so this only closes a file for which finish was never
    // called.
    if (file_ != nullptr && ownsFile_) {
        std::fclose(file_);
    }
}

// Signals 0..n-1 are the words, signal n the MFR register; identifiers are
// printable characters from '!' on, in base 94.
std::string Recording::identifier(size_t signal) const {
    std::string id;
    // Digits come lowest first: signal 0 gives "!", and signal 94 gives '!' followed by '"'.
    do {
        id += static_cast<char>('!' + signal % 94);
        signal /= 94;
    } while (signal != 0);
    return id;
}

void Recording::header(const std::string& comment) {
    if (format_ == Format::csv) {
        std::fputs("time_us,address,old,new\n", file_);
        return;
    }
    // The date stays empty when the local time cannot be had.
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    const bool haveLocal = localtime_s(&local, &now) == 0;
#else
    const bool haveLocal = localtime_r(&now, &local) != nullptr;
#endif
    if (haveLocal) {
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    }
    std::fprintf(file_, "$date %s $end\n$version pyl71 record $end\n", date);
    if (!comment.empty()) {
        std::fprintf(file_, "$comment %s $end\n", comment.c_str());
    }
    std::fputs("$timescale 1 us $end\n$scope module pyl71 $end\n", file_);
    // A new scope opens each time the address enters another 8-byte block, closing the previous
    // one: with words 0x0006..0x000A, 0x0006 lands in station_00 and 0x0008 and 0x000A in
    // station_01.
    int openBlock = -1;
    size_t signal = 0;
    // signal counts in step with address here and in add, so signal k is the word at firstWord_ +
    // 2k, as writeWord assumes when it prints CSV addresses.
    for (unsigned address = firstWord_; address <= lastWord_; address += 2, ++signal) {
        const int block = static_cast<int>(address / 8);
        if (block != openBlock) {
            if (openBlock >= 0) {
                std::fputs("$upscope $end\n", file_);
            }
            std::fprintf(file_, "$scope module %s $end\n", stationScope(block).c_str());
            openBlock = block;
        }
        std::fprintf(file_, "$var wire 16 %s gm_%04X $end\n", identifier(signal).c_str(), address);
    }
    std::fputs("$upscope $end\n$scope module registers $end\n", file_);
    // After the loop, signal is one past the last word, which makes it the MFR's number; its 64
    // flags take the numbers after it.
    std::fprintf(file_, "$var wire 64 %s MFR $end\n", identifier(signal).c_str());
    std::fputs("$scope module MFR_flags $end\n", file_);
    for (unsigned flag = 0; flag < 64; ++flag) {
        std::fprintf(file_, "$var wire 1 %s M%02u $end\n", identifier(signal + 1 + flag).c_str(),
                     flag);
    }
    std::fputs("$upscope $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n", file_);
}

void Recording::writeWord(uint64_t timeUs, size_t signal, bool initial, uint16_t before,
                          uint16_t after) {
    if (format_ == Format::vcd) {
        std::fprintf(file_, "%s %s\n", binary(after, 16).c_str(), identifier(signal).c_str());
    } else if (initial) {
        // The address is recovered from the signal number: signal 3 with firstWord_ 0x0100 prints
        // 0x0106.
        std::fprintf(file_, "%llu,0x%04X,,0x%04X\n", static_cast<unsigned long long>(timeUs),
                     firstWord_ + 2 * static_cast<unsigned>(signal), after);
    } else {
        std::fprintf(file_, "%llu,0x%04X,0x%04X,0x%04X\n", static_cast<unsigned long long>(timeUs),
                     firstWord_ + 2 * static_cast<unsigned>(signal), before, after);
    }
}

void Recording::writeMfr(uint64_t timeUs, bool initial, uint64_t before, uint64_t after) {
    // The same number that header gave the MFR: words 0x0100..0x0106 are signals 0 to 3, so the
    // MFR is 4.
    const size_t signal = (lastWord_ - firstWord_) / 2u + 1u;
    if (format_ == Format::vcd) {
        std::fprintf(file_, "%s %s\n", binary(after, 64).c_str(), identifier(signal).c_str());
        // The member flags beside the whole value: those that changed.
        const uint64_t changed = initial ? ~uint64_t{0} : before ^ after;
        for (unsigned flag = 0; flag < 64; ++flag) {
            if ((changed >> flag) & 1) {
                std::fprintf(file_, "%c%s\n", (after >> flag) & 1 ? '1' : '0',
                             identifier(signal + 1 + flag).c_str());
            }
        }
    } else if (initial) {
        std::fprintf(file_, "%llu,0x%04X,,0x%016llX\n", static_cast<unsigned long long>(timeUs),
                     mfrAddress, static_cast<unsigned long long>(after));
    } else {
        std::fprintf(file_, "%llu,0x%04X,0x%016llX,0x%016llX\n",
                     static_cast<unsigned long long>(timeUs), mfrAddress,
                     static_cast<unsigned long long>(before),
                     static_cast<unsigned long long>(after));
    }
}

unsigned Recording::add(uint64_t timeUs, std::span<const uint8_t, 512> gm,
                        std::span<const uint8_t, 8> mfr) {
    const bool initial = snapshots_ == 0;
    // A time earlier than the last one is raised to it, so 90 after 100 is written as 100 and the
    // dump's times stay ascending.
    if (!initial && timeUs < lastTimeUs_) {
        timeUs = lastTimeUs_;  // a VCD's times never go back
    }
    const uint64_t mfrNow = mfrValue(mfr);
    unsigned changed = 0;
    bool stamped = false;
    // Writes the #time line at most once per snapshot and only before its first change, so a
    // snapshot with no change leaves nothing in a VCD.
    const auto stamp = [&] {
        if (stamped || format_ != Format::vcd) {
            return;
        }
        stamped = true;
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(timeUs));
        // The first snapshot's values go between $dumpvars and the $end written below.
        if (initial) {
            std::fputs("$dumpvars\n", file_);
        }
    };
    size_t signal = 0;
    for (unsigned address = firstWord_; address <= lastWord_; address += 2, ++signal) {
        const uint16_t before = wordAt(gm_, address);
        const uint16_t after = wordAt(gm, address);
        if (initial || before != after) {
            stamp();
            writeWord(timeUs, signal, initial, before, after);
            // Initial values are not counted as changes, so the first add returns 0.
            changed += initial ? 0 : 1;
        }
    }
    if (initial || mfrNow != mfr_) {
        stamp();
        writeMfr(timeUs, initial, mfr_, mfrNow);
        changed += initial ? 0 : 1;
    }
    if (initial && format_ == Format::vcd) {
        std::fputs("$end\n", file_);
    }
    // Only words in the range are compared, but all 512 bytes are kept for the next call.
    std::memcpy(gm_.data(), gm.data(), gm_.size());
    mfr_ = mfrNow;
    ++snapshots_;
    changes_ += changed;
    lastTimeUs_ = timeUs;
    return changed;
}

bool Recording::finish(uint64_t endUs, std::string& error) {
    if (format_ == Format::vcd && snapshots_ > 0 && endUs > lastTimeUs_) {
        // The end time, so that a viewer shows the last values up to it.
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(endUs));
    }
    // errno is saved before fclose can overwrite it, so a write error that ferror reports keeps
    // its own errno when one was set.
    const int savedErrno = errno;
    const bool failed = std::ferror(file_) != 0;
    errno = 0;
    const bool closeFailed = ownsFile_ ? std::fclose(file_) != 0 : std::fflush(file_) != 0;
    const int closeErrno = errno;
    // Cleared whatever the outcome, so the destructor never closes the file a second time.
    file_ = nullptr;
    if (failed || closeFailed) {
        // Prefers the saved errno when the stream had an error, then the close's errno, then EIO,
        // so errorNumber_ is never 0 after a failure.
        errorNumber_ = failed && savedErrno != 0 ? savedErrno : closeErrno != 0 ? closeErrno : EIO;
        error = "writing " + path_ + " failed: " + std::strerror(errorNumber_);
        return false;
    }
    // The save file is written only after the dump itself closed without error.
    if (format_ == Format::vcd) {
        const std::string save = saveFilePath(path_);
        std::FILE* gtkw = std::fopen(save.c_str(), "we");
        if (gtkw == nullptr) {
            error = "cannot create " + save + ": " + std::strerror(errno);
            return false;
        }
        const std::string text =
            gtkwaveSaveFile(path_, firstWord_, lastWord_, std::max(endUs, lastTimeUs_));
        const bool wrote = std::fputs(text.c_str(), gtkw) >= 0;
        if (std::fclose(gtkw) != 0 || !wrote) {
            error = "writing " + save + " failed: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string Recording::stationScope(int block) {
    char name[16];
    std::snprintf(name, sizeof name, "station_%02d", block);
    return name;
}

std::string saveFilePath(const std::string& vcdPath) {
    // "run.vcd" gives "run.gtkw", while "run.dat" gives "run.dat.gtkw".
    return (vcdPath.ends_with(".vcd") ? vcdPath.substr(0, vcdPath.size() - 4) : vcdPath) + ".gtkw";
}

std::string gtkwaveSaveFile(const std::string& vcdPath, uint16_t firstWord, uint16_t lastWord,
                            uint64_t endUs) {
    // Width of the wave area in pixels with the sizes below, less a margin: the
    // zoom puts the whole recording into it (GTKWave shows 2^-zoom time units
    // in 200 pixels).
    constexpr double wavePixels = 800;
    // With endUs 4000: log2(4000*200/800) = log2(1000), about 9.97, so zoom is about -9.97; endUs
    // 0 gives zoom 0 instead of taking log2 of 0.
    const double zoom =
        endUs > 0 ? -std::log2(static_cast<double>(endUs) * 200.0 / wavePixels) : 0.0;
    std::error_code failed;
    const std::string name = std::filesystem::absolute(vcdPath, failed).string();
    char line[160];
    std::string out = "[*] pyl71 record: GTKWave save file for " + name + "\n";
    out += "[dumpfile] \"" + (failed ? vcdPath : name) + "\"\n";
    out += "[timestart] 0\n[size] 1400 800\n[pos] -1 -1\n";
    std::snprintf(line, sizeof line, "*%.6f 0", zoom);
    out += line;
    for (int marker = 0; marker < 26; ++marker) {
        out += " -1";
    }
    out += "\n[treeopen] pyl71.\n[sst_width] 200\n[signals_width] 240\n";
    out += "[sst_expanded] 1\n[sst_vpaned_height] 200\n";
    // The member flags first, open; then one closed group per station block.
    out += "@800200\n-MFR\n@22\npyl71.registers.MFR[63:0]\n@c00200\n-member flags\n@28\n";
    for (unsigned flag = 0; flag < 64; ++flag) {
        std::snprintf(line, sizeof line, "pyl71.registers.MFR_flags.M%02u\n", flag);
        out += line;
    }
    out += "@1401200\n-member flags\n@1000200\n-MFR\n";
    int openBlock = -1;
    // Groups follow the same 8-byte blocks as the VCD scopes, so each trace name here matches a
    // $var that header wrote.
    for (unsigned address = firstWord; address <= lastWord; address += 2) {
        const int block = static_cast<int>(address / 8);
        if (block != openBlock) {
            if (openBlock >= 0) {
                std::snprintf(line, sizeof line, "@1401200\n-station %02d\n", openBlock);
                out += line;
            }
            std::snprintf(line, sizeof line, "@c00200\n-station %02d\n@22\n", block);
            out += line;
            openBlock = block;
        }
        std::snprintf(line, sizeof line, "pyl71.%s.gm_%04X[15:0]\n",
                      Recording::stationScope(block).c_str(), address);
        out += line;
    }
    // Closes the last group; when firstWord is above lastWord no group was opened.
    if (openBlock >= 0) {
        std::snprintf(line, sizeof line, "@1401200\n-station %02d\n", openBlock);
        out += line;
    }
    out += "[pattern_trace] 1\n[pattern_trace] 0\n";
    return out;
}

}  // namespace pyl71cli
