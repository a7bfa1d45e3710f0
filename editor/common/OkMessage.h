// A standard message box with only an OK button (board and font failures).
#pragma once
#include <QString>

void OkMessage(const QString& title, const QString& text);
