/*
 * Holds the process's last failed open behind one mutex; each note replaces the previous one,
 * unlike LinkEventLog, and readers get a copy.
 */
#include "LinkEvent.h"

namespace pyl71 {
inline namespace PYL71_NS {

namespace {
std::mutex gOpenFailureMutex;
LinkEvent gOpenFailure;
}  // namespace

void NoteOpenFailure(const LinkEvent& event) {
    std::lock_guard<std::mutex> guard(gOpenFailureMutex);
    gOpenFailure = event;
}

LinkEvent LastOpenFailure() {
    std::lock_guard<std::mutex> guard(gOpenFailureMutex);
    return gOpenFailure;
}

}  // namespace PYL71_NS
}  // namespace pyl71
