// What happened to a port's link, for a program that tells its user why a call
// failed: the server closed or reset the connection, the local port hung up (the
// board was unplugged), or the port could not be opened (and why). The first
// event of a link is kept (what follows is its consequence). The library's error
// codes do not change for it; PylLinkEvent (pyl71boards.h) reads it.
#pragma once

#include <mutex>
#include <string>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

// The kinds, as pyl71boards.h numbers them (PYL_LINK_*).
enum LinkEventKind : int {
    kLinkNone = 0,
    kLinkClosed = 1,       // the server closed the connection
    kLinkReset = 2,        // the connection was reset or failed
    kLinkHangUp = 3,       // the local port hung up: the board was unplugged
    kLinkUnreachable = 4,  // the port could not be opened or connected to
    kLinkBusy = 5,         // another program holds the (local) port
    kLinkMissing = 6,      // no such port
};

struct LinkEvent {
    int kind = kLinkNone;
    std::string text;
};

// One link's events; read and written from any thread.
class LinkEventLog {
public:
    void Note(int kind, const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (event_.kind != kLinkNone) return;
        event_.kind = kind;
        event_.text = text;
    }
    LinkEvent Get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return event_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        event_ = {};
    }

private:
    mutable std::mutex mutex_;
    LinkEvent event_;
};

// The process's last failed open (by index or by port): why it failed.
void NoteOpenFailure(const LinkEvent& event);
LinkEvent LastOpenFailure();

}  // namespace PYL71_NS
}  // namespace pyl71
