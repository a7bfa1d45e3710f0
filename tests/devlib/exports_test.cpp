// Exported functions: results and last-error values, in the order the checks run.
// Built once per revision; each revision expects its own column.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"

using devlibtest::OpenBoard;

namespace {

// True only in builds for revision 3; every expectation that differs between revisions picks its
// value with this flag.
constexpr bool kCurrent = PYL71_REVISION == 3;
// The revision's highest address a word read may name: a read at kBound is expected to go out, and
// one at kBound + 2 to be refused without sending.
constexpr uint32_t kBound = pyl71::kRevision.addressBound;

// The first expectation holds only while no exported function has been called in this process, so
// this test relies on running before any other call; the version call then sets the last error to
// OK.
TEST(Exports, LastErrorIsNinetyNineUntilTheFirstCall) {
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NOTHING_CALLED);
    // Revision 3 builds expect version 0x0300, others 0x0100.
    EXPECT_EQ(PylGetVersion(), kCurrent ? 0x0300 : 0x0100);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
}

// The address of a local is a value no open ever returned; before any open the refusal is
// PYL_ERR_NEVER_OPENED, while HandlesThatAreNotOpenAreRefused expects PYL_ERR_ARGUMENT for such
// values once a board was opened.
TEST(Exports, CloseBeforeAnyOpenIsRefused) {
    int local = 0;
    EXPECT_EQ(PylCloseHandle(reinterpret_cast<PylHandle>(&local)), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NEVER_OPENED);
}

// One handle-taking export wrapped so it can be called with any handle value; failure is the
// result it must give when it refuses the handle.
struct HandleCall {
    std::string name;
    std::function<int32_t(PylHandle)> call;
    int32_t failure;
};

// The buffer and word are static because the lambdas capture nothing; 2048 bytes covers every
// length passed here.
std::vector<HandleCall> HandleCalls() {
    static uint8_t buffer[2048];
    static uint16_t word;
    std::vector<HandleCall> calls = {
        {"StartAutoTrans", [](PylHandle h) { return PylStartAutoTrans(h, 100); }, 0},
        {"StopAutoTrans", [](PylHandle h) { return PylStopAutoTrans(h); }, 0},
        {"CloseHandle", [](PylHandle h) { return PylCloseHandle(h); }, 0},
        {"ReadWord", [](PylHandle h) { return PylReadWord(h, 0, &word); }, 0},
        {"WriteWord", [](PylHandle h) { return PylWriteWord(h, 0, 1); }, 0},
        {"ReadProtect", [](PylHandle h) { return PylReadProtect(h, 0, buffer); }, 0},
        {"WriteProtect", [](PylHandle h) { return PylWriteProtect(h, 0, buffer); }, 0},
        {"ReadGM", [](PylHandle h) { return PylReadGM(h, buffer); }, 0},
        {"ReadMFR", [](PylHandle h) { return PylReadMFR(h, buffer); }, 0},
        {"ReadData", [](PylHandle h) { return PylReadData(h, 0, 4, buffer); }, 0},
        {"WriteData", [](PylHandle h) { return PylWriteData(h, 0, 4, buffer); }, 0},
    };
#if PYL71_REVISION == 3
    calls.push_back({"ReadByte", [](PylHandle h) { return PylReadByte(h, 1, buffer); }, 0});
    calls.push_back({"WriteByte", [](PylHandle h) { return PylWriteByte(h, 1, 5); }, 0});
    // BoardID reports a refused handle with -1, where every other call here gives 0.
    calls.push_back({"BoardID", [](PylHandle h) { return PylBoardID(h); }, -1});
    calls.push_back({"SetWaitTimeMs_WaitCount",
                     [](PylHandle h) { return PylSetWaitTimeMs_WaitCount(h, 1, 10); }, 0});
    calls.push_back({"SetTimeOutMs", [](PylHandle h) { return PylSetTimeOutMs(h, 500); }, 0});
#endif
    return calls;
}

// 0, -1, a value never given out and a closed handle are all refused with 4;
// nothing is sent and nothing is written through them.
TEST(Exports, HandlesThatAreNotOpenAreRefused) {
    // The fixture opens the board, and the handle is closed at once, so `closed` is a value once
    // given out but no longer open.
    OpenBoard open;
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    const PylHandle closed = open.handle;
    ASSERT_TRUE(open.Close());
    // Clearing the board's request log makes the final count see only requests sent by the refused
    // calls.
    open.board.clearRequests();
    // The 0x5A pattern doubles as a handle value: anything written through it would change the
    // pattern, which the comparison after the loop catches.
    std::vector<uint8_t> garbage(4096, 0x5A);
    const PylHandle values[] = {0, PYL_INVALID_HANDLE, reinterpret_cast<PylHandle>(garbage.data()),
                                closed};
    for (const PylHandle value : values) {
        for (const HandleCall& c : HandleCalls()) {
            EXPECT_EQ(c.call(value), c.failure) << c.name << " on " << value;
            // Every refusal, including CloseHandle on the closed handle, sets the last error to 4
            // (PYL_ERR_ARGUMENT).
            EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT) << c.name << " on " << value;
        }
    }
    EXPECT_EQ(garbage, std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(open.board.requestCount(), 0u);
}

