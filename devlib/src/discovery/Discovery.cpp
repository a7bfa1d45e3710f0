#include "Discovery.h"

#include <cstdio>

#include "BoardList.h"
#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

Enumeration Enumerate(int index, DeviceLister& lister) {
    Enumeration out;
    std::vector<DeviceRecord> records;
    if (!lister.List(records)) {
        // Standard error: standard output belongs to the program (a count it prints
        // for a script must not carry this line).
        std::fputs("No HDEVINFO available for USB\n", stderr);
        return out;
    }
    const std::vector<BoardPort> boards = BoardsOf(lister, records);
    const BoardPort* selected = nullptr;
    for (const BoardPort& board : boards) {
        if (out.count == index) {
            selected = &board;
            break;
        }
        ++out.count;
    }
    if (selected == nullptr) return out;
    auto session = std::make_shared<BoardSession>();
    if (session->Open(selected->devicePath.c_str()) != 0) {
        NoteOpenFailure(session->Event());
        session->Shutdown();
        out.result = Enumeration::kFailed;
        return out;
    }
    out.result = Enumeration::kOpened;
    out.session = std::move(session);
    return out;
}

}  // namespace PYL71_NS
}  // namespace pyl71
