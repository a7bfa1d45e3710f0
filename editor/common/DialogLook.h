// Small helpers that give the shell's dialogs their look: a label or button
// placed by twips, with a background colour and a face.
#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QString>

class EditorSession;
class QDialog;
class QMdiSubWindow;
class QPushButton;
class QWidget;

QLabel* Look_Label(QWidget* parent, const QString& text, double left, double top, double width,
                   double height, const QFont& font, Qt::Alignment align = Qt::AlignCenter);
// How a one-line text is drawn so that it fits a label of `width` pixels: as it
// is when it fits; else without the blanks around it, which carry no ink; else,
// also without them, with the characters moved closer by whole pixels (at most
// kMaxTighten). `fits` is false when even that is too wide (the text is clipped).
struct TextFit {
    QString text;
    int letterSpacing = 0;  // pixels added after every character (0 or negative)
    bool fits = true;
};
inline constexpr int kMaxTighten = 2;
TextFit FitText(const QFont& font, const QString& text, int width);
QFont FittedFont(const QFont& font, const TextFit& fit);

// A label of the shell's dialogs that draws its one line as FitText says.
class FitLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    TextFit Fit() const { return FitText(font(), text(), contentsRect().width()); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
QLabel* Look_FitLabel(QWidget* parent, const QString& text, double left, double top, double width,
                      double height, const QFont& font, Qt::Alignment align = Qt::AlignCenter);

void Look_Background(QWidget* w, const QColor& colour);  // opaque background
void Look_TextColour(QWidget* w, const QColor& colour);
void Look_Border(QLabel* label);  // single black border
QPushButton* Look_Button(QWidget* parent, const QString& text, double left, double top,
                         double width, double height, const QColor& colour, const QFont& font);

// Shows a dialog modally above the main window: on top of the frame even where
// no window manager stacks it, with the frame as its transient parent. When it
// closes, the frame and the child window that had the keyboard get it back.
// Without a session (or a session without a main window) it is only shown modally.
int Look_ExecOnTop(QDialog* dialog, const EditorSession* session);

// Remembers the main window's current child window and focused control, and
// gives them the keyboard back when it goes out of scope (around any modal window).
class FocusKeeper {
public:
    explicit FocusKeeper(const EditorSession* session);
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

private:
    QPointer<QWidget> m_main;
    QPointer<QMdiSubWindow> m_child;
    QPointer<QWidget> m_focus;
};

// The system beep. Every window beeps through here (tests count the beeps).
void Sys_Beep();
int BeepCount();
