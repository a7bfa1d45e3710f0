// libFuzzer target: the readers of a recording to replay (VCD and CSV) on any
// input. Each refuses with a reason that names the input, or gives changes in
// time order to the board's own signals with values that fit them; nothing else
// leaves it.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Replay.h"

namespace {

void Check(const pyl71sim::Recording& recording) {
    uint64_t last = 0;
    for (const auto& change : recording.changes) {
        if (change.timeUs < last || change.timeUs > recording.endUs) std::abort();
        last = change.timeUs;
        if (change.target == pyl71sim::Recording::kMfrTarget) continue;
        if (change.target < 0 || change.target >= PYL71_GM_BYTES || change.target % 2 != 0 ||
            change.value > 0xFFFF)
            std::abort();
    }
    if (recording.unknownValues > 0 && recording.firstUnknownLine == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const bool csv : {false, true}) {
        std::istringstream in(content);
        try {
            Check(csv ? pyl71sim::ParseCsv(in, "input") : pyl71sim::ParseVcd(in, "input"));
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()).rfind("input", 0) != 0) std::abort();  // says whose
        }
    }
    return 0;
}
