// Layout, hit testing and formatting of the memory and register views.
//
// Everything here is plain arithmetic on twips (1/1440 inch) and the 90 x 195
// twip character cell of the fixed face; none of it needs a widget, so it is
// tested without a screen. The windows only add painting and events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace views {

constexpr int kCellW = 90;  // character cell of MoragoFix 9.75 pt, twips
constexpr int kCellH = 195;
constexpr int kPaneBorder = 30;  // the sunken border of a picture area (2 px)

// Rounds a twip coordinate to a whole twip (pointer positions are whole
// pixels, so this only matters for callers that scale).
int RoundTwips(double t);

// ---------------------------------------------------------------------------
// Global memory window
namespace gm {

constexpr int kBytes = 512;
constexpr int kNoAddress = 512;
constexpr int kNoBlock = 64;

// Window, pane and pointing-line geometry of one layout, twips.
struct Geometry {
    int outerW, outerH;
    int hexL, hexT, hexW;
    int ascL, ascT, ascW;
    double paneH;
};
Geometry LayoutGeometry(bool wordMode);

// Pointing lines: design place, and the place the word layout moves them to.
struct LineRect {
    int l, t, w, h;
};
constexpr LineRect kAplDesign{90, 7395, 2865, 255};
constexpr LineRect kSplDesign{3090, 7395, 2760, 255};
constexpr LineRect kAplWord{90, 7410, 2880, 273};
constexpr LineRect kSplWord{3120, 7410, 2790, 273};

std::string HeaderText(bool wordMode);
// ' 000', ' 010', ... ' 1F0'
std::string RowLabel(int row);

// Left of DataHex(address) inside the hex pane, and the tops and lefts that
// both layouts share.
int HexCellLeft(bool wordMode, int address);
int CellTop(int address);  // DataHex and DataAsc alike
int AscCellLeft(int address);
constexpr int kHexCellW = 210, kAscCellW = 105, kCellHt = 195;

// Byte offset 0-15 in a row hit by column c, or -1.
int HitByteInRow(bool wordMode, int c);

struct Pointed {
    int address = kNoAddress;
    int block = kNoBlock;
};
// Pointer at (x, y), twips in the window's client area.
Pointed PointAt(bool wordMode, int x, int y);

std::string PointedAddressText(const Pointed& p);  // '01Ah ( 26)' or "---- -----"
std::string PointedBlockText(const Pointed& p);    // '03h ( 3)' or "--- ----"

char PrintableChar(std::uint8_t b);
std::string HexByte(std::uint8_t b);

// Own area: w blocks from block sa (w = own, or 1 when own is 0), cut at
// the end of the global memory.
bool InOwnArea(int block, int sa, int own);
std::array<bool, kBytes> BuildAreaMask(int sa, int own);

enum class Notice { None, GmmProtect, OutsideOwnArea };
Notice WriteNotice(bool gmmNow, bool netStart, int block, int sa, int own);

}  // namespace gm

// ---------------------------------------------------------------------------
// 16-bit register window
namespace reg16 {

constexpr int kRows = 24;
constexpr int kFirstTop = 360;
constexpr int kHexhLeft = 90, kHexlLeft = 315, kNameLeft = 675, kBithLeft = 1350, kBitlLeft = 2250;
constexpr int kHexW = 210, kNameW = 735, kBitW = 945;
constexpr int kOuterW = 3285, kOuterH = 6396;
constexpr int kPictureW = 3570, kPictureH = 6090;
constexpr const char* kTitle = "  Val.   Reg.  15------8 7-------0";

// Top of row j inside the picture area: one empty line after rows 4, 10, 14, 20.
int RowTop(int row);
// Row edited by a double-click on line l (client twips / 195), or -1.
int RowOfLine(int line);
// True where the pointer is the custom image.
bool CustomPointerAt(int x, int y);

}  // namespace reg16

// ---------------------------------------------------------------------------
// 64-bit register window
namespace reg64 {

constexpr int kRows = 7;
constexpr int kFirstTop = 360;
constexpr int kNameLeft = 1710;
constexpr int kHexW = 210, kBitW = 945, kNameW = 525;
constexpr int kOuterW = 9555, kOuterH = 2500;
constexpr int kPictureW = 11025, kPictureH = 6300;
constexpr const char* kTitle =
    "     Val.(hex)     Reg. 63------- 55------- 47------- 39------- 31------- 23------- "
    "15-------  7-------0";

int RowTop(int row);
int HexLeft(int byteInReg);  // byte 7 (most significant) is leftmost
int BitLeft(int byteInReg);
// Row edited by a double-click on line l, or -1 (title lines, the empty line).
int RowOfLine(int line);

struct ColumnHit {
    int byteInReg;
    const char* bitsText;
};
std::optional<ColumnHit> HitColumn(int c);
bool CustomPointerAt(int x, int y);

}  // namespace reg64

// Column and line of a pointer position in the register windows.
int RegColumn(double x);
int RegLine(double y);

}  // namespace views
