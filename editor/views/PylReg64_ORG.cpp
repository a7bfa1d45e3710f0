/*
 * Shows the 64-bit registers on one cell grid: per row, eight hex cells, eight bit-pattern cells
 * and a name. Byte cells are indexed row * 8 + byte, so DataHex, DataBit and Reg64Shown share one
 * 56-entry numbering. Reg64_Refresh reads the registers one word at a time and rewrites only
 * changed bytes. A mouse release stores both click coordinates. A double-click turns them into a
 * row and a byte column, marks the two bytes of the word that holds that byte, and writes that
 * word through the shared write steps.
 */
#include "PylReg64_ORG.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "EditorSession.h"
#include "Pointers.h"
#include "PylJMsg.h"
#include "PylWWin.h"
#include "RegTables.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"
#include "ViewLayout.h"
#include "WriteFlow.h"

using views::CellGrid;
namespace reg64 = views::reg64;

namespace {

const QColor kRed(255, 0, 0);

}  // namespace

PylReg64_ORG::PylReg64_ORG(EditorSession& session, QWidget* parent) : Reg64Window(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylReg64", " HZP71 64 bit-Register"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Col(Session().ColWhite));
    setPalette(pal);
    setAutoFillBackground(true);
    setMouseTracking(true);

    Reg64DispPicture = new CellGrid(this);
    Reg64DispPicture->SetSunkenBorder(true);
    Reg64DispPicture->SetBackground(Col(Session().ColWhite));
    Reg64DispPicture->setGeometry(Twips::Rect(0, 0, reg64::kPictureW, reg64::kPictureH));

    const QString title = QString::fromLatin1(reg64::kTitle);
    Reg64DispPicture->AddCell(0, 100, views::kCellW * title.size(), views::kCellH,
                              CellGrid::Align::Left, title);

    // Cell index = row * 8 + byte number, byte 7 (most significant) leftmost.
    const int hexFirst = Reg64DispPicture->CellCount();
    // 56 is fixed here, in Refresh and in Reg64Shown, so reg64::kRows must be 7. For example, i =
    // 19 is row 2, byte 3.
    for (int i = 0; i < 56; ++i)
        Reg64DispPicture->AddCell(reg64::HexLeft(i % 8), reg64::RowTop(i / 8), reg64::kHexW,
                                  views::kCellH, CellGrid::Align::Centre, QStringLiteral("F8"));
    const int bitFirst = Reg64DispPicture->CellCount();
    for (int i = 0; i < 56; ++i)
        Reg64DispPicture->AddCell(reg64::BitLeft(i % 8), reg64::RowTop(i / 8), reg64::kBitW,
                                  views::kCellH, CellGrid::Align::Left,
                                  QStringLiteral("0000_0000"));
    const int nameFirst = Reg64DispPicture->CellCount();
    for (int r = 0; r < reg64::kRows; ++r)
        Reg64DispPicture->AddCell(reg64::kNameLeft, reg64::RowTop(r), reg64::kNameW, views::kCellH,
                                  CellGrid::Align::Left,
                                  QString::fromLatin1(Reg64Table[static_cast<size_t>(r)].name));
    // Each first index was taken before its loop, so each array covers only its own consecutive
    // run of cells.
    DataHex = views::CellArray(Reg64DispPicture, hexFirst, 56);
    DataBit = views::CellArray(Reg64DispPicture, bitFirst, 56);
    RName = views::CellArray(Reg64DispPicture, nameFirst, reg64::kRows);
}

void PylReg64_ORG::Form_Setup() {
    SetOuterSizeTw(reg64::kOuterW, reg64::kOuterH);
    Session().Opened(this);
    RedrawAll = true;
    Reg64_Refresh();
}

void PylReg64_ORG::Form_Unload() { Session().Closed(this); }

void PylReg64_ORG::Reg64_Refresh() {
    Session().Board().Read_WordHex(0);  // refills the wrapper's copy of the chip
    Reg64DispPicture->BeginBatch();
    // Each read gives two bytes. For a = 10 it reads row 1 at base + 2: the right two digits go to
    // index 10 (byte 2) and the left two to index 11 (byte 3).
    for (int a = 0; a < 56; a += 2) {
        const int row = a / 8;
        const QString s =
            Session().Board().Read_WordHex(Reg64Table[static_cast<size_t>(row)].base + a % 8);
        const auto low = static_cast<std::uint8_t>(s.right(2).toUInt(nullptr, 16));
        const auto high = static_cast<std::uint8_t>(s.left(2).toUInt(nullptr, 16));
        // RedrawAll is needed because Reg64Shown starts at zero while the cells show placeholder
        // text.
        if (low != Reg64Shown[a] || RedrawAll) {
            DataHex.SetText(a, s.right(2));
            DataBit.SetText(a, Bin8_Str(low));
            Reg64Shown[a] = low;
        }
        if (high != Reg64Shown[a + 1] || RedrawAll) {
            DataHex.SetText(a + 1, s.left(2));
            DataBit.SetText(a + 1, Bin8_Str(high));
            Reg64Shown[a + 1] = high;
        }
    }
    Reg64DispPicture->EndBatch();
    RedrawAll = false;
}

