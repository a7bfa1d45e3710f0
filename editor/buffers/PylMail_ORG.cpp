/*
 * Edits one mail buffer, chosen by the first digit of Tag. The slot table gives the buffer's
 * address, its status byte and mask, and whether it receives. Form_Setup builds the BufferEditor
 * on that address, records the current status, colours the window for send or receive, draws the
 * heading and labels, and starts a 150 ms timer. Each timeout runs Status_Watch before the
 * engine's Tick. Status_Watch refreshes the buffer whenever the masked status changes.
 */
#include "PylMail_ORG.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include "DialogLook.h"
#include "EditorSession.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"
#include "pyl71chip.h"

namespace buffers {

namespace {
const MailSlot kSlots[3] = {
    {QT_TRANSLATE_NOOP("PylMail", "MSB : Mail Send Buffer"), PYL71_MAIL_SEND_FIRST, 0x347, 0x40,
     false},  // high byte of MSCR
    {QT_TRANSLATE_NOOP("PylMail", "MRB0 : Mail Receive Buffer-0"), PYL71_MAIL_RECV0_FIRST,
     PYL71_MR0CR, PYL71_MRCR_ARRIVED_ALL, true},  // low byte of MR0CR
    {QT_TRANSLATE_NOOP("PylMail", "MRB1 : Mail Receive Buffer-1"), PYL71_MAIL_RECV1_FIRST,
     PYL71_MR1CR, PYL71_MRCR_ARRIVED_ALL, true},  // low byte of MR1CR
};

// Geometry in twips.
constexpr double kOuterW = 6750, kOuterH = 4095;
constexpr int kPaneTop = 390, kPaneH = 6240;
constexpr int kAsciiLeft = 180, kAsciiW = 1440;
constexpr int kHexLeft = 2250, kHexW = 4320;
constexpr double kHeadingY = 97.5;
constexpr double kLabelX = 1800;

}  // namespace

const char* const kMailHeading =
    "  ____  Ascii ____  Adr. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F";

// Any slot but 1 or 2, negatives included, selects entry 0, so the table is never indexed out of
// range.
const MailSlot& MailSlotOf(int slot) { return kSlots[slot == 1 || slot == 2 ? slot : 0]; }

int SlotOfTag(const QString& tag) {
    if (tag.isEmpty()) return 0;
    // digitValue is -1 for a non-digit, so a Tag of "x" gives 0, "2" gives 2 and "12" gives 1,
    // since only the first character counts.
    const int value = tag.front().digitValue();
    return value == 1 || value == 2 ? value : 0;
}

QString MailRowLabel(int slot, int row) {
    const int labelBase = MailSlotOf(slot).base / 16;
    // The byte cast keeps the low eight bits of base/16 + row; for a base of 0x280, row 2 gives
    // 0x2A, which is followed by a trailing "0".
    return ::Hex2_Str(static_cast<uint8_t>(labelBase + row)) + QStringLiteral("0");
}

PylMail_ORG::PylMail_ORG(EditorSession& session, QWidget* parent) : MailWindow(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylMail", "---  Mail Data Memory Editor   ---"));
    timer1_.setInterval(150);
    connect(&timer1_, &QTimer::timeout, this, &PylMail_ORG::Timer1_Timer);
}

PylMail_ORG::~PylMail_ORG() = default;

void PylMail_ORG::Form_Setup() {
    // The slot must come from Tag before the editor is made, because the grid is built on that
    // slot's base address.
    slot_ = SlotOfTag(Tag);
    const MailSlot& s = MailSlotOf(slot_);
    editor_ = new BufferEditor(this, MailGrid(s.base), Session().Board());

    SetOuterSizeTw(kOuterW, kOuterH);
    editor_->AsciiWin()->setTwipGeometry(kAsciiLeft, kPaneTop, kAsciiW, kPaneH);
    editor_->HexWin()->setTwipGeometry(kHexLeft, kPaneTop, kHexW, kPaneH);

    (void)Session().Board().Read_WordHex(0);  // the following reads see the chip's current content
    setWindowTitle(QCoreApplication::translate("PylMail", s.caption));
    // Recording the status as it stands at opening means the first tick beeps or refreshes only
    // for a later change.
    statusSeen_ = Session().Board().Read_Byte(s.statusAddress) & s.statusMask;
    const QColor colour = Col(slot_ == 0 ? Session().ColSend : Session().ColRecv);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
    editor_->HexWin()->setBackground(colour);
    editor_->AsciiWin()->setBackground(colour);
    editor_->AsciiWin()->show();
    editor_->HexWin()->show();

    setFocusProxy(editor_->HexWin());  // the window's focus goes to HexWin, first in the tab order
    Session().Opened(this, slot_);
    Heading_Draw();
    editor_->engine().SetPosition(0);
    Mail_Refresh();
    timer1_.start();
}

void PylMail_ORG::Heading_Draw() {
    editor_->ClearSurface(palette().color(QPalette::Window), Twips::Size(kOuterW, kOuterH));
    editor_->DrawText(0, kHeadingY, QString::fromLatin1(kMailHeading));
    for (int i = 0; i < 16; ++i)
        editor_->DrawText(kLabelX, kPaneTop + i * 195, MailRowLabel(slot_, i));
    Mail_Refresh();
}

void PylMail_ORG::Mail_Refresh() {
    if (editor_) editor_->engine().Refresh();
}

void PylMail_ORG::Status_Watch() {
    if (!editor_) return;
    const MailSlot& s = MailSlotOf(slot_);
    const uint8_t bits = Session().Board().Read_Byte(s.statusAddress) & s.statusMask;
    // Unchanged masked bits do nothing; a change is stored so that it is acted on once.
    if (bits == statusSeen_) return;
    statusSeen_ = bits;
    // The beep tests bit 7 of the new masked value, and only for receive slots, so the send slot
    // never beeps.
    if (s.receive && (bits & 0x80)) Sys_Beep();
    Mail_Refresh();
}

void PylMail_ORG::Timer1_Timer() {
    if (!editor_) return;
    Status_Watch();
    editor_->engine().Tick();
}

void PylMail_ORG::Form_Unload() {
    Session().Closed(this, slot_);
    timer1_.stop();
    hide();
}

void PylMail_ORG::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    if (editor_) painter.drawPixmap(event->rect(), editor_->surface(), event->rect());
}

}  // namespace buffers
