// EditorSession: what the editor's windows share, in one object that the main
// window owns and hands to every window it makes. Everything here is touched
// only on the user-interface thread.
//
// Who writes what:
//   open windows  each window reports its opening (Form_Setup, or the main window
//                 as it makes the window) and its closing (Form_Unload) through
//                 Opened/Closed; a closed window's button gets its normal colour
//                 back. A pointer is null while its window is not open: these
//                 pointers are the only record of what is open.
//   hint window   made hidden by the first PylHint71() (start-up does it), then
//                 only shown and hidden.
//   colours       set by the start-up sequence (State_Init); stored as 0x00BBGGRR.
//   chip state    MySA, MyOwn, GmmNow, NetStart: published by the main window's
//                 status poll on every tick of its 50 ms timer.
//   screen size   in twips, read when the session is made (the main window's
//                 start-up reads it again).
//   board         opened by the main window's start-up, closed when the editor
//                 ends (or with the session); every window reads and writes the
//                 chip through it.
#pragma once
#include "ChildWindows.h"
#include "Colours.h"
#include "USB_HZP71_Board.h"

#include <QPointer>
#include <array>
#include <cstdint>

class QMdiArea;
class QMdiSubWindow;
class QWidget;

// The main window's bar as the session paints it: buttons 0-6 are WinSW, 7 is
// the register hint button.
class BarPainter {
public:
    static constexpr int kRegHintButton = 7;
    virtual void PaintButton(int button, uint32_t colour) = 0;
    virtual uint32_t ButtonColour(int button) const = 0;

protected:
    ~BarPainter() = default;
};

class EditorSession {
public:
    // kinds: how the main window makes each kind of window.
    explicit EditorSession(WindowKinds kinds = {});
    // Deletes a hint window it made outside any frame (a framed one goes with
    // the main window's MDI area).
    ~EditorSession();
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    // The main window: its frame, its MDI area and its bar (all null without one).
    QPointer<QWidget> MainWindow;
    QPointer<QMdiArea> MdiArea;
    BarPainter* Bar = nullptr;

    // The board access module every window reaches the chip through.
    BoardModule& Board() { return m_board; }

    // Screen size in twips.
    float ScreenH = 0.0f;
    int32_t ScreenW = 0;

    // Colours of the button bar, 0x00BBGGRR.
    uint32_t ColWhite = 0xFFFFFF;  // RGB(255,255,255)
    uint32_t ColSend = 0xFFFFE0;   // RGB(224,255,255)
    uint32_t ColRecv = 0xC0FFC0;   // RGB(192,255,192)
    uint32_t ColHint = 0xC0FFFF;   // RGB(255,255,192)
    uint32_t ColPress = 0x303030;  // RGB(48,48,48), subtracted while a window is open
    // Sets the start-up values of the colours (the start-up sequence calls it).
    void State_Init();
    // The colour a bar button shows while its window is open: one 32-bit subtraction
    // of the stored numbers (0xFFFFFF -> 0xCFCFCF, 0xC0FFC0 -> 0x90CF90, ...).
    uint32_t PressedColour(uint32_t normal) const { return normal - ColPress; }

    // Display settings.
    bool GmWordMode = false;  // global memory window: words (true) or bytes
    int16_t HintTab = 0;      // selected page of the register hint window, 0-17

    // Chip state published by the status poll.
    uint8_t MySA = 0;       // own station address, bits 0-5 of BCR
    uint8_t MyOwn = 0;      // own-area width in 8-byte blocks, bits 8-13 of BCR
    bool GmmNow = false;    // bit 15 of SCR (global memory monitor)
    bool NetStart = false;  // bit 8 of SCR (START)

    // The open windows; null while closed.
    QPointer<GmWindow> GmWin;
    QPointer<HpbWindow> HpbWin;
    QPointer<Reg16Window> Reg16Win;
    QPointer<Reg64Window> Reg64Win;
    std::array<QPointer<MailWindow>, 3> MailWin;

    // A window reports that it is open (mail: with its slot 0-2).
    void Opened(GmWindow* window);
    void Opened(HpbWindow* window);
    void Opened(Reg16Window* window);
    void Opened(Reg64Window* window);
    void Opened(MailWindow* window, int slot);
    // A window reports that the user closed it: it is no longer open, and its
    // button gets its normal colour.
    void Closed(GmWindow* window);
    void Closed(HpbWindow* window);
    void Closed(Reg16Window* window);
    void Closed(Reg64Window* window);
    void Closed(MailWindow* window, int slot);
    // A mail buffer window of slot 0-2 closes: its button (Send, or Receive once
    // both receive slots are closed) gets its normal colour.
    void MailWin_Closed(int slot);

    // Buttons of the main window's bar, index 0-6 of WinSW; the register hint
    // button separately. Without a main window nothing happens (colour 0).
    void WinSW_Paint(int index, uint32_t colour);
    void RegHintSW_Paint(uint32_t colour);
    uint32_t WinSW_Colour(int index) const;
    uint32_t RegHintSW_Colour() const;

    // The hint window, made hidden by the first call; visible or not.
    HintWindow* PylHint71();
    bool PylHint71Visible() const;

    // Windows of each kind, made from the table of window kinds.
    GmWindow* NewGmWindow();
    HpbWindow* NewHpbWindow();
    Reg16Window* NewReg16Window();
    Reg64Window* NewReg64Window();
    MailWindow* NewMailWindow();
    HintWindow* NewHintWindow();
    // Puts a window into a fixed-size frame of the MDI area (none without one).
    QMdiSubWindow* FrameChild(ChildWindow* window);

    // Position of the main window (its outer frame) on the screen, twips; used with
    // a child's TopTw()/LeftTw() to place the write dialog next to an item.
    double MainTopTw() const;
    double MainLeftTw() const;

private:
    WindowKinds m_kinds;
    QPointer<HintWindow> m_hint;
    BoardModule m_board;
};
