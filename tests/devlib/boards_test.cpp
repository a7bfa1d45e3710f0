// The public board list (pyl71boards.h): boards with their ports and states, port
// names, and opening a board by its port. The list itself is read from C.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pyl71boards.h"

// Defined in boards_c.c with C linkage. It returns the board count, -1 when no list could be made,
// or -2 when asking past the end of the list still gave a port, state or holder.
extern "C" int ListBoardsInC(int look, char* out, size_t capacity);

namespace {

// One parsed line of ListBoardsInC output. State and holder stay -1 unless their fields are
// parsed.
struct Listed {
    std::string port, usbPath, serial;
    int state = -1, holder = -1;
};

// Gets the list as text from C, then splits each "PORT|USBPATH|SERIAL|STATE|HOLDER" line on '|'.
// With look false the list comes from PylListPorts instead of PylListBoards.
std::vector<Listed> List(bool look = true) {
    char text[4096];
    const int count = ListBoardsInC(look ? 1 : 0, text, sizeof text);
    EXPECT_GE(count, 0);
    std::vector<Listed> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Listed b;
        std::string state, holder;
        std::getline(fields, b.port, '|');
        std::getline(fields, b.usbPath, '|');
        std::getline(fields, b.serial, '|');
        std::getline(fields, state, '|');
        std::getline(fields, holder, '|');
        // std::stoi throws std::invalid_argument on an empty or non-numeric field, so a malformed
        // line ends the test with an exception.
        b.state = std::stoi(state);
        b.holder = std::stoi(holder);
        out.push_back(b);
    }
    // Fails when the count returned by C and the number of parsed lines disagree.
    EXPECT_EQ(out.size(), static_cast<size_t>(count));
    return out;
}

// A board on the USB, then ports of PYL71_PORTS: a tty path that is not there
// and a network port nobody listens on.
TEST(BoardList, ShowsEachBoardWithItsPortAndState) {
    pyl71sim::HostedBoard hosted;
    hosted.host.setSerial(0, "PYL0007");
    const std::string missing = hosted.host.devRoot() + "/ttyNOTHERE";
    ::setenv("PYL71_PORTS", (missing + ":socket://127.0.0.1:1").c_str(), 1);

    // Expected order: the USB board first, then the PYL71_PORTS entries in the order given, so
    // three entries.
    std::vector<Listed> boards = List();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].serial, "PYL0007");
    EXPECT_FALSE(boards[0].usbPath.empty());
    EXPECT_EQ(boards[0].state, PYL_BOARD_FREE);
    // A free board reports holder 0; only a busy one names a process.
    EXPECT_EQ(boards[0].holder, 0);
    EXPECT_EQ(boards[1].port, missing);
    EXPECT_EQ(boards[1].usbPath, "");
    EXPECT_EQ(boards[1].state, PYL_BOARD_ABSENT);
    EXPECT_EQ(boards[2].port, "socket://127.0.0.1:1");
    EXPECT_EQ(boards[2].state, PYL_BOARD_UNREACHABLE);

    // Open by index: the list shows the port busy, held by this process.
    const PylHandle h = PylOpenHandle(0);
    ASSERT_NE(h, PYL_INVALID_HANDLE);
    boards = List();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].state, PYL_BOARD_BUSY);
    // The holder is the process id of the process holding the port.
    EXPECT_EQ(boards[0].holder, static_cast<int>(::getpid()));
    EXPECT_EQ(PylCloseHandle(h), 1);
    ::unsetenv("PYL71_PORTS");
}

