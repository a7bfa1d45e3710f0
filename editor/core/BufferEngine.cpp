/*
 * Drives a hex and ASCII byte grid over a window of chip memory. Keys, typed characters and clicks
 * move the cursor inside the editable range or edit the byte under it. Each write goes to the
 * board and is read back into both panes. The engine keeps its own copy of every shown cell, the
 * byte being built from digits and the blink state, and tells the observer what to redraw.
 */
#include "BufferEngine.h"

#include <utility>

#include "Cp932.h"
#include "pyl71chip.h"

namespace buffers {

// The mail window has 256 positions from base. Every one is editable, the cursor starts at 0, and
// the refresh reads address 0 as a word.
GridParams MailGrid(int base) {
    GridParams g;
    g.base = base;
    g.rowLength = 16;
    g.rows = 16;
    g.firstEditable = 0;
    g.lastEditable = 255;
    g.startPosition = 0;
    g.refreshReadsByte = false;
    return g;
}

// Positions 0..15 fill the first two rows of 8 and can never take the cursor. Moves and clicks
// stay within 16..31.
GridParams HpbGrid() {
    GridParams g;
    g.base = PYL71_HPB_FIRST;
    g.rowLength = 8;
    g.rows = 4;
    g.firstEditable = 16;  // RHPB0 and RHPB1 are only shown
    g.lastEditable = 31;
    g.startPosition = 16;
    g.refreshReadsByte = true;
    return g;
}

namespace {
// Two upper-case hexadecimal digits, as the hex pane shows a byte.
std::u32string HexDigits(uint8_t value) {
    static constexpr char32_t kDigits[] = U"0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}
}  // namespace

// Both shown-cell vectors cover every position, editable or not, and hold zero until the first
// paint.
BufferEngine::BufferEngine(GridParams grid, BufferBoard& board, std::function<void()> beep)
    : grid_(grid),
      board_(board),
      beep_(std::move(beep)),
      position_(grid.startPosition),
      asciiShown_(static_cast<size_t>(grid.positions()), 0),
      hexShown_(static_cast<size_t>(grid.positions()), 0) {}

uint8_t BufferEngine::shown(Pane pane, int position) const {
    const auto& cells = pane == Pane::Ascii ? asciiShown_ : hexShown_;
    return cells.at(static_cast<size_t>(position));
}

std::u32string BufferEngine::cellText(Pane pane, int position) const {
    const uint8_t b = shown(pane, position);
    if (pane == Pane::Ascii) return std::u32string(1, Byte_ToChar(b));
    return HexDigits(b);
}

void BufferEngine::Beep() {
    if (beep_) beep_();
}

void BufferEngine::NotifyCell(Pane pane, int position) {
    if (observer_) observer_->cellRedrawn(pane, position);
}

void BufferEngine::NotifyBars() {
    if (observer_) observer_->barsChanged();
}

// Clearing the pending digit first drops a half-typed byte unwritten. The read of address 0
// refreshes the wrapper's copy, so both paints and the edit byte see current chip contents.
void BufferEngine::Refresh() {
    pendingHigh_ = false;
    if (grid_.refreshReadsByte)
        (void)board_.Read_Byte(0);
    else
        (void)board_.Read_WordHex(0);
    Pane_PaintAscii();
    Pane_PaintHex();
    Cursor_Place();
}

void BufferEngine::SetPosition(int position) {
    if (!editable(position)) return;
    position_ = position;
    Cursor_Place();
}

void BufferEngine::Pane_PaintAscii() {
    for (int p = 0; p < grid_.positions(); ++p)
        asciiShown_[static_cast<size_t>(p)] = board_.Read_Byte(grid_.base + p);
    painted_ = true;
    if (observer_) observer_->panePainted(Pane::Ascii);
}

void BufferEngine::Pane_PaintHex() {
    for (int p = 0; p < grid_.positions(); ++p)
        hexShown_[static_cast<size_t>(p)] = board_.Read_Byte(grid_.base + p);
    painted_ = true;
    if (observer_) observer_->panePainted(Pane::Hex);
}

void BufferEngine::Cursor_Place() {
    // In the mail grid, position 35 is column 3 of row 2. That gives asciiCellX 270, cellY 390 and
    // hexCellX 810, since a hex column is three cells wide.
    asciiCellX_ = (position_ % grid_.rowLength) * layout::kCellW;
    cellY_ = (position_ / grid_.rowLength) * layout::kCellH;
    hexCellX_ = asciiCellX_ * 3;
    NotifyBars();
    // The edit byte restarts from the chip's value here, so a first digit keeps this byte's low
    // nibble.
    editByte_ = board_.Read_Byte(grid_.base + position_);
}

void BufferEngine::Cell_RedrawAscii() {
    asciiShown_[static_cast<size_t>(position_)] = board_.Read_Byte(grid_.base + position_);
    NotifyCell(Pane::Ascii, position_);
}

void BufferEngine::Cell_RedrawHex() {
    hexShown_[static_cast<size_t>(position_)] = board_.Read_Byte(grid_.base + position_);
    NotifyCell(Pane::Hex, position_);
}

// Only the hex cell shows the half-built byte; the ASCII cell and the chip keep the old value
// until the second digit.
void BufferEngine::Cell_ShowPending() {
    hexShown_[static_cast<size_t>(position_)] = editByte_;
    NotifyCell(Pane::Hex, position_);
}

void BufferEngine::WriteTail(uint8_t value) {
    board_.Write_Byte(grid_.base + position_, value);
    (void)board_.Read_WordHex(0);  // the following reads see what was just written
    Cell_RedrawAscii();
    Cell_RedrawHex();
    if (position_ < grid_.lastEditable) ++position_;
    Cursor_Place();
}

// The first digit replaces the high nibble and is only shown; the second replaces the low nibble
// and writes. Example: on 0x3C, typing A shows AC, then 5 writes 0xA5.
void BufferEngine::Digit_Enter(int digit) {
    const auto d = static_cast<uint8_t>(digit & 0x0F);
    if (!pendingHigh_) {
        editByte_ = static_cast<uint8_t>(d * 16 + (editByte_ % 16));
        Cell_ShowPending();
        pendingHigh_ = true;
    } else {
        editByte_ = static_cast<uint8_t>((editByte_ & 0xF0) + d);
        WriteTail(editByte_);
        pendingHigh_ = false;
    }
}

void BufferEngine::Char_Enter(char32_t typed) {
    const auto code = SingleByteCode(typed);
    if (!code) {
        Beep();
        return;
    }
    if (*code == vk::Back) return;  // key down has already moved the cursor
    // Typed characters write only from the ASCII pane; hex digits were already handled in KeyDown.
    if (asciiFocused_) WriteTail(*code);
}

// A guarded move only beeps and keeps the cursor; either way a pending high digit is dropped.
void BufferEngine::Move(bool guard, int newPosition) {
    if (guard) {
        Beep();
    } else {
        Cell_RedrawAscii();
        Cell_RedrawHex();  // wipes a pending high digit off the screen
        position_ = newPosition;
        Cursor_Place();
    }
    pendingHigh_ = false;
}

// The editable range is whole rows, so the table of both window kinds follows
// from its first and last position and the row length.
void BufferEngine::Move_Left() { Move(position_ <= grid_.firstEditable, position_ - 1); }
void BufferEngine::Move_Right() { Move(position_ >= grid_.lastEditable, position_ + 1); }
void BufferEngine::Move_Up() {
    // In the HPB grid every position up to 23 is in the first editable row, so Up beeps there;
    // from 28 it goes to 20.
    Move(position_ <= grid_.firstEditable + grid_.rowLength - 1, position_ - grid_.rowLength);
}
void BufferEngine::Move_Down() {
    Move(position_ >= grid_.lastEditable - grid_.rowLength + 1, position_ + grid_.rowLength);
}
// Jumps to the same column of the first editable row: in the HPB grid, 29 goes to 21.
void BufferEngine::Move_PageUp() {
    Move(position_ <= grid_.firstEditable + grid_.rowLength - 1,
         position_ % grid_.rowLength + grid_.firstEditable);
}
void BufferEngine::Move_PageDown() {
    // In the HPB grid lastRowStart is 24, so Page Down from 18 goes to 26.
    const int lastRowStart = grid_.lastEditable - grid_.rowLength + 1;
    Move(position_ >= lastRowStart, position_ % grid_.rowLength + lastRowStart);
}
void BufferEngine::Move_Home() { Move(position_ == grid_.firstEditable, grid_.firstEditable); }
void BufferEngine::Move_End() { Move(position_ == grid_.lastEditable, grid_.lastEditable); }

// Digits count only while the ASCII pane lacks focus, and only the letters A..F among letters;
// they match no case below. Back and Delete move left like the arrow key.
void BufferEngine::KeyDown(int keyCode) {
    if (!asciiFocused_) {
        if (keyCode >= vk::Digit0 && keyCode <= vk::Digit0 + 9)
            Digit_Enter(keyCode - vk::Digit0);
        else if (keyCode >= vk::A && keyCode <= vk::F)
            Digit_Enter(keyCode - vk::A + 10);
        else if (keyCode >= vk::Numpad0 && keyCode <= vk::Numpad0 + 9)
            Digit_Enter(keyCode - vk::Numpad0);
    }
    switch (keyCode) {
        case vk::Back:
        case vk::Left:
        case vk::Delete: Move_Left(); break;
        case vk::Right: Move_Right(); break;
        case vk::Up: Move_Up(); break;
        case vk::Down: Move_Down(); break;
        case vk::PageUp: Move_PageUp(); break;
        case vk::PageDown: Move_PageDown(); break;
        case vk::Home: Move_Home(); break;
        case vk::End: Move_End(); break;
        default: break;
    }
}

void BufferEngine::KeyPress(char32_t typed) { Char_Enter(typed); }

// In the hex pane, x 600 and y 400 give column 2 of row 2, which in the HPB grid is editable
// position 18. Clicks in the first two HPB rows are ignored.
void BufferEngine::MouseDown(Pane pane, int xTwips, int yTwips) {
    if (xTwips < 0 || yTwips < 0) return;
    const int row = yTwips / layout::kCellH;
    const int column = xTwips / (pane == Pane::Ascii ? layout::kCellW : layout::kHexColW);
    // A column past the row would name a byte of the next row.
    if (column >= grid_.rowLength) return;
    const int position = row * grid_.rowLength + column;
    if (!editable(position)) return;
    position_ = position;
    Cursor_Place();
    // Unlike a key move, a click repaints both panes in full, which also wipes a pending digit
    // from the old cell.
    Pane_PaintAscii();
    Pane_PaintHex();
    pendingHigh_ = false;
}

void BufferEngine::FocusIn(Pane pane) {
    (pane == Pane::Ascii ? asciiFocused_ : hexFocused_) = true;
}

void BufferEngine::FocusOut(Pane pane) {
    if (pane == Pane::Ascii) {
        asciiFocused_ = false;
        asciiBarVisible_ = false;
    } else {
        hexFocused_ = false;
        hexBarVisible_ = false;
    }
    NotifyBars();
}

void BufferEngine::Tick() {
    // With no pane focused the phase resets to false, so the next focused tick starts with the bar
    // shown.
    if (!asciiFocused_ && !hexFocused_) {
        blinkPhase_ = false;
        return;
    }
    blinkPhase_ = !blinkPhase_;
    (asciiFocused_ ? asciiBarVisible_ : hexBarVisible_) = blinkPhase_;
    NotifyBars();
}

}  // namespace buffers
