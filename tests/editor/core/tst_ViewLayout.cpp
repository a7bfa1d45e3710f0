// Layout, hit testing and formatting of the memory and register views,
// without any window.
#include <QtTest>

#include "ViewLayout.h"

using namespace views;

// Checks the pure geometry in twips of the gm, reg16 and reg64 functions: where cells sit, which
// cell a point hits, and the texts shown, with no widget created.
class tst_ViewLayout : public QObject {
    Q_OBJECT
private slots:
    void gmHeaderAndByteOrder();
    void gmPrintableChar_data();
    void gmPrintableChar();
    void gmOwnArea_data();
    void gmOwnArea();
    void gmPointing_data();
    void gmPointing();
    void gmPointingTexts_data();
    void gmPointingTexts();
    void gmHitColumnsLieOnTheirCells();
    void gmWriteNotice_data();
    void gmWriteNotice();
    void reg16LineToRow_data();
    void reg16LineToRow();
    void reg16EveryRowIsOnItsOwnLine();
    void reg16Pointer_data();
    void reg16Pointer();
    void reg64Columns_data();
    void reg64Columns();
    void reg64LineToRow_data();
    void reg64LineToRow();
    void reg64CellsLieInTheirColumns();
};

// The header and row labels for both layouts; a row label is the row's first address in three hex
// digits, so row 31 gives " 1F0".
void tst_ViewLayout::gmHeaderAndByteOrder() {
    QCOMPARE(QString::fromStdString(gm::HeaderText(true)),
             QStringLiteral(" Adr.  +0   +2   +4   +6    +8   +A   +C   +E"));
    QCOMPARE(QString::fromStdString(gm::HeaderText(false)),
             QStringLiteral(" Adr. +0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F"));
    QCOMPARE(QString::fromStdString(gm::RowLabel(0)), QStringLiteral(" 000"));
    QCOMPARE(QString::fromStdString(gm::RowLabel(31)), QStringLiteral(" 1F0"));

    // Word layout: the high (odd) byte of each word stands left of the low byte.
    for (int a = 0; a < 512; a += 2) {
        // In the word layout each pair swaps: byte a+1 sits 180 twips (two 90-twip columns) left
        // of byte a.
        QVERIFY(gm::HexCellLeft(true, a + 1) < gm::HexCellLeft(true, a));
        QCOMPARE(gm::HexCellLeft(true, a) - gm::HexCellLeft(true, a + 1), 180);
    }
    // Byte layout: address order, with the wider gap after byte 7.
    for (int k = 1; k < 16; ++k)
        QCOMPARE(gm::HexCellLeft(false, k) - gm::HexCellLeft(false, k - 1), k == 8 ? 360 : 270);
    // Byte 0 starts 6 columns in; with 270-twip steps and 360 after byte 7, byte 8 of the byte
    // layout lands at 540 + 7*270 + 360 = 2790.
    QCOMPARE(gm::HexCellLeft(false, 0), 540);
    // In the word layout byte 1 takes the first cell at 540 and byte 0 follows at 720.
    QCOMPARE(gm::HexCellLeft(true, 1), 540);
    QCOMPARE(gm::HexCellLeft(true, 8), 90 * 29);
    QCOMPARE(gm::CellTop(0x1F5), 195 * 33);
    // Offset 5 within its row puts the character at 6 columns into the text pane.
    QCOMPARE(gm::AscCellLeft(0x1F5), 90 * 6);
}

// Bytes 0x20 through 0x7E show as themselves; control bytes, DEL and every byte from 0x80 show as
// '.', and HexByte gives two upper-case digits.
void tst_ViewLayout::gmPrintableChar_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("chr");
    QTest::newRow("A") << 0x41 << "41"
                       << "A";
    QTest::newRow("space") << 0x20 << "20"
                           << " ";
    QTest::newRow("tilde") << 0x7E << "7E"
                           << "~";
    QTest::newRow("DEL") << 0x7F << "7F"
                         << ".";
    QTest::newRow("US") << 0x1F << "1F"
                        << ".";
    QTest::newRow("0x80") << 0x80 << "80"
                          << ".";
    QTest::newRow("0xFF") << 0xFF << "FF"
                          << ".";
    QTest::newRow("0") << 0x00 << "00"
                       << ".";
}

void tst_ViewLayout::gmPrintableChar() {
    QFETCH(int, byte);
    QFETCH(QString, hex);
    QFETCH(QString, chr);
    QCOMPARE(QString::fromStdString(gm::HexByte(static_cast<uint8_t>(byte))), hex);
    QCOMPARE(QString(QChar(gm::PrintableChar(static_cast<uint8_t>(byte)))), chr);
}