// Sentinel no real last error takes, marking rows whose call must leave the last error as the
// preceding odd-address read set it.
constexpr int32_t kUnchanged = -100;

struct ArgumentRow {
    std::string name;
    std::function<int32_t(PylHandle)> call;
    int32_t result;
    int32_t lastError;  // kUnchanged: the call leaves the last error alone
    // True when at least one request reaches the board during the call.
    bool sends;
};

// The buffer holds 2048 bytes, the 1024 words of the "whole chip" write. Example: "ReadData low 16
// bits" passes address 0x10000 and count 0x10001 and expects success, as if the low 16 bits were
// taken: address 0, one word. "ReadData past chip end" asks for 2 words at 0x07FE, which would end
// at 0x0802, and is refused, while 1 word there is read. StopAutoTrans when not running succeeds
// and sends in the earlier revision, but fails with 8 in the current one.
std::vector<ArgumentRow> ArgumentRows() {
    static uint8_t buffer[2048];
    static uint16_t word;
    std::vector<ArgumentRow> rows = {
        {"ReadWord odd", [](PylHandle h) { return PylReadWord(h, 0x0F03, &word); }, 0, 4, false},
        {"ReadWord above bound", [](PylHandle h) { return PylReadWord(h, kBound + 2, &word); }, 0,
         4, false},
        {"ReadWord at bound", [](PylHandle h) { return PylReadWord(h, kBound, &word); }, 1, 0,
         true},
        {"ReadWord no pointer", [](PylHandle h) { return PylReadWord(h, 0, nullptr); }, 0, 4,
         false},
        {"WriteWord 32-bit address", [](PylHandle h) { return PylWriteWord(h, 0x10000, 1); }, 0, 4,
         false},
        {"WriteWord odd", [](PylHandle h) { return PylWriteWord(h, 0x0011, 1); }, 0, 4, false},
        {"WriteWord refused by board", [](PylHandle h) { return PylWriteWord(h, 0x0F02, 1); }, 0,
         kCurrent ? 6 : 4, kCurrent},
        {"ReadProtect 64", [](PylHandle h) { return PylReadProtect(h, 64, buffer); }, 0, 4, false},
        {"ReadProtect low 16 bits", [](PylHandle h) { return PylReadProtect(h, 0x10005, buffer); },
         1, 0, true},
        {"ReadProtect no pointer", [](PylHandle h) { return PylReadProtect(h, 0, nullptr); }, 0, 4,
         false},
        {"WriteProtect 64", [](PylHandle h) { return PylWriteProtect(h, 64, buffer); }, 0, 4,
         false},
        {"WriteProtect no pointer", [](PylHandle h) { return PylWriteProtect(h, 1, nullptr); }, 0,
         4, false},
        {"ReadData 0 words", [](PylHandle h) { return PylReadData(h, 0, 0, buffer); }, 0, 4, false},
        {"ReadData past chip end", [](PylHandle h) { return PylReadData(h, 0x07FE, 2, buffer); }, 0,
         4, false},
        {"ReadData last word", [](PylHandle h) { return PylReadData(h, 0x07FE, 1, buffer); }, 1, 0,
         true},
        {"ReadData 1025 words", [](PylHandle h) { return PylReadData(h, 0, 1025, buffer); }, 0, 4,
         false},
        {"ReadData low 16 bits",
         [](PylHandle h) { return PylReadData(h, 0x10000, 0x10001, buffer); }, 1, 0, true},
        {"ReadData no buffer", [](PylHandle h) { return PylReadData(h, 0, 1, nullptr); }, 0, 4,
         false},
        {"WriteData 0 words", [](PylHandle h) { return PylWriteData(h, 0, 0, buffer); }, 0, 4,
         false},
        {"WriteData no data", [](PylHandle h) { return PylWriteData(h, 0, 1, nullptr); }, 0, 4,
         false},
        {"WriteData whole chip", [](PylHandle h) { return PylWriteData(h, 0, 1024, buffer); }, 1, 0,
         true},
        {"StartAutoTrans 7", [](PylHandle h) { return PylStartAutoTrans(h, 7); }, 0, 4, false},
        {"StartAutoTrans 801", [](PylHandle h) { return PylStartAutoTrans(h, 801); }, 0, 4, false},
        {"StopAutoTrans not running", [](PylHandle h) { return PylStopAutoTrans(h); },
         kCurrent ? 0 : 1, kCurrent ? 8 : 0, !kCurrent},
        {"ReadGM not running", [](PylHandle h) { return PylReadGM(h, buffer); }, 0, 8, false},
        {"ReadGM no buffer", [](PylHandle h) { return PylReadGM(h, nullptr); }, 0, 4, false},
        {"ReadMFR not running", [](PylHandle h) { return PylReadMFR(h, buffer); }, 0, 8, false},
        {"ReadMFR no buffer", [](PylHandle h) { return PylReadMFR(h, nullptr); }, 0, 4, false},
    };
#if PYL71_REVISION == 3
    rows.push_back({"ReadByte no pointer", [](PylHandle h) { return PylReadByte(h, 0, nullptr); },
                    0, 4, false});
    rows.push_back({"ReadByte above bound",
                    [](PylHandle h) { return PylReadByte(h, 0x0F05, buffer); }, 0, 4, false});
    rows.push_back(
        {"ReadByte negative", [](PylHandle h) { return PylReadByte(h, -1, buffer); }, 0, 4, false});
    // The wait settings are refused one past their limits, 101 ms and 5001 counts, and accepted at
    // 100 and 5000 without sending and without touching the last error.
    rows.push_back({"WaitTime 101",
                    [](PylHandle h) { return PylSetWaitTimeMs_WaitCount(h, 101, 0); }, 0, 4,
                    false});
    rows.push_back({"WaitCount 5001",
                    [](PylHandle h) { return PylSetWaitTimeMs_WaitCount(h, 0, 5001); }, 0, 4,
                    false});
    rows.push_back({"Wait settings in range",
                    [](PylHandle h) { return PylSetWaitTimeMs_WaitCount(h, 100, 5000); }, 1,
                    kUnchanged, false});
    rows.push_back(
        {"TimeOut", [](PylHandle h) { return PylSetTimeOutMs(h, 700); }, 1, kUnchanged, false});
    rows.push_back({"BoardID", [](PylHandle h) { return PylBoardID(h); }, 2, 0, true});
#endif
    return rows;
}

