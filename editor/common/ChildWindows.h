// Child windows of the main window and how the main window opens them.
//
// Each kind of child window is a ChildWindow subclass implementing one of the
// interfaces below. Every window is made with the session it belongs to
// (EditorSession.h); the main window makes them through the table of window
// kinds, filled in one explicit list (shell/WindowKinds.cpp).
//
// How the main window opens a window (GM as the model):
//   1. window open (its pointer in the session) -> focus it, stop;
//   2. paint its button PressedColour(normal);
//   3. create the window from the table of window kinds and report it open;
//      put it into a fixed-size MDI frame (so Frame(), MoveTw(), SetOuterSizeTw()
//      work from here on);
//   4. set Tag ("0"/"1"/"2" for mail, "0" for GM), call Form_Setup() (which
//      reports the window open too), move to its start position (top, left twips
//      in the MDI area), show modeless, focus.
// The window's constructor must not rely on the frame; Form_Setup may.
//
// Closing: the user's close box closes the frame; the window's closeEvent calls
// Form_Unload(), which reports the window closed (Session().Closed), and the
// session gives its button the normal colour back; then the frame and the window
// are deleted. The hint window is only hidden, never deleted.
//
// Refresh: the main window's 50 ms tick calls GM_Refresh(), Reg16_Refresh() and
// Reg64_Refresh() of the open ones (after the status poll), and GmWinReColor()
// when the own area or the GMM state changes.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>

class QMdiSubWindow;
class EditorSession;

class ChildWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChildWindow(EditorSession& session, QWidget* parent = nullptr);

    // The session the window belongs to.
    EditorSession& Session() const { return *m_session; }

    QString Tag;
    virtual void Form_Setup() = 0;
    // The user closed the window: reported closed to the session (Session().Closed),
    // which gives its button the normal colour back.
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

private:
    EditorSession* m_session;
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

// The table of window kinds: how each kind of child window is made.
struct WindowKinds {
    std::function<GmWindow*(EditorSession&)> gm;
    std::function<HpbWindow*(EditorSession&)> hpb;
    std::function<Reg16Window*(EditorSession&)> reg16;
    std::function<Reg64Window*(EditorSession&)> reg64;
    std::function<MailWindow*(EditorSession&)> mail;
    std::function<HintWindow*(EditorSession&)> hint;
};
