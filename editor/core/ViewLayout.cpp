/*
 * Turns twip positions into character columns and lines by dividing by the 90 x 195 cell. Columns
 * and lines are then mapped to byte offsets, addresses, register rows or register bytes of each
 * window's fixed text layout. The reverse functions give the twip lefts and tops where cells are
 * drawn. The global memory part also formats the pointed address and block, builds the own-area
 * mask and picks the notice shown before a write.
 */
#include "ViewLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace views {

int RoundTwips(double t) {
    // Half-way values go to the even neighbour, as the form engine rounds.
    return static_cast<int>(std::nearbyint(t));
}

// 25 twips are taken off before dividing: x = 115 gives 90 / 90, column 1.
int RegColumn(double x) { return RoundTwips(x - 25) / kCellW; }
int RegLine(double y) { return RoundTwips(y) / kCellH; }

namespace gm {

Geometry LayoutGeometry(bool wordMode) {
    if (wordMode) return {6300, 8190, 90, 585, 4320, 4410, 585, 1710, 6727.5};
    return {7020, 8190, 90, 585, 5040, 5130, 585, 1710, 6727.5};
}

std::string HeaderText(bool wordMode) {
    return wordMode ? " Adr.  +0   +2   +4   +6    +8   +A   +C   +E"
                    : " Adr. +0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F";
}

std::string RowLabel(int row) { return " " + HexByte(static_cast<std::uint8_t>(row)) + "0"; }

static int HexColumn(bool wordMode, int k) {
    // Bytes 0-7 start at column 6 and bytes 8-15 at 31, three columns apart: k = 9 gives 34. In
    // word mode k = 5 gives j = 2 and c = 16, odd so 16; k = 4 gives 18.
    if (!wordMode) return k < 8 ? 6 + 3 * k : 31 + 3 * (k - 8);
    const int j = k / 2;
    const int c = j < 4 ? 6 + 5 * j : 27 + 5 * (j - 4);
    // The high (odd) byte stands left, so the pair reads as the 16-bit value.
    return (k & 1) ? c : c + 2;
}

int HexCellLeft(bool wordMode, int address) { return kCellW * HexColumn(wordMode, address % 16); }
int CellTop(int address) { return kCellH * (address / 16 + 2); }
int AscCellLeft(int address) { return kCellW * (address % 16 + 1); }

int HitByteInRow(bool wordMode, int c) {
    if (!wordMode) {
        // Hit columns start at 8 and 33, two past HexColumn's 6 and 31. The third column of each
        // group, the space, returns -1: c = 10 gives -1, while c = 11 gives byte 1. Columns 59-74
        // are the ASCII part, bytes 0-15.
        if (c >= 8 && c <= 31 && (c - 8) % 3 != 2) return (c - 8) / 3;
        if (c >= 33 && c <= 56 && (c - 33) % 3 != 2) return 8 + (c - 33) / 3;
        if (c >= 59 && c <= 74) return c - 59;
        return -1;
    }
    if (c >= 51 && c <= 66) return c - 51;
    // Each four-column group hits the odd, high byte on its first two columns and the even byte on
    // the last two: c = 8 gives 1, c = 10 gives 0.
    for (int j = 0; j < 8; ++j) {
        const int base = j < 4 ? 8 + 5 * j : 29 + 5 * (j - 4);
        if (c == base || c == base + 1) return 2 * j + 1;
        if (c == base + 2 || c == base + 3) return 2 * j;
    }
    return -1;
}

Pointed PointAt(bool wordMode, int x, int y) {
    Pointed p;
    const int c = RoundTwips(x + 23.0) / kCellW;
    const int l = RoundTwips(y + 160.0) / kCellH;
    if (l > 5) {
        const int k = HitByteInRow(wordMode, c);
        if (k >= 0) {
            const int address = (l - 6) * 16 + k;
            // A row past the last one (address 512 or more) leaves the no-address and no-block
            // defaults.
            if (address < kBytes) {
                p.address = address;
                p.block = address / 8;
            }
        }
    }
    return p;
}

std::string PointedAddressText(const Pointed& p) {
    // This tests the block, not the address; PointAt always sets the two together.
    if (p.block >= kNoBlock) return "---- -----";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03Xh (%3d)", p.address, p.address);
    return buf;
}

std::string PointedBlockText(const Pointed& p) {
    if (p.block > 63) return "--- ----";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02Xh (%2d)", p.block, p.block);
    return buf;
}

char PrintableChar(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.'; }

std::string HexByte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

bool InOwnArea(int block, int sa, int own) {
    // An own of 0 counts as one block: sa = 3, own = 0 covers block 3 only.
    const int w = own == 0 ? 1 : own;
    return block >= sa && block < sa + w;
}

std::array<bool, kBytes> BuildAreaMask(int sa, int own) {
    std::array<bool, kBytes> mask{};
    const int w = own == 0 ? 1 : own;
    // The mask is cut at block 64: sa = 62, own = 4 marks addresses 496-511.
    const int end = std::min(sa + w, 64) * 8;
    for (int a = sa * 8; a < end; ++a) mask[a] = true;
    return mask;
}

Notice WriteNotice(bool gmmNow, bool netStart, int block, int sa, int own) {
    // GMM protection wins over the own-area check, and the own area counts only once netStart is
    // set.
    if (gmmNow) return Notice::GmmProtect;
    if (netStart && !InOwnArea(block, sa, own)) return Notice::OutsideOwnArea;
    return Notice::None;
}

}  // namespace gm

namespace reg16 {

// Each blank line above the row adds one cell: row 5 gives 360 + 975 + 195 = 1530.
int RowTop(int row) {
    int top = kFirstTop + kCellH * row;
    for (int brk : {4, 10, 14, 20})
        if (row > brk) top += kCellH;
    return top;
}

int RowOfLine(int line) {
    if (line >= 2 && line <= 6) return line - 2;
    if (line >= 8 && line <= 13) return line - 3;
    if (line >= 15 && line <= 18) return line - 4;
    if (line >= 20 && line <= 25) return line - 5;
    if (line >= 27 && line <= 29) return line - 6;
    if (line == 30) return 23;  // one line below CCTR still edits it
    return -1;
}

bool CustomPointerAt(int x, int y) {
    const int c = RegColumn(x);
    const int l = RegLine(y);
    // Columns 6-14 and every column past 34 keep the normal pointer.
    if (c > 5 && c < 15) return false;
    if (c > 34) return false;
    if (l == 7 || l == 14 || l == 19 || l == 26) return false;
    return true;
}

}  // namespace reg16

namespace reg64 {

// There is one blank line after row 2: row 3 gives 360 + 585 + 195.
int RowTop(int row) { return kFirstTop + kCellH * row + (row > 2 ? kCellH : 0); }

// Bytes 7-4 stand at 90-630 and bytes 3-0 from 900 onwards: k = 3 gives 900, k = 0 gives 1440.
int HexLeft(int k) { return k >= 4 ? 90 + 180 * (7 - k) : 900 + 180 * (3 - k); }
int BitLeft(int k) { return 2250 + 900 * (7 - k); }

int RowOfLine(int line) {
    if (line < 2 || line == 5) return -1;
    int t = line - 2;
    if (t > 7) t = 7;
    if (t > 3) t -= 1;
    return t;
}

std::optional<ColumnHit> HitColumn(int c) {
    struct Range {
        int from, to, byteInReg;
        const char* bits;
    };
    // The first eight ranges are the hex columns and the last eight the ten-column bit fields;
    // columns 19-24 hit nothing.
    static constexpr Range kRanges[] = {
        {0, 2, 7, "bit 63-48"},    {3, 4, 6, "bit 63-48"},   {5, 6, 5, "bit 47-32"},
        {7, 9, 4, "bit 47-32"},    {10, 11, 3, "bit 31-16"}, {12, 13, 2, "bit 31-16"},
        {14, 15, 1, "bit 15- 0"},  {16, 18, 0, "bit 15- 0"}, {25, 34, 7, "bit 63-48"},
        {35, 44, 6, "bit 63-48"},  {45, 54, 5, "bit 47-32"}, {55, 64, 4, "bit 47-32"},
        {65, 74, 3, "bit 31-16"},  {75, 84, 2, "bit 31-16"}, {85, 94, 1, "bit 15- 0"},
        {95, 104, 0, "bit 15- 0"},
    };
    for (const Range& r : kRanges)
        if (c >= r.from && c <= r.to) return ColumnHit{r.byteInReg, r.bits};
    return std::nullopt;
}

bool CustomPointerAt(int x, int y) {
    const int c = RegColumn(x);
    const int l = RegLine(y);
    if (l < 2 || l > 9 || l == 5) return false;
    return (c >= 1 && c <= 8) || (c >= 10 && c <= 17) || (c >= 25 && c <= 103);
}

}  // namespace reg64

}  // namespace views