TEST(Exports, ArgumentChecksAndResults) {
    pyl71sim::SimOptions options;
    // The simulated board gets identity 0x0006 before the fixture opens it; the BoardID row
    // expects 2 from this board.
    options.identity = 0x0006;
    OpenBoard open(options);
    ASSERT_NE(open.handle, PYL_INVALID_HANDLE);
    uint16_t word;
    for (const ArgumentRow& row : ArgumentRows()) {
        // Address 1 is odd, so this read is refused with 4 without sending; each row thus starts
        // from last error 4, which is what a row marked kUnchanged must still show afterwards.
        PylReadWord(open.handle, 1, &word);  // leaves last error 4
        open.board.clearRequests();
        // Only rows expected to succeed go through devlibtest::Patiently; a refusal is checked on
        // a single call.
        const int32_t result = row.result == 1
                                   ? devlibtest::Patiently([&] { return row.call(open.handle); })
                                   : row.call(open.handle);
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(PylGetLastError(), row.lastError == kUnchanged ? 4 : row.lastError) << row.name;
        // Compares only whether any request reached the board, not how many.
        EXPECT_EQ(open.board.requestCount() > 0, row.sends) << row.name;
    }
    // A refusal leaves the handle usable.
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(open.handle, 0, &word); }), 1);
    EXPECT_TRUE(open.Close());
    // The last call before closing was a successful read that left 0, so both revisions expect 0
    // here.
    EXPECT_EQ(PylGetLastError(), 0);
}

TEST(Exports, ClosedHandleCannotBeClosedAgain) {
    OpenBoard open;
    const PylHandle handle = open.handle;
    ASSERT_TRUE(open.Close());
    // A second close of a handle once opened is an argument error, not PYL_ERR_NEVER_OPENED.
    EXPECT_EQ(PylCloseHandle(handle), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
}

TEST(Exports, OpenWithoutBoardAtIndex) {
    OpenBoard open;
    // Only index 0 has a board, held open by the fixture: indexes 1 and -1 find no board, and
    // index 0 fails on the port instead.
    EXPECT_EQ(PylOpenHandle(1), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NO_BOARD);
    EXPECT_EQ(PylOpenHandle(-1), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NO_BOARD);
    // The board is held by this process already: its port does not open twice.
    EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
}

// The earlier revision's close leaves the last error alone; the current one clears it.
TEST(Exports, CloseSetsLastErrorByRevision) {
    OpenBoard open;
    uint16_t word;
    // The odd address leaves last error 4 before the close.
    PylReadWord(open.handle, 1, &word);
    ASSERT_TRUE(open.Close());
    EXPECT_EQ(PylGetLastError(), kCurrent ? 0 : 4);
}

}  // namespace
