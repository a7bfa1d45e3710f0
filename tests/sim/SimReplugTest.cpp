// A board that comes back after an unplug, and the recordings that the
// simulator plays back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "HostLink.h"
#include "Replay.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"

namespace {

using pyl71sim::SimBoard;
using Bytes = std::vector<uint8_t>;

// Command codes for the frames below: readWord fetches the word at the two address bytes that
// follow, and startTransfer starts the automatic transfer that the replug must stop.
constexpr uint8_t readWord = 0x01;
constexpr uint8_t startTransfer = 0xB0;

// Every fault that a test or a command can leave on a board, then an unplug and
// a replug: the board answers as one just plugged in, with its memory kept.
TEST(SimReplug, AReplugClearsEveryFaultAndStopsTheTransfer) {
    using Setup = void (*)(SimBoard&);
    // Each case gives a name for the failure messages and a plain function pointer that sets the
    // fault; lambdas without captures convert to that pointer type.
    const struct {
        const char* fault;
        Setup setup;
    } cases[] = {
        {"silent", [](SimBoard& b) { b.setSilent(true); }},
        {"dropped responses", [](SimBoard& b) { b.dropResponses(5); }},
        {"a long delay", [](SimBoard& b) { b.setResponseDelayMs(600000); }},
        {"refused requests", [](SimBoard& b) { b.refuseRequests(5); }},
        {"wrong end bytes", [](SimBoard& b) { b.wrongEndByteResponses(5); }},
        {"wrong lengths", [](SimBoard& b) { b.wrongLengthResponses(5); }},
    };
    // A new board for each case, so no fault carries over into the next case.
    for (const auto& c : cases) {
        SimBoard board;
        // Set before anything else, so that the read after the replug shows the memory came
        // through the unplug.
        board.setWord(0x20, 0xBEEF);
        {
            // This link's scope ends at the closing brace, before the fault is set and the board
            // is unplugged.
            HostLink host(board.path());
            // The argument bytes 0x00, 0x64 only need to start a transfer, so that the replug has
            // one running to stop.
            host.send(SimBoard::frame(startTransfer, {0x00, 0x64}));
            ASSERT_TRUE(host.response(20000)) << c.fault;
            ASSERT_TRUE(board.autoTransferRunning()) << c.fault;
        }
        // The fault goes on after the transfer started, so both are in force at the unplug.
        c.setup(board);
        board.hangUp();
        board.replug();
        // Checked before a new link opens, so the stop comes from the replug and not from a later
        // request.
        EXPECT_FALSE(board.autoTransferRunning()) << c.fault;
        HostLink host(board.path());
        ASSERT_TRUE(host.ok()) << c.fault;
        host.send(SimBoard::frame(readWord, {0x00, 0x20}));
        // A 600000 ms delay still in force would run far past this 20000 ms wait, so an answer
        // here shows the delay was cleared.
        const auto answer = host.response(20000);
        ASSERT_TRUE(answer) << c.fault << ": no answer after the replug";
        EXPECT_EQ(answer->end, 0x03) << c.fault;
        // The 0xBEEF set above comes back high byte first, after a leading 1.
        EXPECT_EQ(answer->payload, (Bytes{1, 0xBE, 0xEF})) << c.fault;
    }
}

// A file of the test's own, removed at the end.
class TempFile {
public:
    // The 4 given to mkstemps keeps the ".csv" suffix out of the six replaced characters; if
    // creation fails, path_ stays empty and nothing is written.
    explicit TempFile(const std::string& text) {
        char name[] = "/tmp/pyl71-replay-XXXXXX.csv";
        const int fd = ::mkstemps(name, 4);
        if (fd >= 0) {
            ::close(fd);
            path_ = name;
            std::ofstream(path_) << text;
        }
    }
    // Removes only a file that the constructor created.
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // Copying is deleted, so two objects never remove the same file.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(SimReplayCsv, ReadsTheRowsOfARecording) {
    // One row ends in CRLF, the 100000 row comes after the 250000 row, and the 0x0700 row lies
    // outside global memory.
    const TempFile file(
        "time_us,address,old,new\n"
        "0,0x0100,,0x1234\n"
        "0,0x0310,,0x0000000000000021\n"
        "250000,0x0100,0x1234,0x1235\r\n"
        "100000,0x0310,0x0000000000000021,0x8000000000000021\n"
        "300000,0x0700,0x0000,0x0001\n");
    // The expected changes come out sorted by time, with 0x0310 read as MFR and the CRLF row
    // parsed.
    const auto recording = pyl71sim::ReadRecording(file.path());
    ASSERT_EQ(recording.changes.size(), 4u);  // the row outside global memory is no signal
    // 250000 is the latest kept row; the dropped 0x0700 row at 300000 does not count.
    EXPECT_EQ(recording.endUs, 250000u);
    const struct {
        uint64_t timeUs;
        int target;
        uint64_t value;
    } expected[] = {
        {0, 0x100, 0x1234},
        {0, pyl71sim::Recording::kMfrTarget, 0x21},
        {100000, pyl71sim::Recording::kMfrTarget, 0x8000000000000021},
        {250000, 0x100, 0x1235},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recording.changes[i].timeUs, expected[i].timeUs) << i;
        EXPECT_EQ(recording.changes[i].target, expected[i].target) << i;
        EXPECT_EQ(recording.changes[i].value, expected[i].value) << i;
    }
}

TEST(SimReplayCsv, RefusesWhatIsNoRecordingAndNamesTheLine) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "empty file"},
        {"time,addr\n0,0x0100,,0x1\n", "line 1: not a recording"},
        {"time_us,address,old,new\n0,0x0100,0x1\n", "line 2: expected"},
        {"time_us,address,old,new\n-5,0x0100,,0x1\n", "line 2: time_us"},
        {"time_us,address,old,new\n0,0x0100,,0x1\nx,0x0100,0x1,0x2\n", "line 3: time_us"},
        {"time_us,address,old,new\n0,256,,0x1\n", "line 2: address"},
        {"time_us,address,old,new\n0,0x0100,,12\n", "line 2: new"},
        {"time_us,address,old,new\n0,0x0100,,0x10000\n", "line 2: a word's value"},
        {"time_us,address,old,new\n0,0x0700,,0x1\n", "no global memory word or MFR rows"},
    };
    for (const auto& c : cases) {
        const TempFile file(c.text);
        // Only std::runtime_error is caught here; a file that reads without a throw is reported as
        // accepted.
        try {
            pyl71sim::ReadRecording(file.path());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            // Only a substring is matched, so the message may carry more around the reason.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << e.what() << " / expected " << c.reason;
        }
    }
}

}  // namespace
