/*
 * Shows the hazard protection buffer through a BufferEditor made in Form_Setup, which sizes the
 * window and panes, draws the heading and row labels onto the editor's surface and starts a 150 ms
 * timer. Each timeout calls the engine's Tick, and paintEvent copies the surface onto the window.
 * Focus in either pane turns the hint window to kHpbHintTab, and mouse moves pick the pointer by
 * row. Form_Unload reports the window closed and stops the timer.
 */
#include "PylHpbWin.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include "EditorSession.h"
#include "Pointers.h"
#include "Twips.h"

namespace buffers {

namespace {
// Geometry in twips.
constexpr double kOuterW = 4320, kOuterH = 1755;
// The pane height of 780 holds four label rows 195 twips apart, so the labels sit at 390, 585, 780
// and 975, starting at the pane's top.
constexpr int kPaneTop = 390, kPaneH = 780;
constexpr int kAsciiLeft = 180, kAsciiW = 720;
constexpr int kHexLeft = 1980, kHexW = 2070;
constexpr double kHeadingY = 97.5;
constexpr double kLabelX = 1035;

}  // namespace

const char* const kHpbHeading = "  _ Ascii_  Reg. Adr. +0 +1 +2 +3 +4 +5 +6 +7";
const char* const kHpbRowLabels[4] = {"RHPB0 370", "RHPB1 378", "WHPB0 380", "WHPB1 388"};

PylHpbWin::PylHpbWin(EditorSession& session, QWidget* parent) : HpbWindow(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylHpbWin", " Hazard Protection Buffer"));
    timer1_.setInterval(150);
    // The timer only starts at the end of Form_Setup, once editor_ exists; the check keeps a
    // timeout away from a null editor.
    connect(&timer1_, &QTimer::timeout, this, [this] {
        if (editor_) editor_->engine().Tick();
    });
}

PylHpbWin::~PylHpbWin() = default;

void PylHpbWin::Form_Setup() {
    editor_ = new BufferEditor(this, HpbGrid(), Session().Board());
    connect(editor_, &BufferEditor::focusEntered, this, &PylHpbWin::Pane_GotFocus);
    connect(editor_, &BufferEditor::mouseMoved, this, &PylHpbWin::Pane_MouseMove);
    for (BufferPane* pane : {editor_->AsciiWin(), editor_->HexWin()}) pane->setMouseTracking(true);

    const QColor white = Col(Session().ColWhite);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, white);
    setPalette(pal);
    // SetOuterSizeTw sizes the MDI frame, which exists when Form_Setup runs but not yet in the
    // constructor.
    SetOuterSizeTw(kOuterW, kOuterH);
    editor_->AsciiWin()->setBackground(white);
    editor_->AsciiWin()->setTwipGeometry(kAsciiLeft, kPaneTop, kAsciiW, kPaneH);
    editor_->HexWin()->setBackground(white);
    editor_->HexWin()->setTwipGeometry(kHexLeft, kPaneTop, kHexW, kPaneH);
    editor_->AsciiWin()->show();
    editor_->HexWin()->show();

    setFocusProxy(editor_->HexWin());  // the window's focus goes to HexWin, first in the tab order
    Session().Opened(this);
    Heading_Draw();
    editor_->engine().SetPosition(HpbGrid().startPosition);  // the first byte of WHPB0
    HPB_Refresh();
    timer1_.start();
}

void PylHpbWin::Heading_Draw() {
    editor_->ClearSurface(palette().color(QPalette::Window), Twips::Size(kOuterW, kOuterH));
    editor_->DrawText(0, kHeadingY, QString::fromLatin1(kHpbHeading));
    for (int i = 0; i < 4; ++i)
        editor_->DrawText(kLabelX, kPaneTop + i * 195, QString::fromLatin1(kHpbRowLabels[i]));
    HPB_Refresh();
}

void PylHpbWin::HPB_Refresh() {
    if (editor_) editor_->engine().Refresh();
}

void PylHpbWin::Pane_GotFocus() {
    // Turns the hint window to its page without showing it (it is created hidden if need be).
    if (HintWindow* hint = Session().PylHint71()) hint->SetSelReg71Tab(kHpbHintTab);
    Session().HintTab = kHpbHintTab;
}

void PylHpbWin::Pane_MouseMove(Pane pane, int /*xTwips*/, int yTwips) {
    BufferPane* target = pane == Pane::Ascii ? editor_->AsciiWin() : editor_->HexWin();
    // Rows 0 and 1 are RHPB0 and RHPB1 in label order, so only rows 2 and 3 get the pane's edit
    // pointer.
    const int row = yTwips / layout::kCellH;
    if (row > 1)
        target->setCursor(PylCursor(pane == Pane::Ascii ? Pointer::Ascii : Pointer::Hex));
    else
        target->setCursor(Qt::ArrowCursor);  // RHPB0 and RHPB1 cannot be edited
}

void PylHpbWin::Form_Unload() {
    Session().Closed(this);
    timer1_.stop();
    hide();
}

void PylHpbWin::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The window colour is filled first, so parts of the update rectangle outside the surface are
    // still drawn; the surface is then copied with the same rectangle as source and target,
    // unscaled.
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    if (editor_) painter.drawPixmap(event->rect(), editor_->surface(), event->rect());
}

}  // namespace buffers