// Blocks are 8 bytes and the area starts at block sa: sa 5 gives 0x28 to 0x2F; own 0 and own 1
// both give one block, own 32 from sa 0 gives 0x000 to 0x0FF, and sa 62 with own 5 is cut at
// 0x1FF, the 512th byte.
void tst_ViewLayout::gmOwnArea_data() {
    QTest::addColumn<int>("sa");
    QTest::addColumn<int>("own");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("SA 62 OWN 5 is cut at the end") << 62 << 5 << 0x1F0 << 0x1FF;
    QTest::newRow("OWN 0 is one block") << 5 << 0 << 0x28 << 0x2F;
    QTest::newRow("OWN 1") << 2 << 1 << 0x10 << 0x17;
    QTest::newRow("SA 0 OWN 32") << 0 << 32 << 0x000 << 0x0FF;
    QTest::newRow("SA 63 OWN 63") << 63 << 63 << 0x1F8 << 0x1FF;
}

// The address mask and the per-block InOwnArea are checked over all 512 addresses and 64 blocks,
// so the two must describe the same area.
void tst_ViewLayout::gmOwnArea() {
    QFETCH(int, sa);
    QFETCH(int, own);
    QFETCH(int, first);
    QFETCH(int, last);
    const auto mask = gm::BuildAreaMask(sa, own);
    for (int a = 0; a < 512; ++a) QCOMPARE(mask[a], a >= first && a <= last);
    for (int b = 0; b < 64; ++b)
        QCOMPARE(gm::InOwnArea(b, sa, own), b >= first / 8 && b <= last / 8);
}

// Positions in the window's client area, twips. The panes have a 30-twip border.
void tst_ViewLayout::gmPointing_data() {
    // Each row is a client point and the address it must hit, with 512 meaning no byte.
    QTest::addColumn<bool>("word");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("address");
    // Character of byte 0x1A: row 1, offset 10 of the text pane.
    QTest::newRow("byte: text pane 0x1A")
        << false << 5130 + 30 + 990 + 50 << 585 + 30 + 3 * 195 + 100 << 0x1A;
    QTest::newRow("word: text pane 0x1A")
        << true << 4410 + 30 + 990 + 50 << 585 + 30 + 3 * 195 + 100 << 0x1A;
    // Hex cells: byte 0 of row 0 in both layouts sits at column 6 of the pane.
    QTest::newRow("byte: hex 0x000") << false << 90 + 30 + 540 + 105 << 1100 << 0x000;
    // The same point as the byte-layout row above hits byte 1 in the word layout, because the high
    // byte of each word stands left.
    QTest::newRow("word: hex 0x001") << true << 90 + 30 + 540 + 105 << 1100 << 0x001;
    QTest::newRow("word: hex 0x000") << true << 90 + 30 + 720 + 105 << 1100 << 0x000;
    QTest::newRow("word: odd byte 0x00B") << true << 90 + 30 + 90 * 32 + 105 << 1100 << 0x00B;
    QTest::newRow("byte: hex 0x1FF")
        << false << 90 + 30 + 90 * 52 + 105 << 615 + 33 * 195 + 100 << 0x1FF;
    // Gaps and margins.
    QTest::newRow("byte: gap between 0 and 1") << false << 900 << 1100 << 512;
    QTest::newRow("word: gap between words 0 and 1")
        << true << 90 + 30 + 90 * 10 + 80 << 1100 << 512;
    QTest::newRow("row labels") << false << 200 << 1100 << 512;
    QTest::newRow("header line") << false << 700 << 800 << 512;
    QTest::newRow("below the last row") << false << 700 << 615 + 34 * 195 + 100 << 512;
}

// The block must be address/8, or 64 when no byte is hit.
void tst_ViewLayout::gmPointing() {
    QFETCH(bool, word);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, address);
    const gm::Pointed p = gm::PointAt(word, x, y);
    QCOMPARE(p.address, address);
    QCOMPARE(p.block, address == 512 ? 64 : address / 8);
}