void PylReg64_ORG::Color_set() {
    RName.SetColour(Reg64Sel, kRed);
    // Marks both bytes of the edited word, starting at the even index EditByte.
    for (int i : {EditByte, EditByte + 1}) {
        DataHex.SetColour(i, kRed);
        DataBit.SetColour(i, kRed);
    }
}

// Resets all 56 byte cells, so a stale mark on any row is cleared too, but only the name of row
// Reg64Sel.
void PylReg64_ORG::UnmarkAll() {
    const QColor normal = Reg64DispPicture->ButtonText();
    RName.SetColour(Reg64Sel, normal);
    for (int i = 0; i < 56; ++i) {
        DataHex.SetColour(i, normal);
        DataBit.SetColour(i, normal);
    }
}

void PylReg64_ORG::mouseMoveEvent(QMouseEvent* ev) {
    const int x = views::RoundTwips(Twips::FromPx(ev->position().x()));
    const int y = views::RoundTwips(Twips::FromPx(ev->position().y()));
    if (reg64::CustomPointerAt(x, y))
        setCursor(PylCursor(Pointer::DblClick));
    else
        setCursor(Qt::ArrowCursor);
    Reg64Window::mouseMoveEvent(ev);
}

void PylReg64_ORG::mouseReleaseEvent(QMouseEvent* ev) {
    // x is kept unrounded because RegColumn takes a double. y is rounded like the line arithmetic
    // expects.
    ClickX = Twips::FromPx(ev->position().x());
    ClickY = views::RoundTwips(Twips::FromPx(ev->position().y()));
    Reg64Window::mouseReleaseEvent(ev);
}

void PylReg64_ORG::mouseDoubleClickEvent(QMouseEvent* ev) {
    ev->accept();
    EditRegister();
}

void PylReg64_ORG::EditRegister() {
    const int l = ClickY / views::kCellH;
    const int row = reg64::RowOfLine(l);
    if (row < 0) return;
    // A click outside any column that HitColumn knows does nothing, even on a valid row.
    const auto hit = reg64::HitColumn(views::RegColumn(ClickX));
    if (!hit) return;
    const Reg64Row& reg = Reg64Table[static_cast<size_t>(row)];
    if (Session().PylHint71Visible()) {
        Session().PylHint71()->SetSelReg71Tab(reg.hintTab);
        Session().HintTab = reg.hintTab;
    }
    Reg64Sel = row;
    ByteInReg = hit->byteInReg;
    // Rounds down to the word's even byte. Row 2, byte 5 gives 21 & ~1 = 20, so bytes 4 and 5 of
    // row 2 are marked.
    EditByte = (8 * row + ByteInReg) & ~1;
    Color_set();

    // This is the address of the word that holds the clicked byte: base 0x310 and byte 5 give
    // 0x315 & ~1 = 0x314.
    const int w = (reg.base + ByteInReg) & ~1;
    const QString name = QString::fromLatin1(reg.name) + QString::fromLatin1(hit->bitsText);
    const double below = TopTw() + Session().MainTopTw() + (l - 2) * views::kCellH + 2250;
    const double left = LeftTw() + Session().MainLeftTw() + 2600;
    WriteSteps steps;
    steps.ask = [&](QString& value) {
        return PylWWin::Get().Ask(Session(), value, name, w, below, left);
    };
    steps.afterDialog = [this] { UnmarkAll(); };
    // Only read-only registers get a notice here; this window makes no GMM check.
    steps.notice = [&] {
        return reg.rule == WriteRule::ReadOnly
                   ? QCoreApplication::translate("RegisterDescription", RuleNotice(reg.rule))
                   : QString();
    };
    steps.showNotice = [this](const QString& text) { Notice_Show(text, &Session()); };
    steps.write = [&](const QString& value) { Notice_WriteWord(Session(), w, value); };
    // Nothing follows the write, so the result is not needed.
    RunWriteSteps(Session().Board().Read_WordHex(w), steps);
}
