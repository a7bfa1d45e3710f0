/*
 * Shows a message box with only an OK button, or, once a test has set a handler, passes the title
 * and text to that handler instead.
 */
#include "OkMessage.h"

#include <QMessageBox>

namespace {
std::function<void(const QString&, const QString&)> g_handler;
}

void OkMessage(const QString& title, const QString& text) {
    if (g_handler) {
        g_handler(title, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
}

// Passing an empty function brings back the real message box.
void SetOkMessageHandlerForTest(std::function<void(const QString&, const QString&)> handler) {
    g_handler = std::move(handler);
}
