/*
 * Shows the chip's 512 bytes of global memory as hex and character cells, in a byte or word
 * layout, and lets a word be rewritten. The constructor creates every cell once. ReLoad lays them
 * out for the mode kept in the session, and GM_Refresh reads the board and rewrites only the cells
 * that changed, unless Vinit forces every cell. Area colours are built from the session's SA and
 * OWN, and are suppressed while GMM is on or the checkbox is off. Mouse movement sets
 * PointedAddress, PointedBlock and the pointing lines. A double-click uses these to run the write
 * steps for a word. F1 and F2, caught also on the child controls, reset and restart the chip with
 * fixed BCR values.
 */
#include "PylGmWin_ORG.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include "DialogLook.h"
#include "EditorSession.h"
#include "Fonts.h"
#include "KeyCodes.h"
#include "Pointers.h"
#include "PylJMsg.h"
#include "PylWWin.h"
#include "RegTables.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"
#include "ViewLayout.h"
#include "WriteFlow.h"

using views::CellGrid;
namespace gm = views::gm;

namespace {

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kFormGrey(224, 224, 224);

// setAutoFillBackground is needed, or the palette's Window colour is not painted behind the
// widget.
void SetBackground(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Makes the white, boxed, fixed-font lines that show the pointed address and area.
QLabel* PointingLine(QWidget* parent, const QString& text, const QString& tip) {
    auto* l = new QLabel(text, parent);
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setLineWidth(1);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(pal);
    l->setAutoFillBackground(true);
    l->setFont(Font_MoragoFix());
    l->setToolTip(tip);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// The rectangles are given in twips and turned into pixels by Twips::Rect.
void Place(QWidget* w, const gm::LineRect& r) { w->setGeometry(Twips::Rect(r.l, r.t, r.w, r.h)); }

// Reads a word given as hex text. Text that QString::toUShort cannot parse gives 0.
quint16 WordValue(const QString& hex) { return hex.toUShort(nullptr, 16); }

}  // namespace

PylGmWin_ORG::PylGmWin_ORG(EditorSession& session, QWidget* parent) : GmWindow(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylGmWin", " HZP71 Global Memory (GM)"));
    SetBackground(this, kFormGrey);
    setFont(Font_MoragoFix());
    setMouseTracking(true);

    ByteSw = new QPushButton(QCoreApplication::translate("PylGmWin", "Byte"), this);
    ByteSw->setGeometry(Twips::Rect(240, 120, 1005, 345));
    ByteSw->setFont(Font_MoragoB(10.5, true));
    ByteSw->setToolTip(QCoreApplication::translate("PylGmWin", " バイト型表示 "));
    WordSw = new QPushButton(QCoreApplication::translate("PylGmWin", "Word"), this);
    WordSw->setGeometry(Twips::Rect(1500, 120, 1005, 345));
    WordSw->setFont(Font_MoragoB(10.5, true));
    WordSw->setToolTip(QCoreApplication::translate("PylGmWin", " ワード型表示 "));
    MyArea = new QCheckBox(QCoreApplication::translate("PylGmWin", "Owned Area"), this);
    MyArea->setGeometry(Twips::Rect(2940, 180, 1575, 255));
    MyArea->setFont(Font_MoragoB(9.75, true));
    MyArea->setToolTip(QCoreApplication::translate("PylGmWin", " 自己エリアの色識別表示 "));
    SetBackground(MyArea, kFormGrey);

    GmHexWin = new CellGrid(this);
    GmAscWin = new CellGrid(this);
    for (CellGrid* pane : {GmHexWin, GmAscWin}) {
        pane->SetSunkenBorder(true);
        pane->SetBackground(Col(Session().ColWhite));
    }
    // All 512 cells of each array exist from the start; ReLoad places them.
    const int hexFirst = GmHexWin->CellCount();
    const int ascFirst = GmAscWin->CellCount();
    for (int a = 0; a < gm::kBytes; ++a) {
        GmHexWin->AddCell(0, gm::CellTop(a), gm::kHexCellW, gm::kCellHt, CellGrid::Align::Centre,
                          QStringLiteral("00"));
        GmAscWin->AddCell(gm::AscCellLeft(a), gm::CellTop(a), gm::kAscCellW, gm::kCellHt,
                          CellGrid::Align::Centre, QStringLiteral("."));
    }
    DataHex = views::CellArray(GmHexWin, hexFirst, gm::kBytes);
    DataAsc = views::CellArray(GmAscWin, ascFirst, gm::kBytes);

    // The text shown here stays until the first Pointing call replaces it.
    APL =
        PointingLine(this, QStringLiteral(" Pointing Address = 321h (2043)"),
                     QCoreApplication::translate("PylGmWin", "マウスが位置するアドレスを示します"));
    SPL = PointingLine(
        this, QStringLiteral(" Pointing MB. area = 3Fh (63)"),
        QCoreApplication::translate("PylGmWin", "マウスが位置するＳＡエリアを示します"));
    Place(APL, gm::kAplDesign);
    Place(SPL, gm::kSplDesign);

    // Until BuildAreaColours runs, every byte uses the grid's normal text colour.
    AreaColour.fill(GmHexWin->ButtonText());

    // Vinit is set after ReLoad so that the next GM_Refresh rewrites all 512 cells, not just the
    // bytes that changed.
    connect(ByteSw, &QPushButton::clicked, this, [this] {
        Session().GmWordMode = false;
        ReLoad();
        Vinit = true;
    });
    connect(WordSw, &QPushButton::clicked, this, [this] {
        Session().GmWordMode = true;
        ReLoad();
        Vinit = true;
    });
    // setChecked in SetMyAreaForGmm also fires this when it changes the state, so turning GMM on
    // recolours the cells.
    connect(MyArea, &QCheckBox::stateChanged, this, [this] { ApplyAreaColours(); });

    // The window sees F1 and F2 before whichever of its controls has the focus.
    for (QWidget* w :
         {static_cast<QWidget*>(ByteSw), static_cast<QWidget*>(WordSw),
          static_cast<QWidget*>(MyArea), static_cast<QWidget*>(APL), static_cast<QWidget*>(SPL)})
        w->installEventFilter(this);
    // With StrongFocus the window itself can take focus and get its own key presses, alongside the
    // event filter on the controls.
    setFocusPolicy(Qt::StrongFocus);
}

// The order matters: GmmSeen must be set before the checkbox state and the colours, and the layout
// and Vinit before the first refresh fills every cell.
void PylGmWin_ORG::Form_Setup() {
    Session().Opened(this);
    GmmSeen = Session().GmmNow;
    SetMyAreaForGmm();
    GmWinReColor();
    ReLoad();
    Vinit = true;
    GM_Refresh();
}

void PylGmWin_ORG::Form_Unload() { Session().Closed(this); }

// While GMM is on, the own-area colouring is unchecked and locked off. Once GMM is off, it is
// enabled and checked again.
void PylGmWin_ORG::SetMyAreaForGmm() {
    if (GmmSeen) {
        MyArea->setEnabled(false);
        MyArea->setChecked(false);
    } else {
        MyArea->setEnabled(true);
        MyArea->setChecked(true);
    }
}

// Sets the window size, both panes and the place of each cell for the current mode, and reprints
// the header and row labels. Cell text is left as it was.
void PylGmWin_ORG::ReLoad() {
    const bool word = Session().GmWordMode;
    const gm::Geometry g = gm::LayoutGeometry(word);
    SetOuterSizeTw(g.outerW, g.outerH);
    GmHexWin->setGeometry(Twips::Rect(g.hexL, g.hexT, g.hexW, g.paneH));
    GmAscWin->setGeometry(Twips::Rect(g.ascL, g.ascT, g.ascW, g.paneH));
    if (word) {
        // Once moved by the word layout the lines stay there in the byte layout.
        Place(APL, gm::kAplWord);
        Place(SPL, gm::kSplWord);
    }

    GmHexWin->ClearPrinted();
    GmHexWin->Print(0, 97.5, QString::fromStdString(gm::HeaderText(word)));
    // 32 row labels, 195 twips apart, starting at 390 twips, one per 16 bytes.
    for (int r = 0; r < 32; ++r)
        GmHexWin->Print(0, 390 + 195 * r, QString::fromStdString(gm::RowLabel(r)));
    GmAscWin->ClearPrinted();
    GmAscWin->Print(225, 97.5, QCoreApplication::translate("PylGmWin", "GM Ascii Dump"));

    // Only positions change here. The hex cells move with the mode, while the character cells keep
    // the same place in both modes.
    for (int a = 0; a < gm::kBytes; ++a) {
        DataHex.Move(a, gm::HexCellLeft(word, a), gm::CellTop(a));
        DataAsc.Move(a, gm::AscCellLeft(a), gm::CellTop(a));
    }
}

// Reads the chip as 256 words and splits them into bytes. The batch calls surround all cell
// changes on both grids.
void PylGmWin_ORG::GM_Refresh() {
    BoardModule& board = Session().Board();
    board.Read_WordHex(0);  // refills the wrapper's copy of the chip's first 2048 bytes
    GmHexWin->BeginBatch();
    GmAscWin->BeginBatch();
    // Four bytes per pass, low byte first. A low word of "1234" gives 34h at address a and 12h at
    // a+1, and the word at a+2 fills a+2 and a+3.
    for (int a = 0; a < gm::kBytes; a += 4) {
        const quint16 high = WordValue(board.Read_WordHex(a + 2));
        const quint16 low = WordValue(board.Read_WordHex(a));
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(low & 0xFF), static_cast<std::uint8_t>(low >> 8),
            static_cast<std::uint8_t>(high & 0xFF), static_cast<std::uint8_t>(high >> 8)};
        for (int i = 0; i < 4; ++i) {
            const int address = a + i;
            const std::uint8_t b = bytes[i];
            // ShownBytes starts at zero, matching the "00" cells, so only changed bytes are
            // rewritten unless Vinit asks for all of them.
            if (b != ShownBytes[address] || Vinit) {
                DataHex.SetText(address, QString::fromStdString(gm::HexByte(b)));
                DataAsc.SetText(address, QString(QChar(gm::PrintableChar(b))));
                ShownBytes[address] = b;
            }
        }
    }
    GmHexWin->EndBatch();
    GmAscWin->EndBatch();
    // A change of GMM seen during a refresh updates the checkbox. Only that does it, since nothing
    // else here watches GmmNow.
    if (Session().GmmNow != GmmSeen) {
        GmmSeen = Session().GmmNow;
        SetMyAreaForGmm();
    }
    // Cleared after one full pass, so one ReLoad forces only one full rewrite.
    Vinit = false;
}

// The mask from SA and OWN marks the bytes of the station's own area, which become blue. All
// others take the normal colour.
void PylGmWin_ORG::BuildAreaColours() {
    const auto mask = gm::BuildAreaMask(Session().MySA, Session().MyOwn);
    const QColor normal = GmHexWin->ButtonText();
    for (int a = 0; a < gm::kBytes; ++a) AreaColour[a] = mask[a] ? kBlue : normal;
}

void PylGmWin_ORG::ApplyAreaColours() {
    // When plain, the normal colour is used everywhere, which also removes the red marking of a
    // word being edited.
    const bool plain = Session().GmmNow || !MyArea->isChecked();
    const QColor normal = GmHexWin->ButtonText();
    GmHexWin->BeginBatch();
    GmAscWin->BeginBatch();
    for (int a = 0; a < gm::kBytes; ++a) {
        const QColor& c = plain ? normal : AreaColour[a];
        DataHex.SetColour(a, c);
        DataAsc.SetColour(a, c);
    }
    GmHexWin->EndBatch();
    GmAscWin->EndBatch();
}

void PylGmWin_ORG::GmWinReColor() {
    BuildAreaColours();
    ApplyAreaColours();
}

// The event position in pixels is turned into twips, the unit the gm layout functions work in.
void PylGmWin_ORG::mouseMoveEvent(QMouseEvent* ev) {
    Pointing(Twips::FromPx(ev->position().x()), Twips::FromPx(ev->position().y()));
    GmWindow::mouseMoveEvent(ev);
}

// gm::PointAt maps the position to an address and an 8-byte block for the current layout.
void PylGmWin_ORG::Pointing(double xTw, double yTw) {
    const gm::Pointed p =
        gm::PointAt(Session().GmWordMode, views::RoundTwips(xTw), views::RoundTwips(yTw));
    PointedAddress = p.address;
    PointedBlock = p.block;
    ShowPointedAddress();
    ShowPointedBlock();
    // A block below 64 means the pointer is over a byte cell, so a double-click there has an
    // effect.
    if (PointedBlock < 64)
        setCursor(PylCursor(Pointer::DblClick));
    else
        setCursor(Qt::ArrowCursor);
}

void PylGmWin_ORG::ShowPointedAddress() {
    const gm::Pointed p{PointedAddress, PointedBlock};
    APL->setText(QStringLiteral(" Pointing Address = ") +
                 QString::fromStdString(gm::PointedAddressText(p)));
}

// The text is kept in PointedBlockText, because EditWord takes its first three characters for the
// dialog's caption.
void PylGmWin_ORG::ShowPointedBlock() {
    const gm::Pointed p{PointedAddress, PointedBlock};
    PointedBlockText = QString::fromStdString(gm::PointedBlockText(p));
    SPL->setText(QStringLiteral(" Pointing MB. area = ") + PointedBlockText);
}

void PylGmWin_ORG::mouseDoubleClickEvent(QMouseEvent* ev) {
    ev->accept();
    // The pointer may have left the cells for a pointing line or a button
    // since its last movement over the window: what counts is where the
    // double-click happened.
    Pointing(Twips::FromPx(ev->position().x()), Twips::FromPx(ev->position().y()));
    // EditWord returns at once if Pointing found no byte, that is if the address is above 511.
    EditWord();
}

// Colours the two cells of the edited word red in both grids. ApplyAreaColours clears them after
// the dialog.
void PylGmWin_ORG::MarkEditedWord() {
    for (int a : {EditCell, EditCell + 1}) {
        DataHex.SetColour(a, kRed);
        DataAsc.SetColour(a, kRed);
    }
}

void PylGmWin_ORG::EditWord() {
    if (PointedAddress > 511) return;
    // Clearing bit 0 picks the word's even address, so pointing at 1Bh edits 1Ah and 1Bh. Then
    // block = 1Ah / 8 = 3.
    const int w = PointedAddress & ~1;
    EditCell = w;
    MarkEditedWord();

    (void)Session().Board().Read_WordHex(0);  // refills the wrapper's copy first
    const QString name = QStringLiteral("MB = ") + PointedBlockText.left(3);
    // Places the write dialog in screen twips, 2500 twips below the word's row and 1800 twips left
    // of its hex cell.
    const double below = TopTw() + Session().MainTopTw() + gm::CellTop(w) + 2500;
    const double left =
        LeftTw() + Session().MainLeftTw() + gm::HexCellLeft(Session().GmWordMode, w) - 1800;
    // Both bytes of the word lie in the same 8-byte block.
    const int block = w / 8;
    WriteSteps steps;
    steps.ask = [&](QString& value) {
        return PylWWin::Get().Ask(Session(), value, name, w, below, left);
    };
    // The own-area test is done again after the dialog, using the session's SA and OWN at that
    // moment.
    steps.afterDialog = [&] {
        ApplyAreaColours();  // also takes the red marking away
        OutsideOwnArea = !gm::InOwnArea(block, Session().MySA, Session().MyOwn);
    };
    // gm::WriteNotice decides from GMM, the network start state, the block and the own area
    // whether a notice text applies. No notice gives an empty string.
    steps.notice = [&] {
        switch (gm::WriteNotice(Session().GmmNow, Session().NetStart, block, Session().MySA,
                                Session().MyOwn)) {
            case gm::Notice::GmmProtect:
                return QCoreApplication::translate("RegisterDescription",
                                                   RuleNotice(pyl71regs::Rule::gmInGmm));
            case gm::Notice::OutsideOwnArea:
                return QCoreApplication::translate("RegisterDescription",
                                                   RuleNotice(pyl71regs::Rule::gmOutsideOwnArea));
            case gm::Notice::None: break;
        }
        return QString();
    };
    steps.showNotice = [this](const QString& text) { Notice_Show(text, &Session()); };
    steps.write = [&](const QString& value) { Notice_WriteWord(Session(), w, value); };
    // The write flow starts from the word's current value as hex text, read from the board.
    RunWriteSteps(Session().Board().Read_WordHex(w), steps);
}

// Returns true when the key has been handled, so both keyPressEvent and eventFilter stop it there.
bool PylGmWin_ORG::Form_KeyDown(int keyCode) {
    if (keyCode == vk::F1) {
        SecretOption(1);
        return true;
    }
    if (keyCode == vk::F2) {
        SecretOption(2);
        return true;
    }
    return false;
}

void PylGmWin_ORG::SecretOption(int which) {
    const QString title = which == 1 ? QCoreApplication::translate("PylGmWin", "Secret option 1")
                                     : QCoreApplication::translate("PylGmWin", "Secret option 2");
    const QString text =
        which == 1
            ? QCoreApplication::translate("PylGmWin", "Reset, SA=0,  OWN=1,  BPS=12Mbps, START ")
            : QCoreApplication::translate("PylGmWin", "Reset, SA=0,  OWN=20h  BPS=12Mbps, START ");
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel, this);
    int answer = 0;
    {
        const FocusKeeper keep(&Session());
        answer = box.exec();
    }
    // Cancel or closing the box leaves the chip untouched.
    if (answer != QMessageBox::Ok) return;
    BoardModule& board = Session().Board();
    // If the link is lost, a notice is shown and nothing is written.
    if (board.LinkLost()) {
        Notice_Show(LinkLostText(board.Loss().kind), &Session());
        return;
    }
    Sys_Beep();
    board.Chip_RegInit();
    // The hint pages list SCR bit 15 as GMM and say BCR is written only in GMM, so 8000h comes
    // before the BCR write and 0100h then sets START (bit 8) with GMM cleared.
    board.Write_WordHex(ChipMap::SCR, QStringLiteral("8000"));
    // 01C0h gives OWN (bits 13-8) = 1, BPS (bits 7-6) = 3 and SA = 0. 20C0h gives OWN = 20h with
    // the same BPS and SA.
    board.Write_WordHex(ChipMap::BCR, which == 1 ? QStringLiteral("01C0") : QStringLiteral("20C0"));
    board.Write_WordHex(ChipMap::SCR, QStringLiteral("0100"));
}

void PylGmWin_ORG::keyPressEvent(QKeyEvent* ev) {
    if (Form_KeyDown(VirtualKey(*ev))) {
        ev->accept();
        return;
    }
    GmWindow::keyPressEvent(ev);
}

// Installed on the buttons, the checkbox and the pointing lines, so F1 and F2 work whichever of
// them has focus.
bool PylGmWin_ORG::eventFilter(QObject* watched, QEvent* ev) {
    if (ev->type() == QEvent::KeyPress && Form_KeyDown(VirtualKey(*static_cast<QKeyEvent*>(ev))))
        return true;
    return GmWindow::eventFilter(watched, ev);
}
