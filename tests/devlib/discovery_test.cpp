// Finding boards: the matching rules on device records, the sysfs reader on fake
// host trees, and the exports that count, open and identify boards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Discovery.h"
#include "board_fixture.h"

using namespace pyl71;
using devlibtest::BoardOptions;

namespace {

constexpr bool kCurrent = PYL71_REVISION == 3;

// ---- matching rules ----

struct RecordCase {
    const char* name;
    DeviceRecord record;
    bool board;
};

BoardCriteria Criteria() {
    BoardCriteria c;
    c.service = "usbser";
    return c;
}

class RecordTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTable, Matches) {
    EXPECT_EQ(IsBoard(GetParam().record, Criteria()), GetParam().board) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTable,
    ::testing::Values(
        RecordCase{"Board", {"USB\\VID_203C&PID_4302\\5&1A2B", "usbser", "Ports", 3, "p"}, true},
        RecordCase{"HashSeparators", {"USB#VID_203C#PID_4302#x", "usbser", "Ports", 3, "p"}, true},
        RecordCase{
            "LowerCaseVendor", {"USB\\VID_203c&PID_4302\\1", "usbser", "Ports", 3, "p"}, false},
        RecordCase{
            "VendorPrefixOnly", {"USB\\VID_203C0&PID_4302\\1", "usbser", "Ports", 3, "p"}, false},
        RecordCase{"LastVendorTokenCounts",
                   {"USB\\VID_203C&PID_4302&VID_1234", "usbser", "Ports", 3, "p"},
                   false},
        RecordCase{"LastVendorTokenMatches",
                   {"USB\\VID_1234&PID_4302&VID_203C", "usbser", "Ports", 3, "p"},
                   true},
        RecordCase{"LastProductTokenCounts",
                   {"USB\\VID_203C&PID_4302\\PID_0001", "usbser", "Ports", 3, "p"},
                   false},
        RecordCase{"NoProduct", {"USB\\VID_203C\\1", "usbser", "Ports", 3, "p"}, false},
        RecordCase{"OtherDriver", {"USB\\VID_203C&PID_4302\\1", "usbser2", "Ports", 3, "p"}, false},
        RecordCase{"DriverPrefix", {"USB\\VID_203C&PID_4302\\1", "usbse", "Ports", 3, "p"}, false},
        RecordCase{"OtherClass", {"USB\\VID_203C&PID_4302\\1", "usbser", "Modem", 3, "p"}, false},
        RecordCase{
            "NoPortNumber", {"USB\\VID_203C&PID_4302\\1", "usbser", "Ports", -1, "p"}, false},
        RecordCase{"EmptyId", {"", "usbser", "Ports", 3, "p"}, false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(Tokens, LastTokenWithPrefix) {
    EXPECT_EQ(LastTokenWithPrefix("A\\VID_1&VID_2#VID_3\\x", "VID_"), "VID_3");
    EXPECT_EQ(LastTokenWithPrefix("VID_1", "VID_"), "VID_1");
    EXPECT_EQ(LastTokenWithPrefix("PID_1", "VID_"), "");
    EXPECT_EQ(LastTokenWithPrefix("", "VID_"), "");
}

// ---- sysfs reader ----

std::vector<DeviceRecord> ListHost() {
    std::vector<DeviceRecord> records;
    EXPECT_TRUE(HostLister().List(records));
    return records;
}

TEST(Sysfs, RecordsInPortOrderWithTheirFacts) {
    pyl71sim::FakeHost host;
    host.addDevice(10, "203c", "4302", "cdc_acm", "/dev/null");
    host.addDevice(2, "203C", "4302", "cdc_acm", "/dev/null");
    host.addDevice(3, "1234", "4302", "usb_serial", "/dev/null");
    host.setEnvironment();
    const std::vector<DeviceRecord> records = ListHost();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].portNumber, 2);
    EXPECT_EQ(records[1].portNumber, 3);
    EXPECT_EQ(records[2].portNumber, 10);
    EXPECT_EQ(LastTokenWithPrefix(records[0].instanceId, "VID_"), "VID_203C");
    EXPECT_EQ(LastTokenWithPrefix(records[0].instanceId, "PID_"), "PID_4302");
    EXPECT_EQ(records[0].service, "cdc_acm");
    EXPECT_EQ(records[0].deviceClass, "Ports");
    EXPECT_EQ(records[0].devicePath, host.devRoot() + "/ttyACM2");
    EXPECT_EQ(records[1].service, "usb_serial");
    EXPECT_EQ(LastTokenWithPrefix(records[2].instanceId, "VID_"), "VID_203C");  // upper-cased
    EXPECT_EQ(Enumerate(-1).count, 2);
}

// The message goes to standard error: standard output is the program's (a script
// reads a count from it).
TEST(Sysfs, NoDeviceListPrintsTheMessage) {
    setenv("PYL71_SYSFS_ROOT", "/nonexistent/sys", 1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PylCountDevice(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No HDEVINFO available for USB\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
    EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NO_BOARD);
}

// ---- several simulated boards ----

struct Boards {
    std::vector<std::unique_ptr<pyl71sim::SimBoard>> boards;
    pyl71sim::FakeHost host;
    explicit Boards(std::vector<uint16_t> identities) {
        for (uint16_t id : identities) {
            pyl71sim::SimOptions options;
            options.identity = id;
            boards.push_back(std::make_unique<pyl71sim::SimBoard>(BoardOptions(options)));
            host.addBoard(*boards.back());
        }
        host.setEnvironment();
    }
};

TEST(Boards, CountStopsAtTheLimit) {
    Boards five({0, 1, 2, 3, 0});
    EXPECT_EQ(PylCountDevice(), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
    Boards two({0, 1});
    EXPECT_EQ(PylCountDevice(), 2);
    Boards three({0, 1, 2});
    EXPECT_EQ(PylCountDevice(), kCurrent ? 3 : -1);
}

// Boards are numbered in the host's order, not by identity; a device bound to
// another driver is not a board.
TEST(Boards, OpenByIndexInHostOrder) {
    Boards host({1, 0});
    host.host.addDevice(5, "203c", "4302", "usbserial", host.boards[0]->path());
    host.boards[0]->setWord(0x0010, 0xB0B0);
    host.boards[1]->setWord(0x0010, 0xA0A0);
    EXPECT_EQ(PylCountDevice(), 2);
    const PylHandle first = PylOpenHandle(0);
    ASSERT_NE(first, PYL_INVALID_HANDLE);
    uint16_t word = 0;
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(first, 0x0010, &word); }), 1);
    EXPECT_EQ(word, 0xB0B0);
    const PylHandle second = PylOpenHandle(1);
    ASSERT_NE(second, PYL_INVALID_HANDLE);
    EXPECT_EQ(devlibtest::Patiently([&] { return PylReadWord(second, 0x0010, &word); }), 1);
    EXPECT_EQ(word, 0xA0A0);
    EXPECT_EQ(PylOpenHandle(2), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_NO_BOARD);
    EXPECT_EQ(PylCloseHandle(first), 1);
    EXPECT_EQ(PylCloseHandle(second), 1);
}

