/*
 * Draws the 16-bit register rows on one cell grid and keeps them in step with the board. Each row
 * has five cells (high hex, low hex, name, high bits, low bits), and the five CellArrays share the
 * row index j. Form_Setup forces a full redraw. After that, Reg16_Refresh rewrites only the bytes
 * that differ from ShownHigh and ShownLow. A mouse release stores the click's height in twips. A
 * double-click then turns that height into a table row, marks the row, moves the hint window to
 * the row's page and runs the write steps for that register's word.
 */
#include "PylReg16_ORG.h"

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
namespace reg16 = views::reg16;

namespace {

// Colour of the row being edited, in all five columns; UnmarkRow puts back the grid's ButtonText
// colour.
const QColor kRed(255, 0, 0);

}  // namespace

PylReg16_ORG::PylReg16_ORG(EditorSession& session, QWidget* parent) : Reg16Window(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylReg16", " HZP71 16 bit-Register"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    setPalette(pal);
    setAutoFillBackground(true);
    setMouseTracking(true);

    Reg16DispPicture = new CellGrid(this);
    Reg16DispPicture->SetSunkenBorder(true);
    Reg16DispPicture->SetBackground(Col(Session().ColWhite));
    Reg16DispPicture->setGeometry(Twips::Rect(0, 0, reg16::kPictureW, reg16::kPictureH));

    const QString title = QString::fromLatin1(reg16::kTitle);
    Reg16DispPicture->AddCell(0, 100, views::kCellW * title.size(), views::kCellH,
                              CellGrid::Align::Left, title);

    // Cells are numbered in the order they are added, so each call takes the next kRows indices
    // and index j of the returned array is row j. The arrays must therefore be built one after
    // another, never interleaved.
    auto addArray = [this](int left, int width, CellGrid::Align align, const QString& text) {
        const int first = Reg16DispPicture->CellCount();
        for (int j = 0; j < reg16::kRows; ++j)
            Reg16DispPicture->AddCell(left, reg16::RowTop(j), width, views::kCellH, align, text);
        return views::CellArray(Reg16DispPicture, first, reg16::kRows);
    };
    DataHexh =
        addArray(reg16::kHexhLeft, reg16::kHexW, CellGrid::Align::Centre, QStringLiteral("F8"));
    DataHexl =
        addArray(reg16::kHexlLeft, reg16::kHexW, CellGrid::Align::Centre, QStringLiteral("F8"));
    RName = addArray(reg16::kNameLeft, reg16::kNameW, CellGrid::Align::Left, QString());
    DataBith = addArray(reg16::kBithLeft, reg16::kBitW, CellGrid::Align::Left,
                        QStringLiteral("0000_0000"));
    DataBitl = addArray(reg16::kBitlLeft, reg16::kBitW, CellGrid::Align::Left,
                        QStringLiteral("0000_0000"));
    // Row j shows Reg16Table[j], so the table needs at least kRows entries.
    for (int j = 0; j < reg16::kRows; ++j)
        RName.SetText(j, QString::fromLatin1(Reg16Table[static_cast<size_t>(j)].name));
}

// RedrawAll is needed because ShownHigh and ShownLow start at zero while the cells show
// placeholder text. Without it, a register that reads 00 would keep its placeholder.
void PylReg16_ORG::Form_Setup() {
    SetOuterSizeTw(reg16::kOuterW, reg16::kOuterH);
    Session().Opened(this);
    RedrawAll = true;
    Reg16_Refresh();
}

void PylReg16_ORG::Form_Unload() { Session().Closed(this); }

void PylReg16_ORG::Reg16_Refresh() {
    Session().Board().RefillCopy();
    // Every update between BeginBatch and EndBatch belongs to one batch, so no return may come
    // between the two calls.
    Reg16DispPicture->BeginBatch();
    for (int j = 0; j < reg16::kRows; ++j) {
        // The word comes as four hex digits: the left two are the high byte and the right two the
        // low byte. For example, "01C0" gives high 0x01 and low 0xC0.
        const QString s =
            Session().Board().Read_WordHex(Reg16Table[static_cast<size_t>(j)].address);
        const auto high = static_cast<std::uint8_t>(s.left(2).toUInt(nullptr, 16));
        const auto low = static_cast<std::uint8_t>(s.right(2).toUInt(nullptr, 16));
        // Only changed bytes are rewritten. ShownHigh and ShownLow hold 24 entries each, so kRows
        // must not exceed 24.
        if (high != ShownHigh[j] || RedrawAll) {
            DataHexh.SetText(j, s.left(2));
            DataBith.SetText(j, Bin8_Str(high));
            ShownHigh[j] = high;
        }
        if (low != ShownLow[j] || RedrawAll) {
            DataHexl.SetText(j, s.right(2));
            DataBitl.SetText(j, Bin8_Str(low));
            ShownLow[j] = low;
        }
    }
    Reg16DispPicture->EndBatch();
    RedrawAll = false;
}

