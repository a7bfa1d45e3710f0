// Child windows of the main window and how the main window opens them.
//
// Each kind of child window is a ChildWindow subclass implementing one of the
// interfaces below. The main window makes them through the table of window kinds,
// filled in one explicit list (WindowKinds.cpp, EditorWindowKinds()).
//
// How the main window opens a window (GM as the model):
//   1. open flag true -> focus the existing window, stop;
//   2. paint its button PressedColour(normal);
//   3. GM, Reg16, Reg64: open flag := true here (HPB and mail: their Form_Setup sets it);
//   4. create the window from the table of window kinds and put it into a fixed-size MDI frame
//      (so Frame(), MoveTw(), SetOuterSizeTw() work from here on);
//   5. set Tag ("0"/"1"/"2" for mail, "0" for GM), call Form_Setup(), move to its
//      start position (top, left twips in the MDI area), show modeless, focus.
// The window's constructor must not rely on the frame; Form_Setup may.
//
// Closing: the user's close box closes the frame; the window's closeEvent calls
// Form_Unload(), which must clear its open flag and give its button the normal
// colour back (WinSW_Paint); then the frame and the window are deleted and the
// reference (GmWin, ...) becomes null. The hint window is only hidden, never deleted.
//
// Refresh: the main window's 50 ms tick calls GM_Refresh(), Reg16_Refresh() and
// Reg64_Refresh() of the open ones (after the status poll), and GmWinReColor()
// when the own area or the GMM state changes.
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QMdiSubWindow;

class ChildWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChildWindow(QWidget* parent = nullptr);

    QString Tag;
    virtual void Form_Setup() = 0;
    // The user closed the window: open flag false, button back to its normal colour.
    virtual void Form_Unload() = 0;

    // The MDI frame around the window (null before the main window framed it).
    QMdiSubWindow* Frame() const;
    // Fixed outer size of the window, frame and caption included (twips).
    void SetOuterSizeTw(double width, double height);
    // Fixed client size (twips); the frame grows around it.
    void SetClientSizeTw(double width, double height);
    // Position of the frame's top-left corner in the main window's client area (twips).
    double TopTw() const;
    double LeftTw() const;
    void MoveTw(double top, double left);
    // Brings the window to the front and gives it the focus.
    void FocusWindow();
    // Hides the window as the user sees it: its frame, or itself when unframed.
    // The window inside a frame stays visible in it, so showing the frame shows it.
    void HideWindow();
    // True for a window that is only hidden when the user closes it (the hint window).
    virtual bool KeepOnClose() const { return false; }

protected:
    void closeEvent(QCloseEvent* event) override;
};

class GmWindow : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    bool Vinit = false;
    virtual void GM_Refresh() = 0;
    virtual void GmWinReColor() = 0;
};

class Reg16Window : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    virtual void Reg16_Refresh() = 0;
};

class Reg64Window : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    virtual void Reg64_Refresh() = 0;
};

class HpbWindow : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    virtual void HPB_Refresh() = 0;
};

class MailWindow : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    virtual void Mail_Refresh() = 0;
};

// The register hint window: created hidden on first use, shown and hidden; closing
// it only hides it (Form_Unload paints RegHintSW with ColHint and hides).
class HintWindow : public ChildWindow {
    Q_OBJECT
public:
    using ChildWindow::ChildWindow;
    // The tab control SelReg71: select page 0-17 (the picture follows).
    virtual void SetSelReg71Tab(int tab) = 0;
    virtual int SelReg71Tab() const = 0;
    bool KeepOnClose() const override { return true; }
};

// Window references kept by the main window; null while closed.
inline QPointer<GmWindow> GmWin;
inline QPointer<HpbWindow> HpbWin;
inline QPointer<Reg16Window> Reg16Win;
inline QPointer<Reg64Window> Reg64Win;
inline QPointer<MailWindow> MailWin[3];
// The hint window, created hidden by the first call (start-up does it); visible or not.
HintWindow* PylHint71();
bool PylHint71Visible();

// The table of window kinds: how each kind of child window is made.
struct WindowKinds {
    std::function<GmWindow*()> gm;
    std::function<HpbWindow*()> hpb;
    std::function<Reg16Window*()> reg16;
    std::function<Reg64Window*()> reg64;
    std::function<MailWindow*()> mail;
    std::function<HintWindow*()> hint;
};
// The editor's own windows, in one explicit list.
WindowKinds EditorWindowKinds();
// Tests open their own kinds instead; a table without a GM kind brings the
// editor's own back.
void SetWindowKindsForTest(WindowKinds kinds);

// Creates a window of each kind from the table (used by the main window; tests
// may call them too).
GmWindow* NewGmWindow();
HpbWindow* NewHpbWindow();
Reg16Window* NewReg16Window();
Reg64Window* NewReg64Window();
MailWindow* NewMailWindow();
HintWindow* NewHintWindow();
// Puts a window into a fixed-size MDI frame of the main window (no-op without one).
QMdiSubWindow* FrameChild(ChildWindow* window);

// Positions of the main window (its outer frame) on the screen, twips; used with
// a child's TopTw()/LeftTw() to place the write dialog next to an item.
double MainTopTw();
double MainLeftTw();