// The same boards without looking at them, and one port looked at alone, listed or
// not: its state, holder and reason as the full list gives them.
TEST(BoardList, ListsPortsWithoutLookingAndLooksAtOnePort) {
    pyl71sim::HostedBoard hosted;
    const std::string missing = hosted.host.devRoot() + "/ttyNOTHERE";
    const std::string refused = "socket://127.0.0.1:1";
    ::setenv("PYL71_PORTS", (missing + ":" + refused).c_str(), 1);
    // Taken before any open, so entry 0 is free here. The later calls show the state only from the
    // unlooked list and from PylPortState.
    const std::vector<Listed> looked = List();
    ::unsetenv("PYL71_PORTS");
    ASSERT_EQ(looked.size(), 3u);
    const PylHandle h = PylOpenHandle(0);
    ASSERT_NE(h, PYL_INVALID_HANDLE);

    ::setenv("PYL71_PORTS", (missing + ":" + refused).c_str(), 1);
    // PylListPorts gives the same ports, USB paths and serials as PylListBoards, but state UNKNOWN
    // and holder 0 for every entry.
    const std::vector<Listed> unlooked = List(false);
    ::unsetenv("PYL71_PORTS");
    ASSERT_EQ(unlooked.size(), looked.size());
    for (size_t i = 0; i < looked.size(); ++i) {
        EXPECT_EQ(unlooked[i].port, looked[i].port);
        EXPECT_EQ(unlooked[i].usbPath, looked[i].usbPath);
        EXPECT_EQ(unlooked[i].serial, looked[i].serial);
        EXPECT_EQ(unlooked[i].state, PYL_BOARD_UNKNOWN);  // even the one this process holds
        EXPECT_EQ(unlooked[i].holder, 0);
    }

    // Expected state and holder for each port looked at alone, and a piece of the reason text. An
    // empty piece matches any reason, because find("") returns 0.
    const struct {
        std::string port;
        int32_t state, holder;
        const char* reason;  // a part of it
    } cases[] = {
        {looked[0].port, PYL_BOARD_BUSY, static_cast<int32_t>(::getpid()), "held by process"},
        {missing, PYL_BOARD_ABSENT, 0, "No such file"},
        {refused, PYL_BOARD_UNREACHABLE, 0, "refused"},
        {"/dev/null", PYL_BOARD_FREE, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        int32_t holder = -1;
        char reason[256] = "unset";
        // Sets the last error to PYL_ERR_PORT first. The check two lines down then shows that
        // PylPortState leaves the last error as it found it.
        EXPECT_EQ(PylOpenPort("/nonexistent/ttyACM9"), PYL_INVALID_HANDLE);
        // Holder and reason are preset (-1, "unset") so the checks prove PylPortState writes them.
        EXPECT_EQ(PylPortState(c.port.c_str(), &holder, reason, sizeof reason), c.state);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);  // the failed open's, left as it was
        EXPECT_EQ(holder, c.holder);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        // The reason is empty exactly when the port is free; every other state carries text.
        EXPECT_EQ(c.state == PYL_BOARD_FREE, reason[0] == '\0') << reason;
    }
    // Null holder and reason pointers with size 0 are accepted; only the state is returned.
    EXPECT_EQ(PylPortState(refused.c_str(), nullptr, nullptr, 0), PYL_BOARD_UNREACHABLE);
    // A null name, an empty name and a socket name without a port are all refused with -1 and
    // PYL_ERR_ARGUMENT.
    for (const char* name : {static_cast<const char*>(nullptr), "", "socket://nohost"}) {
        EXPECT_EQ(PylPortState(name, nullptr, nullptr, 0), -1);
        EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    }
    EXPECT_EQ(PylCloseHandle(h), 1);
}

// valid is the expected return (1 or 0). Kind, host and port are checked only when valid is 1.
struct NameCase {
    const char* name;
    int valid;
    int kind;
    const char* host;
    uint16_t port;
};

