// How the board module reports a failure it cannot go on from (the library or
// one of its functions missing, a wrong version, no board, a board that does not
// open). The program shows the text and ends; the module itself knows nothing of
// windows. Without a handler the text goes to stderr and the program ends with 1.
#pragma once
#include <QString>
#include <functional>

using BoardFailedHandler = std::function<void(const QString& title, const QString& text)>;

// Empty = the default (stderr, exit status 1).
void SetBoardFailedHandler(BoardFailedHandler handler);
// Reports the failure; returns only where the handler returns (tests).
void BoardFailed(const QString& title, const QString& text);

// A board that stopped answering while the editor runs (BoardModule::LinkLost).
// Called once per open board, on the user-interface thread, from inside the
// board call that found the link gone: the handler must not call the board.
using LinkLostHandler = std::function<void()>;
void SetLinkLostHandler(LinkLostHandler handler);
void LinkLostNow();
