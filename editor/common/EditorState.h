// Editor-wide state: the values through which the editor's windows talk to each
// other. Everything here lives for the whole run and is touched only on the
// user-interface thread.
//
// Who writes what:
//   open flags   the main window sets GmWinOpen, Reg16WinOpen, Reg64WinOpen when it
//                opens those windows; HpbWinOpen and MailWinOpen[slot] are set by
//                the windows' own Form_Setup. Every window clears its own flag
//                when the user closes it (Form_Unload) and gives its button of the
//                main window's bar the normal colour back (WinSW_Paint, below).
//   references   GmWin, HpbWin, Reg16Win, Reg64Win, MailWin[3], HintWin: kept by the
//                main window (ChildWindows.h); null while the window is not open.
//   colours      set by the start-up sequence (State_Init); stored as 0x00BBGGRR.
//   chip state   MySA, MyOwn, GmmNow, NetStart: published by the status poll on
//                every tick of the main window's 50 ms timer.
#pragma once
#include <QColor>
#include <cstdint>

// Window bookkeeping.
inline bool GmWinOpen = false;
inline bool HpbWinOpen = false;
inline bool Reg16WinOpen = false;
inline bool Reg64WinOpen = false;
inline bool MailWinOpen[3] = {false, false, false};

// Screen size in twips, read at start-up.
inline float ScreenH = 0.0f;
inline int32_t ScreenW = 0;

// Colours of the button bar, 0x00BBGGRR.
inline uint32_t ColWhite = 0xFFFFFF;  // RGB(255,255,255)
inline uint32_t ColSend = 0xFFFFE0;   // RGB(224,255,255)
inline uint32_t ColRecv = 0xC0FFC0;   // RGB(192,255,192)
inline uint32_t ColHint = 0xC0FFFF;   // RGB(255,255,192)
inline uint32_t ColPress = 0x303030;  // RGB(48,48,48), subtracted while a window is open

// Answer of the confirmation dialog: true after Yes, false after No.
inline bool MsgAns = false;
// Display settings.
inline bool GmWordMode = false;  // global memory window: words (true) or bytes
inline int16_t HintTab = 0;      // selected page of the register hint window, 0-17

// Chip state published by the status poll.
inline uint8_t MySA = 0;       // own station address, bits 0-5 of 0x356
inline uint8_t MyOwn = 0;      // own-area width in 8-byte blocks, bits 8-13 of 0x356
inline bool GmmNow = false;    // bit 15 of 0x366 (global memory monitor)
inline bool NetStart = false;  // bit 8 of 0x366 (START)

// Sets the start-up values of the colour constants (the start-up sequence calls it).
void State_Init();

// A stored colour number 0x00BBGGRR as a QColor, and back.
QColor Col(uint32_t bbggrr);
uint32_t ColNumber(const QColor& colour);
inline constexpr uint32_t RGB(int r, int g, int b) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
           (static_cast<uint32_t>(b) << 16);
}
// The colour a bar button shows while its window is open: one 32-bit subtraction
// of the stored numbers (0xFFFFFF -> 0xCFCFCF, 0xC0FFC0 -> 0x90CF90, ...).
inline uint32_t PressedColour(uint32_t normal) { return normal - ColPress; }

// The system beep. Every window beeps through here (tests count the beeps).
void Sys_Beep();
int BeepCount();

// Buttons of the main window's bar. Index 0-6 of WinSW; the register hint button
// separately. Safe to call when no main window exists (tests): then nothing happens.
void WinSW_Paint(int index, uint32_t colour);
void RegHintSW_Paint(uint32_t colour);
uint32_t WinSW_Colour(int index);  // current colour number, for tests
// A mail buffer window of slot 0-2 closes: its open flag goes, and its button
// (Send, or Receive once both receive slots are closed) gets its normal colour.
void MailWin_Closed(int slot);
uint32_t RegHintSW_Colour();