TEST(BoardList, ParsesPortNames) {
    // The scheme matches in any case, and brackets are taken off an IPv6 host. Invalid names: a
    // missing port, an empty host, 99999 (above the 16-bit port range) and an empty name.
    const NameCase cases[] = {
        {"/dev/ttyACM0", 1, PYL_PORT_TERMINAL, "", 0},
        {"COM7", 1, PYL_PORT_TERMINAL, "", 0},
        {"socket://lab-pc:3001", 1, PYL_PORT_SOCKET, "lab-pc", 3001},
        {"RFC2217://10.0.0.5:4702", 1, PYL_PORT_RFC2217, "10.0.0.5", 4702},
        {"rfc2217://[::1]:4702", 1, PYL_PORT_RFC2217, "::1", 4702},
        {"socket://lab-pc", 0, 0, "", 0},
        {"socket://:3001", 0, 0, "", 0},
        {"socket://lab-pc:99999", 0, 0, "", 0},
        {"", 0, 0, "", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t kind = -1;
        char host[256] = "unset";
        uint16_t port = 1;
        ASSERT_EQ(PylParsePortName(c.name, &kind, host, sizeof host, &port), c.valid);
        if (!c.valid) {
            EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
            continue;
        }
        EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // A null name fails even with every output null.
    EXPECT_EQ(PylParsePortName(nullptr, nullptr, nullptr, 0, nullptr), 0);
    // A host longer than the room is cut, and always ended.
    char small[4] = "xyz";
    // small holds 4 bytes, so "lab-pc" is cut to three characters plus the NUL: "lab".
    EXPECT_EQ(PylParsePortName("socket://lab-pc:1", nullptr, small, sizeof small, nullptr), 1);
    EXPECT_STREQ(small, "lab");
}

// Entries one after the other, each ended by a NUL, as a list of strings.
std::vector<std::string> Entries(const char* out) {
    std::vector<std::string> entries;
    // Stops at the first empty entry, so a list must end with an extra NUL. An empty list is a
    // single NUL.
    for (const char* at = out; *at != '\0'; at += std::strlen(at) + 1) entries.emplace_back(at);
    return entries;
}

TEST(BoardList, SplitsPortLists) {
    const struct {
        const char* list;
        std::vector<std::string> entries;
    } cases[] = {
        {"/dev/ttyUSB7:socket://lab-pc:3001", {"/dev/ttyUSB7", "socket://lab-pc:3001"}},
        {"rfc2217://[::1]:4702::/dev/ttyACM0:", {"rfc2217://[::1]:4702", "/dev/ttyACM0"}},
        {"", {}},
        {":::", {}},
    };
    // Empty pieces, from doubled or trailing colons, are dropped. Colons inside brackets stay part
    // of the entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        char out[256];
        ASSERT_EQ(PylSplitPortList(c.list, out, sizeof out),
                  static_cast<int32_t>(c.entries.size()));
        EXPECT_EQ(Entries(out), c.entries);
    }
    // Exactly the room that is needed, and one byte less.
    const char* list = "/dev/a:/dev/b";
    char out[16];
    EXPECT_EQ(PylSplitPortList(list, out, 16), 2);
    // "/dev/a\0/dev/b\0" is 14 bytes and the closing NUL makes 15. So 15 bytes fit, and 14 gives
    // -1 with PYL_ERR_ARGUMENT.
    EXPECT_EQ(PylSplitPortList(list, out, 15), 2);
    EXPECT_EQ(PylSplitPortList(list, out, 14), -1);
    EXPECT_EQ(PylGetLastError(), PYL_ERR_ARGUMENT);
    // A null list is refused with -1.
    EXPECT_EQ(PylSplitPortList(nullptr, out, 16), -1);
}

TEST(BoardList, OpensABoardByItsPort) {
    pyl71sim::HostedBoard hosted;
    PylBoardList* list = PylListBoards();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(PylBoardListCount(list), 1);
    // Kept in a std::string so the name is not read from the list after PylFreeBoardList.
    const std::string port = PylBoardPort(list, 0);
    PylFreeBoardList(list);

    const PylHandle h = PylOpenPort(port.c_str());
    ASSERT_NE(h, PYL_INVALID_HANDLE) << PylGetLastError();
    EXPECT_EQ(PylGetLastError(), PYL_ERR_OK);
    // The write and read-back of 0x4321 at 0x100 show that a handle opened by port name reaches
    // the board.
    EXPECT_EQ(PylWriteWord(h, 0x100, 0x4321), 1);
    uint16_t word = 0;
    EXPECT_EQ(PylReadWord(h, 0x100, &word), 1);
    EXPECT_EQ(word, 0x4321);
    // Held by this handle: a second open of the port fails.
    EXPECT_EQ(PylOpenPort(port.c_str()), PYL_INVALID_HANDLE);
    // The port is still held by h, so a second open fails with PYL_ERR_PORT rather than
    // PYL_ERR_ARGUMENT.
    EXPECT_EQ(PylGetLastError(), PYL_ERR_PORT);
    EXPECT_EQ(PylCloseHandle(h), 1);

    // Malformed names fail with PYL_ERR_ARGUMENT. A well-formed path that does not exist fails
    // with PYL_ERR_PORT.
    const struct {
        const char* name;
        int32_t error;
    } refused[] = {{nullptr, PYL_ERR_ARGUMENT},
                   {"", PYL_ERR_ARGUMENT},
                   {"socket://nohost", PYL_ERR_ARGUMENT},
                   {"/nonexistent/ttyACM9", PYL_ERR_PORT}};
    for (const auto& r : refused) {
        // A null char pointer cannot be streamed into the trace, so "(null)" is shown in its
        // place.
        SCOPED_TRACE(r.name ? r.name : "(null)");
        EXPECT_EQ(PylOpenPort(r.name), PYL_INVALID_HANDLE);
        EXPECT_EQ(PylGetLastError(), r.error);
    }
}

}  // namespace
