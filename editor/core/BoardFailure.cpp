/*
 * Keeps two process-wide handlers, one for a fatal board failure and one for a lost link; both
 * start empty and can be replaced at any time.
 */
#include "BoardFailure.h"

#include <cstdio>
#include <cstdlib>

namespace {
BoardFailedHandler g_handler;
LinkLostHandler g_linkLost;
}  // namespace

void SetBoardFailedHandler(BoardFailedHandler handler) { g_handler = std::move(handler); }

void BoardFailed(const QString& title, const QString& text) {
    if (g_handler) {
        g_handler(title, text);
        return;
    }
    // Without a handler, exit status 1 through _Exit, so no atexit or static cleanup runs.
    std::fprintf(stderr, "%s: %s\n", title.trimmed().toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(nullptr);
    std::_Exit(1);
}

void SetLinkLostHandler(LinkLostHandler handler) { g_linkLost = std::move(handler); }

void LinkLostNow() {
    if (g_linkLost) g_linkLost();
}
