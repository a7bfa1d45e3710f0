#pragma once
// The hex and ASCII buffer editor without a screen: the grid of one window kind,
// the cursor, the byte being typed, the moves with their guards, keys, clicks,
// focus and blink. It reads and writes the chip through a BufferBoard and keeps
// what each cell of the two panes shows; a BufferObserver (the panes) is told
// which cells to draw again.

#include "KeyCodes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace buffers {

namespace vk = ::vk;  // the editor's key-code table

// What the editors need of the board access module. Byte reads are served from
// the wrapper's copy of the chip, which a read of address 0 refreshes.
class BufferBoard {
public:
    virtual ~BufferBoard() = default;
    virtual uint8_t Read_Byte(int address) = 0;
    virtual void Write_Byte(int address, uint8_t value) = 0;
    virtual std::string Read_WordHex(int address) = 0;
};

// Fixed per window kind.
struct GridParams {
    int base = 0;           // chip address of position 0
    int rowLength = 16;     // L, bytes per row
    int rows = 16;          // R
    int firstEditable = 0;  // the cursor stays within first..last
    int lastEditable = 255;
    int startPosition = 0;
    bool refreshReadsByte = false;  // the refresh reads address 0 as a byte, else as a word

    int positions() const { return rowLength * rows; }
};

GridParams MailGrid(int base);  // 16 rows of 16 bytes, all editable
GridParams HpbGrid();           // 4 rows of 8 bytes at PYL71_HPB_FIRST, rows 2 and 3 editable

enum class Pane { Ascii, Hex };

// Layout of the panes, in twips, on the 90 x 195 character cell.
namespace layout {
constexpr int kCellW = 90;
constexpr int kCellH = 195;
constexpr int kHexColW = 3 * kCellW;  // two digits and a space
constexpr double kBarTop = 165.75;    // below the top of the cursor's cell
constexpr double kBarH = 24.375;      // one eighth of a row
constexpr int kAsciiBarW = 108;
constexpr int kHexBarW = 180;
}  // namespace layout

// The usual virtual-key codes, which the key-down handling works on.
class BufferObserver {
public:
    virtual ~BufferObserver() = default;
    virtual void panePainted(Pane pane) = 0;                // every cell of the pane drawn anew
    virtual void cellRedrawn(Pane pane, int position) = 0;  // one cell drawn anew
    virtual void barsChanged() = 0;                         // a bar moved, appeared or vanished
};

class BufferEngine {
public:
    BufferEngine(GridParams grid, BufferBoard& board, std::function<void()> beep);

    const GridParams& grid() const { return grid_; }
    void setObserver(BufferObserver* observer) { observer_ = observer; }

    // The window's refresh: drops a pending high digit, refreshes the wrapper's
    // copy, paints both panes and places the cursor.
    void Refresh();
    // Set-up's cursor placement at the start position.
    void SetPosition(int position);

    // Input, in the order the window receives it: key down, then key press.
    void KeyDown(int keyCode);
    void KeyPress(char32_t typed);
    void MouseDown(Pane pane, int xTwips, int yTwips);
    void FocusIn(Pane pane);
    void FocusOut(Pane pane);
    void Tick();  // the blink

    // The moves, each guarded by the edge of the editable range.
    void Move_Left();
    void Move_Right();
    void Move_Up();
    void Move_Down();
    void Move_PageUp();
    void Move_PageDown();
    void Move_Home();
    void Move_End();

    void Digit_Enter(int digit);
    void Char_Enter(char32_t typed);

    // State for the panes and for tests.
    int position() const { return position_; }
    uint8_t editByte() const { return editByte_; }
    bool pendingHigh() const { return pendingHigh_; }
    bool focused(Pane pane) const { return pane == Pane::Ascii ? asciiFocused_ : hexFocused_; }
    bool barVisible(Pane pane) const {
        return pane == Pane::Ascii ? asciiBarVisible_ : hexBarVisible_;
    }
    bool blinkPhase() const { return blinkPhase_; }
    int asciiCellX() const { return asciiCellX_; }
    int hexCellX() const { return hexCellX_; }
    int cellY() const { return cellY_; }
    bool painted() const { return painted_; }
    // The byte whose text a cell shows (for the hex pane, the typed value while a digit is
    // pending).
    uint8_t shown(Pane pane, int position) const;
    // The cell's text as drawn: one character in the ASCII pane, two digits in the hex pane.
    std::u32string cellText(Pane pane, int position) const;
    bool editable(int position) const {
        return position >= grid_.firstEditable && position <= grid_.lastEditable;
    }

private:
    void Cursor_Place();
    void Cell_RedrawAscii();
    void Cell_RedrawHex();
    void Cell_ShowPending();
    void Pane_PaintAscii();
    void Pane_PaintHex();
    void WriteTail(uint8_t value);
    void Move(bool guard, int newPosition);
    void Beep();
    void NotifyCell(Pane pane, int position);
    void NotifyBars();

    GridParams grid_;
    BufferBoard& board_;
    std::function<void()> beep_;
    BufferObserver* observer_ = nullptr;

    int position_ = 0;
    uint8_t editByte_ = 0;
    bool pendingHigh_ = false;
    bool hexFocused_ = false;
    bool asciiFocused_ = false;
    bool blinkPhase_ = false;
    bool asciiBarVisible_ = false;
    bool hexBarVisible_ = false;
    int asciiCellX_ = 0;
    int hexCellX_ = 0;
    int cellY_ = 0;
    bool painted_ = false;
    std::vector<uint8_t> asciiShown_;
    std::vector<uint8_t> hexShown_;
};

}  // namespace buffers
