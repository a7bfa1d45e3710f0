// Small helpers that give the shell's dialogs their look: a label or button
// placed by twips, with a background colour and a face.
#pragma once
#include <QColor>
#include <QFont>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

QLabel* Look_Label(QWidget* parent, const QString& text, double left, double top, double width, double height,
                   const QFont& font, Qt::Alignment align = Qt::AlignCenter);
void Look_Background(QWidget* w, const QColor& colour);   // opaque background
void Look_TextColour(QWidget* w, const QColor& colour);
void Look_Border(QLabel* label);                          // single black border
QPushButton* Look_Button(QWidget* parent, const QString& text, double left, double top, double width,
                         double height, const QColor& colour, const QFont& font);

// Shows a dialog modally above the main window: on top of the frame even where
// no window manager stacks it, with the frame as its transient parent.
int Look_ExecOnTop(QDialog* dialog);
