/*
 * Finds and opens a board. Enumerate takes the records from a DeviceLister and keeps those that
 * IsBoard matches against the lister's criteria: vendor and product tokens taken from the instance
 * id, service, class, a port number of zero or more, and a device path. It then opens the match at
 * the given index as a BoardSession. With an index no match reaches (the exports pass -1), nothing
 * is opened and count holds every match.
 */
#include "Discovery.h"

#include <cstdio>

#include "BoardSession.h"

namespace pyl71 {
inline namespace PYL71_NS {

std::string_view LastTokenWithPrefix(std::string_view id, std::string_view prefix) {
  std::string_view found;
  size_t begin = 0;
  // Tokens are split at '\\', '#' and '&', and a later match replaces an earlier one; for
  // "USB\\VID_1&X\\VID_2" and "VID_" the result is "VID_2". The loop ends when begin passes the
  // end, so a token after a trailing separator (the empty one) is still examined.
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
  return LastTokenWithPrefix(record.instanceId, "VID_") == criteria.vendorToken &&
         LastTokenWithPrefix(record.instanceId, "PID_") == criteria.productToken &&
         record.service == criteria.service && record.deviceClass == criteria.deviceClass &&
         record.portNumber >= 0 && !record.devicePath.empty();
}

Enumeration Enumerate(int index, DeviceLister& lister) {
  Enumeration out;
  std::vector<DeviceRecord> records;
  if (!lister.List(records)) {
    // Standard error: standard output belongs to the program (a count it prints
    // for a script must not carry this line).
    std::fputs("No HDEVINFO available for USB\n", stderr);
    return out;
  }
  const BoardCriteria criteria = lister.Criteria();
  const DeviceRecord* selected = nullptr;
  for (const DeviceRecord& record : records) {
    if (!IsBoard(record, criteria)) continue;
    // Count stops at the selected board, so on success it equals index rather than the number of
    // boards.
    if (out.count == index) {
      selected = &record;
      break;
    }
    ++out.count;
  }
  if (selected == nullptr) return out;
  auto session = std::make_shared<BoardSession>();
  // A board that fails to open is not skipped: the search ends with kFailed and the session is
  // shut down.
  if (session->Open(selected->devicePath.c_str()) != 0) {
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
