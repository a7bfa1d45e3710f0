/*
 * Gives the shell's dialogs their look. Widgets are placed by twips and coloured through their
 * palette, and buttons get a style sheet. Look_ExecOnTop runs a dialog modally and ties it to the
 * main window so it stacks above it.
 */
#include "DialogLook.h"

#include "Twips.h"

#include <QDialog>
#include <QLabel>
#include <QWindow>

#include "PylBase.h"
#include <QPalette>
#include <QPushButton>

// The label is always centred vertically, whatever horizontal alignment is given. It is
// translucent so the parent's colour shows behind it, and it shows plain text, so markup-like text
// appears as typed. All margins and indent are zero, so the text sits against the twips geometry.
QLabel* Look_Label(QWidget* parent, const QString& text, double left, double top, double width, double height,
                   const QFont& font, Qt::Alignment align)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(Twips::Rect(left, top, width, height));
    label->setFont(font);
    label->setAlignment(align | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    label->setIndent(0);
    return label;
}

// Clears the translucent flag that Look_Label sets, so that a label coloured here paints the
// palette colour.
void Look_Background(QWidget* w, const QColor& colour)
{
    w->setAttribute(Qt::WA_TranslucentBackground, false);
    w->setAttribute(Qt::WA_NoSystemBackground, false);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

// Sets both text roles, so the colour works on labels and on buttons.
void Look_TextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

void Look_Border(QLabel* label)
{
    label->setFrameShape(QFrame::Box);
    label->setLineWidth(1);
}

// The face takes the given colour. The outset border is 30% lighter and turns inset while the
// button is pressed, and it becomes solid black when the button has focus.
QPushButton* Look_Button(QWidget* parent, const QString& text, double left, double top, double width,
                         double height, const QColor& colour, const QFont& font)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(Twips::Rect(left, top, width, height));
    b->setFont(font);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black; border: 2px outset %2; }"
                                    "QPushButton:pressed { border-style: inset; }"
                                    "QPushButton:focus { border: 2px solid black; }")
                         .arg(colour.name(), colour.lighter(130).name()));
    return b;
}

int Look_ExecOnTop(QDialog* dialog)
{
    if (PylBase* base = PylBase::Instance()) {
        // The transient parent is set only when both native windows exist and the main window is
        // visible. The return value is the dialog's exec result.
        dialog->winId();   // makes the native window, so that it can name its parent
        if (dialog->windowHandle() && base->windowHandle() && base->isVisible())
            dialog->windowHandle()->setTransientParent(base->windowHandle());
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog->exec();
}