// The address shows as three hex digits with 'h' and its decimal right-aligned in three; the block
// (address/8) as two hex digits and two decimal; 512 gives dashes of the same widths.
void tst_ViewLayout::gmPointingTexts_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("apl");
    QTest::addColumn<QString>("spl");
    QTest::newRow("5") << 5 << "005h (  5)"
                       << "00h ( 0)";
    QTest::newRow("10") << 10 << "00Ah ( 10)"
                        << "01h ( 1)";
    QTest::newRow("16") << 16 << "010h ( 16)"
                        << "02h ( 2)";
    QTest::newRow("0x1A") << 0x1A << "01Ah ( 26)"
                          << "03h ( 3)";
    QTest::newRow("40") << 40 << "028h ( 40)"
                        << "05h ( 5)";
    QTest::newRow("100") << 100 << "064h (100)"
                         << "0Ch (12)";
    QTest::newRow("511") << 511 << "1FFh (511)"
                         << "3Fh (63)";
    QTest::newRow("none") << 512 << "---- -----"
                          << "--- ----";
}

void tst_ViewLayout::gmPointingTexts() {
    QFETCH(int, address);
    QFETCH(QString, apl);
    QFETCH(QString, spl);
    // Builds the block the same way gmPointing checks PointAt to build it.
    const gm::Pointed p{address, address == 512 ? 64 : address / 8};
    QCOMPARE(QString::fromStdString(gm::PointedAddressText(p)), apl);
    QCOMPARE(QString::fromStdString(gm::PointedBlockText(p)), spl);
}

// Every column that hits a byte lies over that byte's cell (within the
// 30-twip border and rounding), so the pointer never names a neighbour.
void tst_ViewLayout::gmHitColumnsLieOnTheirCells() {
    // For each of 80 text columns in both layouts, a column that HitByteInRow maps to a byte must
    // have its middle over that byte's cell, allowing half a column either side.
    for (bool word : {false, true}) {
        const gm::Geometry g = gm::LayoutGeometry(word);
        for (int c = 0; c < 80; ++c) {
            const int k = gm::HitByteInRow(word, c);
            if (k < 0) continue;
            const double mid = c * 90 + 45 - 23;  // client x of the column's middle
            // Columns from 51 (word layout) or 59 (byte layout) on are taken as the text pane's,
            // so their byte is checked against the character cell.
            const bool text = c >= (word ? 51 : 59);
            const double cellL =
                text ? g.ascL + 30 + gm::AscCellLeft(k) : g.hexL + 30 + gm::HexCellLeft(word, k);
            const double cellW = text ? gm::kAscCellW : gm::kHexCellW;
            QVERIFY2(
                mid >= cellL - 45 && mid <= cellL + cellW + 45,
                qPrintable(QStringLiteral("word %1 column %2 byte %3").arg(word).arg(c).arg(k)));
        }
    }
}

// With sa 2 and own 1 the only own block is 2; outside it a notice comes only while started, and
// both gmm rows give GmmProtect whatever the block.
void tst_ViewLayout::gmWriteNotice_data() {
    QTest::addColumn<bool>("gmm");
    QTest::addColumn<bool>("start");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("notice");
    const int none = int(gm::Notice::None), gmmP = int(gm::Notice::GmmProtect),
              outside = int(gm::Notice::OutsideOwnArea);
    // SA 2, OWN 1 throughout.
    QTest::newRow("outside while started") << false << true << 3 << outside;
    QTest::newRow("inside while started") << false << true << 2 << none;
    QTest::newRow("outside, network stopped") << false << false << 3 << none;
    QTest::newRow("GMM, inside") << true << false << 2 << gmmP;
    QTest::newRow("GMM, outside while started") << true << true << 40 << gmmP;
}

void tst_ViewLayout::gmWriteNotice() {
    QFETCH(bool, gmm);
    QFETCH(bool, start);
    QFETCH(int, block);
    QFETCH(int, notice);
    QCOMPARE(int(gm::WriteNotice(gmm, start, block, 2, 1)), notice);
}

void tst_ViewLayout::reg16LineToRow_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("row");
    const int rows[] = {-1, -1, 0,  1,  2,  3,  4,  -1, 5,  6,  7,  8,  9,  10, -1, 11, 12,
                        13, 14, -1, 15, 16, 17, 18, 19, 20, -1, 21, 22, 23, 23, -1, -1, -1};
    for (int l = 0; l < int(std::size(rows)); ++l)
        QTest::newRow(qPrintable(QStringLiteral("line %1").arg(l))) << l << rows[l];
}

void tst_ViewLayout::reg16LineToRow() {
    QFETCH(int, line);
    QFETCH(int, row);
    QCOMPARE(reg16::RowOfLine(line), row);
}

// Each row's top, moved by the pane border and divided by the line height, must land on a line
// that maps back to that row, so no row falls on a blank line.
void tst_ViewLayout::reg16EveryRowIsOnItsOwnLine() {
    for (int j = 0; j < reg16::kRows; ++j) {
        const int line = (reg16::RowTop(j) + kPaneBorder) / kCellH;
        QCOMPARE(reg16::RowOfLine(line), j);
    }
    QCOMPARE(reg16::RowTop(23), 360 + 27 * 195);
}

