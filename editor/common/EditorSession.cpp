/*
 * Holds the session's open-window pointers and colours, makes each window kind through the
 * WindowKinds table, and frames windows in the MDI area. When a window closes, it repaints that
 * window's button on the main bar. The hint window is made on first request and kept from then on.
 */
#include "EditorSession.h"

#include "Twips.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

EditorSession::EditorSession(WindowKinds kinds) : m_kinds(std::move(kinds)) {
    const Twips::ScreenSize screen = Twips::PrimaryScreen();
    ScreenH = screen.height;
    ScreenW = screen.width;
}

EditorSession::~EditorSession() {
    // A framed hint window is the child of its frame, which setWidget made its parent, so only an
    // unframed one is deleted here.
    if (m_hint && !m_hint->Frame()) delete m_hint.data();
}

void EditorSession::State_Init() {
    ColWhite = RGB(255, 255, 255);
    ColSend = RGB(224, 255, 255);
    ColRecv = RGB(192, 255, 192);
    ColHint = RGB(255, 255, 192);
    ColPress = RGB(48, 48, 48);
}

void EditorSession::Opened(GmWindow* window) { GmWin = window; }
void EditorSession::Opened(HpbWindow* window) { HpbWin = window; }
void EditorSession::Opened(Reg16Window* window) { Reg16Win = window; }
void EditorSession::Opened(Reg64Window* window) { Reg64Win = window; }
void EditorSession::Opened(MailWindow* window, int slot) {
    // slot indexes MailWin directly: 0 for send, 1 and 2 for the receive buffers.
    MailWin[static_cast<size_t>(slot)] = window;
}

void EditorSession::Closed(GmWindow*) {
    WinSW_Paint(1, ColWhite);
    GmWin = nullptr;
}

void EditorSession::Closed(HpbWindow*) {
    HpbWin = nullptr;
    WinSW_Paint(2, ColWhite);
}

void EditorSession::Closed(Reg16Window*) {
    WinSW_Paint(3, ColWhite);
    Reg16Win = nullptr;
}

void EditorSession::Closed(Reg64Window*) {
    WinSW_Paint(4, ColWhite);
    Reg64Win = nullptr;
}

void EditorSession::Closed(MailWindow*, int slot) { MailWin_Closed(slot); }

void EditorSession::MailWin_Closed(int slot) {
    MailWin[static_cast<size_t>(slot)] = nullptr;
    // The send button goes back to ColSend at once. The receive button goes back to ColRecv only
    // when neither receive window is open. So closing slot 1 while slot 2 stays open leaves that
    // button as it is.
    if (slot == 0)
        WinSW_Paint(5, ColSend);
    else if (!MailWin[1] && !MailWin[2])
        WinSW_Paint(6, ColRecv);
}

void EditorSession::WinSW_Paint(int index, uint32_t colour) {
    // Indexes outside 0 to 6 and a missing Bar are ignored; WinSW_Colour returns 0 in the same
    // cases.
    if (Bar && index >= 0 && index <= 6) Bar->PaintButton(index, colour);
}

void EditorSession::RegHintSW_Paint(uint32_t colour) {
    if (Bar) Bar->PaintButton(BarPainter::kRegHintButton, colour);
}

uint32_t EditorSession::WinSW_Colour(int index) const {
    return Bar && index >= 0 && index <= 6 ? Bar->ButtonColour(index) : 0;
}

uint32_t EditorSession::RegHintSW_Colour() const {
    return Bar ? Bar->ButtonColour(BarPainter::kRegHintButton) : 0;
}

HintWindow* EditorSession::PylHint71() {
    if (!m_hint) {
        HintWindow* w = NewHintWindow();
        FrameChild(w);
        w->Form_Setup();
        // Without an MDI area FrameChild returns null and the window stays unframed, so it is
        // hidden itself; a framed one was already hidden along with its frame.
        if (!w->Frame()) w->hide();
        m_hint = w;
    }
    return m_hint;
}

bool EditorSession::PylHint71Visible() const {
    if (!m_hint) return false;
    // A framed window stays visible inside its hidden frame, so the frame's visibility is what
    // counts.
    if (QMdiSubWindow* f = m_hint->Frame()) return f->isVisible();
    return m_hint->isVisible();
}

// An empty table entry makes the call throw std::bad_function_call.
GmWindow* EditorSession::NewGmWindow() { return m_kinds.gm(*this); }
HpbWindow* EditorSession::NewHpbWindow() { return m_kinds.hpb(*this); }
Reg16Window* EditorSession::NewReg16Window() { return m_kinds.reg16(*this); }
Reg64Window* EditorSession::NewReg64Window() { return m_kinds.reg64(*this); }
MailWindow* EditorSession::NewMailWindow() { return m_kinds.mail(*this); }
HintWindow* EditorSession::NewHintWindow() { return m_kinds.hint(*this); }

QMdiSubWindow* EditorSession::FrameChild(ChildWindow* window) {
    if (!MdiArea) return nullptr;
    auto* frame =
        new QMdiSubWindow(nullptr, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowCloseButtonHint);
    frame->setWidget(window);
    // Windows that are kept on close, such as the hint window, are not deleted along with their
    // frame.
    if (!window->KeepOnClose()) frame->setAttribute(Qt::WA_DeleteOnClose);
    MdiArea->addSubWindow(frame);
    // Fixed size until the window's Form_Setup gives its own.
    frame->adjustSize();
    frame->setFixedSize(frame->sizeHint());
    // The frame stays hidden until the caller has run Form_Setup and shows it.
    frame->hide();
    return frame;
}

double EditorSession::MainTopTw() const {
    // frameGeometry includes the window manager's frame; with no main window the position is 0.
    return MainWindow ? Twips::FromPx(MainWindow->frameGeometry().top()) : 0.0;
}

double EditorSession::MainLeftTw() const {
    return MainWindow ? Twips::FromPx(MainWindow->frameGeometry().left()) : 0.0;
}
