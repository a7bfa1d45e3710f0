// The frame trace (PYL71_TRACE) written by sessions that run side by side, and
// the extra ports of PYL71_PORTS counted after the USB boards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BoardList.h"
#include "board_fixture.h"

namespace {

using devlibtest::BoardOptions;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FrameTrace, TwoSessionsOneFileEveryFrameALine) {
    const std::string path = ::testing::TempDir() + "pyl71-trace-test.log";
    std::remove(path.c_str());
    ::setenv("PYL71_TRACE", path.c_str(), 1);
    {
        pyl71sim::SimBoard a(BoardOptions({.identity = 1}));
        pyl71sim::SimBoard b(BoardOptions({.identity = 2}));
        pyl71sim::FakeHost host;
        host.addBoard(a);
        host.addBoard(b);
        host.setEnvironment();
        // Requests on both boards while both stream snapshots: the receive threads
        // and the requesters all write into the one file.
        std::vector<std::thread> users;
        for (int index = 0; index < 2; ++index) {
            users.emplace_back([index] {
                const PylHandle h = PylOpenHandle(index);
                ASSERT_NE(h, PYL_INVALID_HANDLE);
                EXPECT_EQ(PylStartAutoTrans(h, 8), 1);
                // The requests may take less time than one interval: they start once
                // the first snapshot is in, so that every session traces snapshots.
                EXPECT_TRUE(pyl71test::WaitFor([h] {
                    uint8_t gm[512];
                    return PylReadGM(h, gm) == 1;
                }));
                for (int i = 0; i < 200; ++i) {
                    uint16_t word = 0;
                    EXPECT_EQ(PylReadWord(h, 0x0F02, &word), 1);
                }
                EXPECT_EQ(PylCloseHandle(h),
                          1);  // stops the transfer and writes the session's lines out
            });
        }
        for (auto& t : users) t.join();
    }
    ::unsetenv("PYL71_TRACE");

    const auto lines = Lines(path);
    ASSERT_GT(lines.size(), 800u);
    EXPECT_EQ(lines[0].rfind("# pyl71 frame trace: (SECONDS.MICROSECONDS) DIR CMD LEN PAYLOAD", 0),
              0u);
    const std::regex line(R"(\(\d+\.\d{6}\) (tx|rx) ([0-9A-F]{2}) (\d+) (-|[0-9A-F]+|seq=(\d+)))");
    size_t reads = 0, answers = 0, firstSnapshots = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        if (m[4] != "-" && !m[5].matched) {
            EXPECT_EQ(m[4].length(), 2 * std::stoul(m[3])) << lines[i];
        }
        if (m[1] == "tx" && m[2] == "01") {
            EXPECT_EQ(m[4], "0F02");
            ++reads;
        }
        if (m[1] == "rx" && m[2] == "01") ++answers;
        if (m[2] == "A0") {
            EXPECT_EQ(m[3], "520");
        }
        if (m[5] == "1") ++firstSnapshots;  // each session counts its own snapshots from 1
    }
    EXPECT_EQ(reads, 400u);
    EXPECT_EQ(answers, 400u);
    EXPECT_EQ(firstSnapshots, 2u);
    std::remove(path.c_str());
}

// A session that stays open still writes its lines out (at least once a second):
// a reader of the file sees the request and its answer long before the close.
TEST(FrameTrace, WrittenWhileTheSessionStaysOpen) {
    const std::string path = ::testing::TempDir() + "pyl71-trace-open-test.log";
    std::remove(path.c_str());
    ::setenv("PYL71_TRACE", path.c_str(), 1);
    {
        devlibtest::OpenBoard open;
        ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
        uint16_t word = 0;
        ASSERT_EQ(PylReadWord(open.handle, 0x0F02, &word), 1);
        const auto both = [&] {
            bool tx = false, rx = false;
            for (const std::string& l : Lines(path)) {
                tx = tx || l.find(") tx 01 2 0F02") != std::string::npos;
                rx = rx || l.find(") rx 01 3 01") != std::string::npos;
            }
            return tx && rx;
        };
        // Generous: the writer is due within a second, a loaded machine may delay it.
        EXPECT_TRUE(pyl71test::WaitFor(both, 10000)) << "nothing written while open";
        EXPECT_NE(open.handle, PYL_INVALID_HANDLE);  // still open here
    }
    ::unsetenv("PYL71_TRACE");
    std::remove(path.c_str());
}

TEST(ExtraPorts, CountedAfterTheUsbBoards) {
    pyl71sim::SimBoard usb(BoardOptions({.identity = 1}));
    pyl71sim::SimBoard remote(BoardOptions({.identity = 3}));
    pyl71sim::FakeHost host;
    host.addBoard(usb);
    host.setEnvironment();
    ::setenv("PYL71_PORTS", (":" + remote.path() + "::/nonexistent/tty:").c_str(), 1);

    std::vector<pyl71::BoardPort> boards;
    EXPECT_TRUE(pyl71::ListBoards(boards));
    ASSERT_EQ(boards.size(), 3u);
#ifndef _WIN32
    EXPECT_EQ(boards[0].usbPath, "1-1");  // the fake host's USB path (the Windows list names none)
#endif
    EXPECT_EQ(boards[1].devicePath, remote.path());
    EXPECT_EQ(boards[1].usbPath, "");
    EXPECT_EQ(boards[2].devicePath, "/nonexistent/tty");

    EXPECT_EQ(PylCountDevice(), 3);
    const PylHandle h = PylOpenHandle(1);
    ASSERT_NE(h, PYL_INVALID_HANDLE);
    EXPECT_EQ(PylBoardID(h), 3);
    EXPECT_EQ(PylCloseHandle(h), 1);
    EXPECT_EQ(PylOpenHandle(2), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    EXPECT_EQ(PylOpenHandle(3), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NO_BOARD);
    ::unsetenv("PYL71_PORTS");
}

}  // namespace
