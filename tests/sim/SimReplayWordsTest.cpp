// A recording that pyl71 record writes, of all words or of some (--words),
// played back: at every snapshot's time the replay holds the snapshot's values
// of the recorded words and of MFR, and nothing of the words left out.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Recording.h"
#include "Replay.h"

namespace {

using pyl71sim::Recording;

struct Snapshot {
    uint64_t timeUs;
    std::array<uint8_t, 512> gm;
    std::array<uint8_t, 8> mfr;
};

// Snapshots in which a few words and MFR bits change each time, some of them
// back to an earlier value, and one whose clock went back (the recorder keeps
// the time before).
std::vector<Snapshot> Snapshots() {
    std::mt19937 random(71);
    std::vector<Snapshot> out;
    Snapshot s{0, {}, {}};
    for (auto& b : s.gm) b = static_cast<uint8_t>(random());
    for (int i = 0; i < 40; ++i) {
        out.push_back(s);
        s.timeUs += i == 20 ? 0 : 1 + random() % 50000;
        for (int n = 0; n < 6; ++n) s.gm[random() % 512] = static_cast<uint8_t>(random());
        s.mfr[random() % 8] ^= static_cast<uint8_t>(1u << random() % 8);
    }
    out.push_back(s);
    out.push_back(s);  // no change
    s.timeUs -= 7;
    s.gm[0x1FE] ^= 0xFF;
    out.push_back(s);
    return out;
}

std::string TempName(const char* suffix) {
    std::string name = std::string("/tmp/pyl71-words-XXXXXX") + suffix;
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
    if (fd >= 0) ::close(fd);
    return name;
}

TEST(ReplayOfRecord, GivesBackTheRecordedWordsAtTheirTimes) {
    const auto snapshots = Snapshots();
    const struct {
        uint16_t first, last;
    } ranges[] = {
        {0x000, 0x1FE},  // every word: codes of two characters from MFR on
        {0x100, 0x13E},  // pyl71 record --words 0x100-0x13E
        {0x006, 0x00A},  // MFR's code is '$', its flags' codes start at '%'
        {0x1FE, 0x1FE},  // a single word
        {0x000, 0x176},  // 188 words: MFR's code '!#', the flags' codes end in '#'
    };
    for (const auto& range : ranges) {
        for (const char* suffix : {".vcd", ".csv"}) {
            std::ostringstream what;
            what << std::hex << "--words 0x" << range.first << "-0x" << range.last << " " << suffix;
            const std::string path = TempName(suffix);
            std::string error;
            auto file =
                pyl71cli::Recording::create(path, range.first, range.last, "board 0", error);
            ASSERT_TRUE(file) << error;
            for (const auto& s : snapshots) file->add(s.timeUs, s.gm, s.mfr);
            const uint64_t endUs = snapshots[snapshots.size() - 2].timeUs + 1000;
            ASSERT_TRUE(file->finish(endUs, error)) << error;
            file.reset();

            const Recording recording = pyl71sim::ReadRecording(path);
            std::remove(path.c_str());
            if (std::string(suffix) == ".vcd") {
                std::remove((path.substr(0, path.size() - 4) + ".gtkw").c_str());
                EXPECT_EQ(recording.endUs, endUs) << what.str();
            }
            EXPECT_EQ(recording.unknownValues, 0u) << what.str();
            // Played up to each snapshot's time (the recorder's, which never goes back),
            // the recording holds that snapshot's values.
            std::map<int, uint64_t> now;
            size_t next = 0;
            uint64_t last = 0;
            for (size_t i = 0; i < snapshots.size(); ++i) {
                const auto& s = snapshots[i];
                const uint64_t at = std::max(last, s.timeUs);
                last = at;
                while (next < recording.changes.size() && recording.changes[next].timeUs <= at) {
                    now[recording.changes[next].target] = recording.changes[next].value;
                    ++next;
                }
                // Of snapshots with the same time the last one stays.
                if (i + 1 < snapshots.size() && snapshots[i + 1].timeUs <= at) continue;
                for (unsigned a = 0; a < 512; a += 2) {
                    const bool recorded = a >= range.first && a <= range.last;
                    const auto found = now.find(static_cast<int>(a));
                    ASSERT_EQ(found != now.end(), recorded) << what.str() << ", word " << a;
                    if (recorded) {
                        ASSERT_EQ(found->second, s.gm[a] | s.gm[a + 1] << 8)
                            << what.str() << ", snapshot " << i << ", word 0x" << std::hex << a;
                    }
                }
                uint64_t mfr = 0;
                for (int b = 7; b >= 0; --b) mfr = mfr << 8 | s.mfr[static_cast<size_t>(b)];
                ASSERT_EQ(now[Recording::kMfrTarget], mfr) << what.str() << ", snapshot " << i;
            }
            EXPECT_EQ(next, recording.changes.size()) << what.str() << ": changes after the end";
        }
    }
}

}  // namespace
