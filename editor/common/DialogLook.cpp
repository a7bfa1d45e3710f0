/*
 * Creates labels and buttons at twip positions with a shared look and fits one-line label text by
 * trimming and tightening. Look_ExecOnTop shows a dialog modally above the main window, and a
 * FocusKeeper around it gives the keyboard back afterwards. Sys_Beep counts every beep it makes.
 * FitText decides both what FitLabel paints and how tightly.
 */
#include "DialogLook.h"

#include "EditorSession.h"
#include "Twips.h"

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <QPalette>
#include <QPushButton>

namespace {
QLabel* SetUpLabel(QLabel* label, double left, double top, double width, double height,
                   const QFont& font, Qt::Alignment align) {
    label->setGeometry(Twips::Rect(left, top, width, height));
    label->setFont(font);
    // Vertical centring is always added to the caller's alignment, and margins and indent are
    // zeroed so the text starts at the label's edge; the translucent background lets the parent
    // show through until Look_Background turns it off.
    label->setAlignment(align | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    label->setIndent(0);
    return label;
}
}  // namespace

QLabel* Look_Label(QWidget* parent, const QString& text, double left, double top, double width,
                   double height, const QFont& font, Qt::Alignment align) {
    return SetUpLabel(new QLabel(text, parent), left, top, width, height, font, align);
}

QLabel* Look_FitLabel(QWidget* parent, const QString& text, double left, double top, double width,
                      double height, const QFont& font, Qt::Alignment align) {
    return SetUpLabel(new FitLabel(text, parent), left, top, width, height, font, align);
}

QFont FittedFont(const QFont& font, const TextFit& fit) {
    QFont f = font;
    // A zero spacing leaves the font's own letter spacing untouched.
    if (fit.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, fit.letterSpacing);
    return f;
}

TextFit FitText(const QFont& font, const QString& text, int width) {
    auto advance = [&](const TextFit& fit) {
        return QFontMetrics(FittedFont(font, fit)).horizontalAdvance(fit.text);
    };
    TextFit fit{text, 0, true};
    if (advance(fit) <= width) return fit;
    fit.text = text.trimmed();
    // With kMaxTighten at 2, the trimmed text is tried at spacing 0, -1 and -2. If none fits, the
    // untrimmed text comes back with spacing 0 and fits false.
    for (fit.letterSpacing = 0; fit.letterSpacing >= -kMaxTighten; --fit.letterSpacing) {
        if (advance(fit) <= width) return fit;
    }
    return TextFit{text, 0, false};
}

void FitLabel::paintEvent(QPaintEvent*) {
    const TextFit fit = Fit();
    QPainter p(this);
    p.setFont(FittedFont(font(), fit));
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), static_cast<int>(alignment()), fit.text);
}

void Look_Background(QWidget* w, const QColor& colour) {
    // Both attributes are cleared because SetUpLabel made labels translucent, which would keep the
    // auto-filled Window colour from showing.
    w->setAttribute(Qt::WA_TranslucentBackground, false);
    w->setAttribute(Qt::WA_NoSystemBackground, false);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

void Look_TextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

void Look_Border(QLabel* label) {
    label->setFrameShape(QFrame::Box);
    label->setLineWidth(1);
}

QPushButton* Look_Button(QWidget* parent, const QString& text, double left, double top,
                         double width, double height, const QColor& colour, const QFont& font) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(Twips::Rect(left, top, width, height));
    b->setFont(font);
    // The border takes the face colour lightened to 130 percent; pressing turns it inset, and
    // focus replaces it with solid black.
    b->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: black; border: 2px outset %2; }"
                       "QPushButton:pressed { border-style: inset; }"
                       "QPushButton:focus { border: 2px solid black; }")
            .arg(colour.name(), colour.lighter(130).name()));
    return b;
}

int Look_ExecOnTop(QDialog* dialog, const EditorSession* session) {
    if (QWidget* base = session ? session->MainWindow.data() : nullptr) {
        dialog->winId();  // makes the native window, so that it can name its parent
        // The transient parent is set only when both native windows exist and the main window is
        // visible.
        if (dialog->windowHandle() && base->windowHandle() && base->isVisible())
            dialog->windowHandle()->setTransientParent(base->windowHandle());
    }
    // The keeper is made before the dialog is shown, so it records the focus the main window had,
    // and it is destroyed after exec returns.
    const FocusKeeper keep(session);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog->exec();
}

FocusKeeper::FocusKeeper(const EditorSession* session) {
    QWidget* base = session ? session->MainWindow.data() : nullptr;
    if (base && session->MdiArea) {
        m_main = base;
        m_child = session->MdiArea->currentSubWindow();
        QWidget* focus = QApplication::focusWidget();
        // Focus in another top-level window is not recorded, so only a control of the main window
        // gets the keyboard back.
        if (focus && focus->window() == base) m_focus = focus;
    }
}

FocusKeeper::~FocusKeeper() {
    // Without a window manager nobody hands the keyboard back to the frame when a
    // modal window closes. A window manager may hand it elsewhere, or refuse the
    // frame's request while it still deals with the closed window: the request is
    // repeated once the window manager has had time to settle.
    QPointer<QWidget> base = m_main;
    QPointer<QMdiSubWindow> child = m_child;
    QPointer<QWidget> focus = m_focus;
    // The QPointers are captured by value, so a window deleted in the meantime reads as null and
    // is skipped; restore does nothing while another modal widget is open.
    auto restore = [base, child, focus] {
        if (!base || !base->isVisible() || QApplication::activeModalWidget()) return;
        if (QApplication::activeWindow() != base) base->activateWindow();
        if (child && child->isVisible() && child->mdiArea())
            child->mdiArea()->setActiveSubWindow(child);
        if (focus && focus->isVisible())
            focus->setFocus(Qt::OtherFocusReason);
        else if (child && child->isVisible() && child->widget())
            child->widget()->setFocus(Qt::OtherFocusReason);
    };
    restore();
    if (base) {
        // The retries at 50 and 250 ms act only if the main window is still not active, and are
        // tied to it so they are dropped if it is deleted.
        for (int ms : {50, 250})
            QTimer::singleShot(ms, base, [base, restore] {
                if (QApplication::activeWindow() != base) restore();
            });
    }
}

namespace {
int g_beeps = 0;
}  // namespace

void Sys_Beep() {
    // The count rises before the beep, so tests see each call.
    ++g_beeps;
    QApplication::beep();
}

int BeepCount() { return g_beeps; }
