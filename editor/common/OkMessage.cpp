/*
 * Shows a modal OK-only box and returns once it is dismissed.
 */
#include "OkMessage.h"

#include <QMessageBox>

void OkMessage(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
}
