// The editing of one chip word that the global memory and register windows
// share, without widgets: where the write dialog stands, and the order of
// dialog, notice and write.
#pragma once
#include <QString>
#include <functional>

// Top of the write dialog, in twips: where the window wants it (below the edited
// item), or, when that lies less than 2700 twips above the screen's bottom, flipped
// above the item by the dialog's height and a 270-twip gap.
double WriteDialogTop(double below, double screenH, double dialogH);

// The steps of editing one word.
struct WriteSteps {
    std::function<bool(QString& value)>
        ask;                            // the dialog: true after Write, value then holds the digits
    std::function<void()> afterDialog;  // runs after Cancel too (takes the marking away, ...)
    std::function<QString()> notice;    // notice before the write, empty for none
    std::function<void(const QString& text)> showNotice;
    std::function<void(const QString& value)> write;
};

// Edit -> dialog -> notice -> write: asks with the word's current value, then runs
// afterDialog; after Write shows the notice (if any) and writes. Returns true when
// the word was written. Empty steps are skipped.
bool RunWriteSteps(QString value, const WriteSteps& steps);
