/*
 * WriteDialogTop flips the dialog above the item when it would sit near the screen's bottom.
 * RunWriteSteps runs afterDialog even after Cancel, and always before the notice and the write.
 */
#include "WriteFlow.h"

double WriteDialogTop(double below, double screenH, double dialogH) {
    if (below > screenH - 2700) return below - dialogH - 270;
    return below;
}

bool RunWriteSteps(QString value, const WriteSteps& steps) {
    const bool write = steps.ask && steps.ask(value);
    if (steps.afterDialog) steps.afterDialog();
    if (!write) return false;
    const QString text = steps.notice ? steps.notice() : QString();
    if (!text.isEmpty() && steps.showNotice) steps.showNotice(text);
    if (steps.write) steps.write(value);
    return true;
}
