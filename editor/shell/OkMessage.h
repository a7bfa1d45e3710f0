// A standard message box with only an OK button (board and font failures).
// Tests may take the messages instead of showing them.
#pragma once
#include <QString>
#include <functional>

void OkMessage(const QString& title, const QString& text);
void SetOkMessageHandlerForTest(
    std::function<void(const QString& title, const QString& text)> handler);
