// The Windows device list: which devices of the host's list are boards, and the
// port each one is opened on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DeviceRegistry.h"
#include "Discovery.h"

namespace {

struct Case {
    const char* what;
    const char* vidPid;
    const char* service;
    const char* friendlyName;
    bool portsClass;
    const char* path;  // nullptr: not a board
};

// (The host keeps instance ids in upper case, so the case rule of the tokens is
// left to the tests of the matcher itself.)
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

const Case kCases[] = {
    {"a board", "VID_203C&PID_4302", "usbser", "USB Serial Device (COM12)", true, "\\\\.\\COM12"},
    {"digits end at the first other character", "VID_203C&PID_4302", "usbser", "Board (COM3x)",
     true, "\\\\.\\COM3"},
    {"ports above 99 keep their number", "VID_203C&PID_4302", "usbser", "Board (COM300)", true,
     "\\\\.\\COM300"},
    {"another driver", "VID_203C&PID_4302", "usbser2", "USB Serial Device (COM12)", true, nullptr},
    {"a driver name cut short", "VID_203C&PID_4302", "usbse", "USB Serial Device (COM12)", true,
     nullptr},
    {"another product", "VID_203C&PID_4303", "usbser", "USB Serial Device (COM12)", true, nullptr},
    {"not in the Ports class", "VID_203C&PID_4302", "usbser", "USB Serial Device (COM12)", false,
     nullptr},
    {"(COM at the very start", "VID_203C&PID_4302", "usbser", "(COM12) Board", true, nullptr},
    {"(COM without digits", "VID_203C&PID_4302", "usbser", "USB Serial Device (COM)", true,
     nullptr},
    {"no (COM at all", "VID_203C&PID_4302", "usbser", "USB Serial Device", true, nullptr},
    {"a number no port has", "VID_203C&PID_4302", "usbser", "Board (COM12345678)", true, nullptr},
};

class Lister : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { windowstest::RemoveDevicesWithSerialPrefix("PYL71LISTER"); }
    void TearDown() override { windowstest::RemoveDevicesWithSerialPrefix("PYL71LISTER"); }
};

TEST_P(Lister, FindsExactlyTheBoards) {
    const Case& c = GetParam();
    ASSERT_TRUE(windowstest::AddDevice(c.vidPid, "PYL71LISTER1", c.service, c.friendlyName,
                                       c.portsClass ? GUID_DEVCLASS_PORTS : GUID_DEVCLASS_USB));
    std::vector<pyl71::DeviceRecord> records;
    ASSERT_TRUE(pyl71::HostLister().List(records));
    const pyl71::BoardCriteria criteria = pyl71::HostLister().Criteria();
    std::vector<std::string> boards;
    for (const auto& record : records)
        if (pyl71::IsBoard(record, criteria) &&
            record.instanceId.find("PYL71LISTER1") != std::string::npos)
            boards.push_back(record.devicePath);
    if (c.path == nullptr) {
        EXPECT_TRUE(boards.empty()) << boards.front();
    } else {
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(boards[0], c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, Lister, ::testing::ValuesIn(kCases));

// A board whose port is not there is found, and its open fails as a port failure.
TEST(ListerOpen, BoardWithoutItsPortFailsToOpen) {
    windowstest::RemoveDevicesWithSerialPrefix("PYL71LISTER");
    ASSERT_TRUE(
        windowstest::AddDevice("VID_203C&PID_4302", "PYL71LISTER2", "usbser", "Board (COM98)"));
    const pyl71::Enumeration found = pyl71::Enumerate(0);
    EXPECT_EQ(found.result, pyl71::Enumeration::kFailed);
    windowstest::RemoveDevicesWithSerialPrefix("PYL71LISTER");
}

}  // namespace