void PylReg16_ORG::Color_set() {
    for (views::CellArray* a : {&RName, &DataHexh, &DataBith, &DataHexl, &DataBitl})
        a->SetColour(RegSel2, kRed);
}

// Clears only row RegSel2, so it must run before RegSel2 changes again.
void PylReg16_ORG::UnmarkRow() {
    const QColor normal = Reg16DispPicture->ButtonText();
    for (views::CellArray* a : {&RName, &DataHexh, &DataBith, &DataHexl, &DataBitl})
        a->SetColour(RegSel2, normal);
}

void PylReg16_ORG::mouseMoveEvent(QMouseEvent* ev) {
    const int x = views::RoundTwips(Twips::FromPx(ev->position().x()));
    const int y = views::RoundTwips(Twips::FromPx(ev->position().y()));
    if (reg16::CustomPointerAt(x, y))
        setCursor(PylCursor(Pointer::DblClick));
    else
        setCursor(Qt::ArrowCursor);
    Reg16Window::mouseMoveEvent(ev);
}

void PylReg16_ORG::mouseReleaseEvent(QMouseEvent* ev) {
    // Only the height is kept: a line is picked by its row alone, whatever column was clicked.
    ClickY = views::RoundTwips(Twips::FromPx(ev->position().y()));
    Reg16Window::mouseReleaseEvent(ev);
}

void PylReg16_ORG::mouseDoubleClickEvent(QMouseEvent* ev) {
    ev->accept();
    EditRegister();
}

void PylReg16_ORG::EditRegister() {
    const int l = ClickY / views::kCellH;
    const int row = reg16::RowOfLine(l);
    if (row < 0) return;
    RegSel2 = row;
    const Reg16Row& reg = Reg16Table[static_cast<size_t>(row)];
    if (Session().PylHint71Visible()) {
        Session().PylHint71()->SetSelReg71Tab(reg.hintTab);
        Session().HintTab = reg.hintTab;
    }
    Color_set();

    const QString name = QString::fromLatin1(reg.name) + QStringLiteral(": 15- 0");
    // The dialog is placed in screen twips: the window and main-window offsets, plus the clicked
    // line's depth.
    const double below = TopTw() + Session().MainTopTw() + l * views::kCellH + 1850;
    const double left = LeftTw() + Session().MainLeftTw() + 120;
    WriteSteps steps;
    // The lambdas capture reg, name and the session by reference, so steps must not outlive this
    // call.
    steps.ask = [&](QString& value) {
        return PylWWin::Get().Ask(Session(), value, name, reg.address, below, left);
    };
    steps.afterDialog = [this] { UnmarkRow(); };
    steps.notice = [&] {
        // The notice is always given for read-only registers, and for GmmOnly ones only while
        // Session().GmmNow is false. Every other case gives an empty string.
        if (reg.rule == WriteRule::ReadOnly ||
            (reg.rule == WriteRule::GmmOnly && !Session().GmmNow))
            return QCoreApplication::translate("RegisterDescription", RuleNotice(reg.rule));
        return QString();
    };
    steps.showNotice = [this](const QString& text) { Notice_Show(text, &Session()); };
    steps.write = [&](const QString& value) { Notice_WriteWord(Session(), reg.address, value); };
    // The current word is the dialog's starting value. A false result stops here, so the HPB
    // window is reread only after a write run that returns true.
    if (!RunWriteSteps(Session().Board().Read_WordHex(reg.address), steps)) return;
    if (reg.refreshesHpb && Session().HpbWin) Session().HpbWin->HPB_Refresh();
}