// The port path is held in a fixed buffer; a longer path is a failed open.
TEST(Boards, OverlongDevicePathFailsToOpen) {
    Boards one({0});
    std::string dev = "/tmp/pyl71-long-" + std::to_string(getpid());
    const std::string top = dev;
    while (dev.size() < 300) dev += "/" + std::string(60, 'd');
    std::filesystem::create_directories(dev);
    std::filesystem::create_symlink(one.boards[0]->path(), dev + "/ttyACM0");
    setenv("PYL71_DEV_ROOT", dev.c_str(), 1);
    EXPECT_EQ(PylOpenHandle(0), PYL_INVALID_HANDLE);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    std::filesystem::remove_all(top);
}

#if PYL71_REVISION == 3

TEST(Boards, SearchReadsEachIdentity) {
    Boards one({0x0006});
    uint8_t count = 0;
    uint8_t ids[4] = {0, 0, 0, 0};
    EXPECT_EQ(PylSearchBoard(&count, ids), 1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
    EXPECT_EQ(count, 1);
    const uint8_t expected[4] = {0x02, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(ids, expected, 4));
    // The boards were opened and closed again: a close now is not "never opened".
    EXPECT_EQ(PylCloseHandle(0), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
}

TEST(Boards, SearchWithoutIdentitiesOnlyCounts) {
    Boards two({1, 2});
    uint8_t count = 0;
    EXPECT_EQ(PylSearchBoard(&count, nullptr), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(two.boards[0]->requestCount() + two.boards[1]->requestCount(), 0u);
    EXPECT_EQ(PylSearchBoard(nullptr, nullptr), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
}

TEST(Boards, SearchWithTooManyBoards) {
    Boards five({0, 1, 2, 3, 0});
    uint8_t count = 0;
    uint8_t ids[4] = {1, 2, 3, 4};
    EXPECT_EQ(PylSearchBoard(&count, ids), 1);
    EXPECT_EQ(count, 0xFF);
    const uint8_t expected[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(ids, expected, 4));
}

// A board held open (here by this process, and by another process) is 0x80.
TEST(Boards, SearchMarksHeldBoards) {
    Boards three({3, 1, 2});
    const PylHandle held = PylOpenHandle(1);
    ASSERT_NE(held, PYL_INVALID_HANDLE);
    {
        devlibtest::HeldByOtherProcess other(three.boards[2]->path());
        ASSERT_TRUE(other.held());
        uint8_t count = 0;
        uint8_t ids[4] = {};
        EXPECT_EQ(PylSearchBoard(&count, ids), 1);
        EXPECT_EQ(count, 3);
        const uint8_t expected[4] = {0x03, 0x80, 0x80, 0xFF};
        EXPECT_EQ(0, std::memcmp(ids, expected, 4));
    }
    EXPECT_EQ(PylBoardID(held), 1);
    EXPECT_EQ(PylCloseHandle(held), 1);
}

// An identification read that fails ends the search; the identities read so far stay.
// The search reports the read's own last error (here 10), not the 0 that closing the
// board would leave: a failed search must not read as a success, and the caller
// learns why it failed.
TEST(Boards, SearchEndsAtAFailedIdentityRead) {
    Boards two({2, 1});
    two.boards[1]->setSilent(true);
    uint8_t count = 0x55;
    uint8_t ids[4] = {};
    // The silent board costs the default time-out and three recovery tries (short
    // ones here: it answers none of them).
    const pyl71test::ShortRecoveryTries shortTries;
    EXPECT_EQ(PylSearchBoard(&count, ids), 0);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_TIMEOUT_FAILED);
    EXPECT_EQ(count, 0x55);
    const uint8_t expected[4] = {0x02, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(ids, expected, 4));
}

#endif

}  // namespace
