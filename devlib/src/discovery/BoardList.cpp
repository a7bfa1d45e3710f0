/*
 * Turns the lister's device records into the numbered board list: each record that passes IsBoard
 * against the platform's criteria becomes a board, the lister fills in its USB path and serial,
 * and the accepted PYL71_PORTS entries follow. ListBoards reads the host first and leaves the
 * output untouched when that fails.
 */
#include "BoardList.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "PortName.h"

#ifdef _WIN32
// No set-user-id programs there to protect.
#define PYL71_SECURE_GETENV std::getenv
#else
#define PYL71_SECURE_GETENV ::secure_getenv
#endif

namespace pyl71 {
inline namespace PYL71_NS {

// Later matches replace earlier ones: for "USB\VID_203C&PID_4302\1-3" and "PID_" the tokens are
// USB, VID_203C, PID_4302 and 1-3, which gives "PID_4302". Scanning up to and including size()
// also checks a trailing empty token.
std::string_view LastTokenWithPrefix(std::string_view id, std::string_view prefix) {
    std::string_view found;
    size_t begin = 0;
    while (begin <= id.size()) {
        size_t end = id.find_first_of("\\#&", begin);
        if (end == std::string_view::npos) end = id.size();
        const std::string_view token = id.substr(begin, end - begin);
        if (token.substr(0, prefix.size()) == prefix) found = token;
        begin = end + 1;
    }
    return found;
}

bool IsBoard(const DeviceRecord& record, const BoardCriteria& criteria) {
    // A record with no port number or no device path is never a board, even when its ids match.
    return LastTokenWithPrefix(record.instanceId, "VID_") == criteria.vendorToken &&
           LastTokenWithPrefix(record.instanceId, "PID_") == criteria.productToken &&
           record.service == criteria.service && record.deviceClass == criteria.deviceClass &&
           record.portNumber >= 0 && !record.devicePath.empty();
}

std::vector<std::string> ExtraPorts() {
    std::vector<std::string> ports;
    const char* value = PYL71_SECURE_GETENV("PYL71_PORTS");
    if (value == nullptr) return ports;
    std::vector<std::string> refused;
    ports = SplitPortList(value, &refused);
    // Each refused entry is told once in the process, on standard error (standard
    // output belongs to the program).
    static std::mutex toldMutex;
    // Messages already printed stay here for the life of the process, and the mutex guards them
    // across concurrent calls.
    static std::set<std::string> told;
    std::lock_guard<std::mutex> guard(toldMutex);
    for (const std::string& why : refused) {
        if (told.insert(why).second) std::fprintf(stderr, "PYL71_PORTS: skipped %s\n", why.c_str());
    }
    return ports;
}

std::vector<BoardPort> BoardsOf(const DeviceLister& lister,
                                const std::vector<DeviceRecord>& records) {
    std::vector<BoardPort> boards;
    const BoardCriteria criteria = lister.Criteria();
    for (const DeviceRecord& record : records) {
        if (!IsBoard(record, criteria)) continue;
        BoardPort board{record.devicePath, {}, {}};
        lister.Locate(record, board.usbPath, board.serial);
        boards.push_back(std::move(board));
    }
    // Extra ports are numbered after every USB board, with an empty usbPath and serial.
    for (std::string& port : ExtraPorts()) boards.push_back({std::move(port), {}, {}});
    return boards;
}

bool ListBoards(DeviceLister& lister, std::vector<BoardPort>& boards) {
    std::vector<DeviceRecord> records;
    if (!lister.List(records)) return false;
    boards = BoardsOf(lister, records);
    return true;
}

}  // namespace PYL71_NS
}  // namespace pyl71