// y is 50 twips into a line; the custom pointer is expected over value cells and bits, not over
// register names, blank lines or right of the bits.
void tst_ViewLayout::reg16Pointer_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("custom");
    QTest::newRow("SCR high byte") << 150 << 2 * 195 + 50 << true;
    QTest::newRow("SCR name") << 675 + 30 + 150 << 2 * 195 + 50 << false;
    QTest::newRow("SCR low bits") << 2250 + 30 + 300 << 2 * 195 + 50 << true;
    QTest::newRow("right of the bits") << 35 * 90 + 60 << 2 * 195 + 50 << false;
    QTest::newRow("empty line after SSR") << 150 << 7 * 195 + 50 << false;
    QTest::newRow("empty line 26") << 1500 << 26 * 195 + 50 << false;
    QTest::newRow("CCTR bits") << 1500 << 29 * 195 + 50 << true;
}

void tst_ViewLayout::reg16Pointer() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, custom);
    QCOMPARE(reg16::CustomPointerAt(x, y), custom);
}

// Byte numbers run from 7 down to 0 left to right, in two column groups (0 to 18 and 25 to 104)
// with a gap between; each hit carries the text of its 16-bit group.
void tst_ViewLayout::reg64Columns_data() {
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("byteInReg");
    QTest::addColumn<QString>("bits");
    QTest::newRow("0") << 0 << 7 << "bit 63-48";
    QTest::newRow("4") << 4 << 6 << "bit 63-48";
    QTest::newRow("9") << 9 << 4 << "bit 47-32";
    QTest::newRow("13") << 13 << 2 << "bit 31-16";
    QTest::newRow("18") << 18 << 0 << "bit 15- 0";
    QTest::newRow("19 (gap)") << 19 << -1 << "";
    QTest::newRow("24 (gap)") << 24 << -1 << "";
    QTest::newRow("25") << 25 << 7 << "bit 63-48";
    QTest::newRow("76") << 76 << 2 << "bit 31-16";
    QTest::newRow("104") << 104 << 0 << "bit 15- 0";
    QTest::newRow("105") << 105 << -1 << "";
}

void tst_ViewLayout::reg64Columns() {
    QFETCH(int, c);
    QFETCH(int, byteInReg);
    QFETCH(QString, bits);
    // Gap columns and columns past 104 must give an empty result.
    const auto hit = reg64::HitColumn(c);
    QCOMPARE(hit.has_value(), byteInReg >= 0);
    if (hit) {
        QCOMPARE(hit->byteInReg, byteInReg);
        QCOMPARE(QString::fromLatin1(hit->bitsText), bits);
    }
}

void tst_ViewLayout::reg64LineToRow_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("row");
    const int rows[] = {-1, -1, 0, 1, 2, -1, 3, 4, 5, 6, 6, 6, 6};
    for (int l = 0; l < int(std::size(rows)); ++l)
        QTest::newRow(qPrintable(QStringLiteral("line %1").arg(l))) << l << rows[l];
}

void tst_ViewLayout::reg64LineToRow() {
    QFETCH(int, line);
    QFETCH(int, row);
    QCOMPARE(reg64::RowOfLine(line), row);
}

// A click on the middle of any cell selects that cell's byte and row.
void tst_ViewLayout::reg64CellsLieInTheirColumns() {
    // y is 97 twips into the row, near its middle, so RegLine must put it on that row's line.
    for (int row = 0; row < reg64::kRows; ++row) {
        const int y = reg64::RowTop(row) + kPaneBorder + 97;
        QCOMPARE(reg64::RowOfLine(RegLine(y)), row);
        for (int k = 0; k < 8; ++k) {
            for (int x :
                 {reg64::HexLeft(k) + kPaneBorder + 105, reg64::BitLeft(k) + kPaneBorder + 405}) {
                const auto hit = reg64::HitColumn(RegColumn(x));
                QVERIFY(hit);
                QCOMPARE(hit->byteInReg, k);
                QVERIFY(reg64::CustomPointerAt(x, y));
            }
        }
    }
    // Fixed positions that pin the bit-cell and hex-cell offsets, so a uniform shift of every cell
    // still fails here.
    QCOMPARE(reg64::BitLeft(2), 6750);
    QCOMPARE(reg64::HexLeft(3), 900);
}

QTEST_GUILESS_MAIN(tst_ViewLayout)
#include "tst_ViewLayout.moc"
