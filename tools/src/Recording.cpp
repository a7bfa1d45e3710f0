/*
 * Records a range of 16-bit words from a 512-byte GM image, plus the 8-byte MFR register, either
 * as a VCD waveform or as a CSV list of changes. create opens the file or standard output and
 * writes the header. Each add compares a snapshot with the previous one, kept in gm_ and mfr_, and
 * writes only what differs. finish adds the end time and reports any write or close error. Signal
 * numbers tie header, writeWord and writeMfr together: the words take 0 to n-1 in address order,
 * and MFR takes n.
 */
#include "Recording.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace pyl71cli {

namespace {

// Reads a little-endian word at a byte address; address + 1 must lie inside bytes.
uint16_t wordAt(std::span<const uint8_t> bytes, size_t address) {
    return static_cast<uint16_t>(bytes[address] | bytes[address + 1] << 8);
}

// Byte 7 becomes the most significant byte, so the register is read as a little-endian 64-bit
// value.
uint64_t mfrValue(std::span<const uint8_t, 8> bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[static_cast<size_t>(i)];
    }
    return value;
}

// Builds the VCD vector form: 'b' followed by the bits, most significant first, so the value 5
// with 4 bits gives b0101.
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
    // Only a .csv suffix selects CSV; any other name, including "-", gets VCD.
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
    // Standard output is never closed; finish only flushes it.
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
    // finish sets file_ to null, so a finished recording is not closed a second time here.
    if (file_ != nullptr && ownsFile_) {
        std::fclose(file_);
    }
}

// Signals 0..n-1 are the words, signal n the MFR register; identifiers are
// printable characters from '!' on, in base 94.
std::string Recording::identifier(size_t signal) const {
    // Digits come least significant first: signal 0 is "!", and signal 94 is "!" followed by a
    // double quote.
    std::string id;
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
    // If the local time cannot be read, the $date section stays empty.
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
    int openBlock = -1;
    size_t signal = 0;
    for (unsigned address = firstWord_; address <= lastWord_; address += 2, ++signal) {
        // Each eight-byte block gets its own scope, so words 0x0006, 0x0008 and 0x000A fall into
        // block_00 and block_01.
        const int block = static_cast<int>(address / 8);
        if (block != openBlock) {
            if (openBlock >= 0) {
                std::fputs("$upscope $end\n", file_);
            }
            std::fprintf(file_, "$scope module block_%02d $end\n", block);
            openBlock = block;
        }
        std::fprintf(file_, "$var wire 16 %s gm_%04X $end\n", identifier(signal).c_str(), address);
    }
    // After the loop, signal equals the word count, which is the MFR index that writeMfr
    // recomputes.
    std::fputs("$upscope $end\n$scope module registers $end\n", file_);
    std::fprintf(file_, "$var wire 64 %s MFR $end\n", identifier(signal).c_str());
    std::fputs("$upscope $end\n$upscope $end\n$enddefinitions $end\n", file_);
}

void Recording::writeWord(uint64_t timeUs, size_t signal, bool initial, uint16_t before,
                          uint16_t after) {
    if (format_ == Format::vcd) {
        std::fprintf(file_, "%s %s\n", binary(after, 16).c_str(), identifier(signal).c_str());
    } else if (initial) {
        // The CSV address is recovered from the signal index, and an initial row leaves the old
        // column empty.
        std::fprintf(file_, "%llu,0x%04X,,0x%04X\n", static_cast<unsigned long long>(timeUs),
                     firstWord_ + 2 * static_cast<unsigned>(signal), after);
    } else {
        std::fprintf(file_, "%llu,0x%04X,0x%04X,0x%04X\n", static_cast<unsigned long long>(timeUs),
                     firstWord_ + 2 * static_cast<unsigned>(signal), before, after);
    }
}

void Recording::writeMfr(uint64_t timeUs, bool initial, uint64_t before, uint64_t after) {
    // This is the same index the header gave MFR: words 0x0000 to 0x000E make eight signals, so
    // MFR is signal 8.
    const size_t signal = (lastWord_ - firstWord_) / 2u + 1u;
    if (format_ == Format::vcd) {
        std::fprintf(file_, "%s %s\n", binary(after, 64).c_str(), identifier(signal).c_str());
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
    // The first snapshot writes every value and counts no changes; later snapshots write only the
    // differences.
    const bool initial = snapshots_ == 0;
    if (!initial && timeUs < lastTimeUs_) {
        timeUs = lastTimeUs_;  // a VCD's times never go back
    }
    const uint64_t mfrNow = mfrValue(mfr);
    unsigned changed = 0;
    bool stamped = false;
    // In VCD the time line is written once, and only when the snapshot has something to write. The
    // first snapshot also opens $dumpvars, which the $end below closes.
    const auto stamp = [&] {
        if (stamped || format_ != Format::vcd) {
            return;
        }
        stamped = true;
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(timeUs));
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
            changed += initial ? 0 : 1;
        }
    }
    // The whole register counts as one change, however many of its bytes differ.
    if (initial || mfrNow != mfr_) {
        stamp();
        writeMfr(timeUs, initial, mfr_, mfrNow);
        changed += initial ? 0 : 1;
    }
    if (initial && format_ == Format::vcd) {
        std::fputs("$end\n", file_);
    }
    // The new image becomes the base for the next comparison.
    std::memcpy(gm_.data(), gm.data(), gm_.size());
    mfr_ = mfrNow;
    ++snapshots_;
    changes_ += changed;
    lastTimeUs_ = timeUs;
    return changed;
}

bool Recording::finish(uint64_t endUs, std::string& error) {
    // Skipped when the end is not later than the last stamp, which keeps the times increasing.
    if (format_ == Format::vcd && snapshots_ > 0 && endUs > lastTimeUs_) {
        // The end time, so that a viewer shows the last values up to it.
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(endUs));
    }
    // errno is saved before it is cleared, so a stream error can report the value left by the
    // failing write. The close then runs with errno at zero, so any nonzero value afterwards comes
    // from the close. EIO is used when neither gives a number.
    const int savedErrno = errno;
    const bool failed = std::ferror(file_) != 0;
    errno = 0;
    const bool closeFailed = ownsFile_ ? std::fclose(file_) != 0 : std::fflush(file_) != 0;
    const int closeErrno = errno;
    // Cleared so that the destructor does not close the stream again.
    file_ = nullptr;
    if (failed || closeFailed) {
        errorNumber_ = failed && savedErrno != 0 ? savedErrno : closeErrno != 0 ? closeErrno : EIO;
        error = "writing " + path_ + " failed: " + std::strerror(errorNumber_);
        return false;
    }
    return true;
}

}  // namespace pyl71cli
