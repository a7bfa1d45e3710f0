// The mail buffer and hazard protection buffer windows on screen (offscreen
// platform), driven by Qt key, mouse and focus events, on a board behind the
// editor's wrapper functions.

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QInputMethodEvent>
#include <QtTest>

#include "ChildWindows.h"
#include "DialogLook.h"
#include "EditorTestSupport.h"
#include "PylHpbWin.h"
#include "PylMail_ORG.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

using EditorTest::Session;

using buffers::Pane;
using buffers::PylHpbWin;
using buffers::PylMail_ORG;

namespace {

// The fixture's fake board, set in init and cleared in cleanup so that the free helpers below can
// reach it; it is valid only while a test runs.
EditorTest::FakeBoard* g_board = nullptr;
// Writes the chip array directly rather than through a board call. Tests use it to set up content
// and to check what the editor wrote.
uint8_t& Chip(int address) { return g_board->chip[static_cast<size_t>(address)]; }
// The sum of byte and word write calls, which tests compare before and after a step to show that
// nothing was written.
size_t Writes() {
    return g_board->CountCalls(EditorTest::FakeBoard::Call::WriteByte) +
           g_board->CountCalls(EditorTest::FakeBoard::Call::WriteWord);
}
// What the main window's 50 ms poll does first: a read of address 0 refreshes the copy.
void Poll() { (void)Session().Board().Read_WordHex(0); }

// A key as the keyboard delivers it: key code and the text it types.
void TypeKey(QWidget* target, int key, const QString& text,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Sends press and release with an explicit text, for characters that no key code names, such
    // as key 0 with a katakana text, or a shifted letter whose text must be the capital.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Hex cells are 270 twips wide and ASCII cells 90, and every row is 195 high. The point lies 45
// twips into the cell and 97 down; hex row 4, column 9 gives (2475, 877) twips before conversion
// to pixels.
QPoint CellCentre(const buffers::BufferPane* pane, int row, int column) {
    const int w = pane->kind() == Pane::Ascii ? 90 : 270;
    return QPoint(Twips::ToPx(column * w + 45), Twips::ToPx(row * 195 + 97));
}

}  // namespace

// init gives every test a fresh fake board and MDI area, and cleanup tears them down and resets
// the session, so window flags and board state never carry over between tests.
class TestBufferWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void headingColumns();
    void mailSetup();
    void sevenThenOneByKeys();
    void asciiPaneByKeys();
    void tabOrder();
    void clicksOnPanes();
    void statusWatch_data();
    void statusWatch();
    void hpbSetupAndEdges();
    void hpbReadOnlyRowsKeepLastPaint();
    void hpbFocusTurnsHint();
    void hpbPointer();
    void boardTraffic();
    void closeClearsFlags();
    void screenshots();

private:
    template <class W>
    W* open(const QString& tag);

    QMdiArea* area_ = nullptr;
    std::unique_ptr<EditorTest::FakeBoard> board_;
};

// Opens the window through the shared helper, then stops its timer so that ticks happen only when
// a test calls Status_Watch, Tick or starts the timer itself.
template <class W>
W* TestBufferWindows::open(const QString& tag) {
    W* w = EditorTest::Open<W>(area_, tag);
    w->Timer1().stop();  // the tests tick by hand
    return w;
}

void TestBufferWindows::initTestCase() { EditorTest::Init(); }

// The board is installed before any window opens, because windows read it while they set up.
void TestBufferWindows::init() {
    board_ = std::make_unique<EditorTest::FakeBoard>();
    board_->Install();
    g_board = board_.get();
    area_ = new QMdiArea;
    area_->resize(1100, 700);
    area_->show();
    // Focus events arrive only in an active window; the focused() checks in every test wait on
    // them.
    QApplication::setActiveWindow(area_);
    QVERIFY(QTest::qWaitForWindowActive(area_));
}

// The area, and with it every window, goes before the board the windows were built on. The session
// reset then clears the open-window flags.
void TestBufferWindows::cleanup() {
    delete area_;
    area_ = nullptr;
    g_board = nullptr;
    board_.reset();
    EditorTest::ResetSession();
}

// Each heading character is 90 twips wide and each hex column 270, which is three characters. "+0"
// must sit at index 25 in the mail heading (2250 twips) and at index 22 in the protection heading
// (1980).
void TestBufferWindows::headingColumns() {
    // On the 90-twip cell the column headings stand over the hex columns.
    const QString mail = QString::fromLatin1(buffers::kMailHeading);
    QCOMPARE(mail.indexOf("+0") * 90, 2250);
    QCOMPARE(mail.indexOf("+F") * 90, 2250 + 15 * 270);
    const QString hpb = QString::fromLatin1(buffers::kHpbHeading);
    QCOMPARE(hpb.indexOf("+0") * 90, 1980);
    QCOMPARE(hpb.indexOf("+7") * 90, 1980 + 7 * 270);
}

// SlotOfTag treats an empty, out-of-range or non-digit tag as slot 0. Row labels are the row's
// chip address, for example slot 2 row 0 at 0x500 and slot 0 row 15 at 0x2F0.
void TestBufferWindows::mailSetup() {
    QCOMPARE(buffers::SlotOfTag(""), 0);
    QCOMPARE(buffers::SlotOfTag("2"), 2);
    QCOMPARE(buffers::SlotOfTag("7"), 0);
    QCOMPARE(buffers::SlotOfTag("x"), 0);
    QCOMPARE(buffers::MailRowLabel(2, 0), QString("500"));
    QCOMPARE(buffers::MailRowLabel(2, 15), QString("5F0"));
    QCOMPARE(buffers::MailRowLabel(0, 15), QString("2F0"));
    QCOMPARE(buffers::MailRowLabel(1, 3), QString("430"));

    // Bytes at the start of slot 2's area, so the new window shows them at positions 0 and 1, as
    // hex "48" and ASCII "i".
    Chip(0x500) = 'H';
    Chip(0x501) = 'i';
    auto* w = open<PylMail_ORG>("2");
    // Opening slot 2 sets only its own flag.
    QVERIFY(Session().MailWin[2]);
    QVERIFY(!Session().MailWin[0] && !Session().MailWin[1]);
    QCOMPARE(w->windowTitle(), QString("MRB1 : Mail Receive Buffer-1"));
    QCOMPARE(w->editor()->engine().grid().base, 0x500);
    QCOMPARE(w->editor()->engine().position(), 0);
    QCOMPARE(w->editor()->engine().cellText(Pane::Ascii, 1), U"i");
    QCOMPARE(w->editor()->engine().cellText(Pane::Hex, 0), U"48");
    QCOMPARE(w->editor()->HexWin()->background(), QColor(192, 255, 192));
    QTRY_VERIFY(w->editor()->engine().focused(Pane::Hex));

    auto* send = open<PylMail_ORG>("0");
    QCOMPARE(send->windowTitle(), QString("MSB : Mail Send Buffer"));
    QCOMPARE(send->editor()->AsciiWin()->background(), QColor(224, 255, 255));
    // The window shows all sixteen rows.
    QVERIFY(send->height() >= Twips::ToPx(390 + 16 * 195));
    // The frame size is checked in twips through the same conversion the window uses.
    QCOMPARE(send->Frame()->size(), Twips::Size(6750, 4095));
}

// From position 0, Down and two Rights reach row 1, column 2, which is position 0x12 and address
// 0x212 in slot 0's area.
void TestBufferWindows::sevenThenOneByKeys() {
    Chip(0x212) = 0x3A;
    auto* w = open<PylMail_ORG>("0");
    auto& e = w->editor()->engine();
    auto* hex = w->editor()->HexWin();
    QTRY_VERIFY(e.focused(Pane::Hex));
    QTest::keyClick(hex, Qt::Key_Down);
    QTest::keyClick(hex, Qt::Key_Right);
    QTest::keyClick(hex, Qt::Key_Right);
    QCOMPARE(e.position(), 0x12);

    // Covers the two hex digits of row 1, column 2: x at 2 × 270 twips, width 180.
    const QRect cell(Twips::ToPx(2 * 270), Twips::ToPx(195), Twips::ToPx(180), Twips::ToPx(195));
    const QImage before = hex->image().copy(cell).toImage();
    QTest::keyClick(hex, Qt::Key_7);
    // The first digit only replaces the high nibble on screen. The chip and the ASCII cell keep
    // 0x3A until the second digit completes the byte.
    QCOMPARE(e.cellText(Pane::Hex, 0x12), U"7A");
    QCOMPARE(e.cellText(Pane::Ascii, 0x12), U":");
    QCOMPARE(Chip(0x212), uint8_t(0x3A));
    QVERIFY(hex->image().copy(cell).toImage() != before);  // the cell was drawn again

    QTest::keyClick(hex, Qt::Key_1);
    // The second digit writes the whole byte 0x71 and moves the cursor on by one.
    QCOMPARE(Chip(0x212), uint8_t(0x71));
    QCOMPARE(e.cellText(Pane::Ascii, 0x12), U"q");
    QCOMPARE(e.position(), 0x13);

    // A move between the digits drops the first one.
    QTest::keyClick(hex, Qt::Key_C);
    QTest::keyClick(hex, Qt::Key_Left);
    // The pending C is dropped by the move, so cell 0x13 shows its old value again. The keypad 5
    // and the E then build 0x5E at 0x212.
    QCOMPARE(e.cellText(Pane::Hex, 0x13), U"00");
    QTest::keyClick(hex, Qt::Key_5, Qt::KeypadModifier);
    QTest::keyClick(hex, Qt::Key_E);
    QCOMPARE(Chip(0x212), uint8_t(0x5E));
    QCOMPARE(Chip(0x213), uint8_t(0x00));
}

// Row 15, column 10 of slot 1 is position 15 × 16 + 10 = 250, which is chip address 0x4FA.
void TestBufferWindows::asciiPaneByKeys() {
    auto* w = open<PylMail_ORG>("1");
    auto& e = w->editor()->engine();
    auto* ascii = w->editor()->AsciiWin();
    QTest::mouseClick(ascii, Qt::LeftButton, {}, CellCentre(ascii, 15, 10));
    QTRY_VERIFY(e.focused(Pane::Ascii));
    QCOMPARE(e.position(), 250);

    const int beeps = BeepCount();
    // Each character typed in the ASCII pane writes one byte and advances the cursor, so four
    // characters take the cursor from 250 to 254.
    QTest::keyClick(ascii, Qt::Key_Return);
    QCOMPARE(Chip(0x4FA), uint8_t(0x0D));
    QTest::keyClick(ascii, Qt::Key_7);
    QCOMPARE(Chip(0x4FB), uint8_t('7'));
    TypeKey(ascii, Qt::Key_B, "B", Qt::ShiftModifier);
    QCOMPARE(Chip(0x4FC), uint8_t('B'));
    TypeKey(ascii, 0, QString(QChar(0xFF76)));  // ｶ
    // The half-width character is stored as a single byte, and the cell shows the same character
    // when read back.
    QCOMPARE(Chip(0x4FD), uint8_t(0xB6));
    QCOMPARE(e.cellText(Pane::Ascii, 0xFD), std::u32string(1, char32_t(0xFF76)));
    QCOMPARE(e.position(), 254);

    // A double-byte character from an input method: a beep, nothing written.
    const int writes = int(Writes());
    // Text committed by an input method takes a separate path from key presses; a character that
    // needs two bytes is refused with one beep.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("漢"));
    QApplication::sendEvent(ascii, &commit);
    QCOMPARE(BeepCount(), beeps + 1);
    QCOMPARE(int(Writes()), writes);

    // Backspace, Delete and Left only move.
    QTest::keyClick(ascii, Qt::Key_Backspace);
    QTest::keyClick(ascii, Qt::Key_Delete);
    QTest::keyClick(ascii, Qt::Key_Left);
    // Each of the three keys steps back one place, so the cursor goes from 254 to 251.
    QCOMPARE(e.position(), 251);
    QCOMPARE(int(Writes()), writes);

    // At the last position the cursor stays.
    QTest::keyClick(ascii, Qt::Key_End);
    // Escape has a text of its own, so it is written as byte 0x1B. At position 255 the cursor
    // stays, and no beep is given.
    TypeKey(ascii, Qt::Key_Escape, QString(QChar(0x1B)));
    QCOMPARE(Chip(0x4FF), uint8_t(0x1B));
    QCOMPARE(e.position(), 255);
    QCOMPARE(BeepCount(), beeps + 1);
}

// Tab and Backtab only move the focus between the two panes. The pane that loses focus hides its
// bar.
void TestBufferWindows::tabOrder() {
    auto* w = open<PylMail_ORG>("0");
    auto& e = w->editor()->engine();
    QTRY_VERIFY(e.focused(Pane::Hex));
    QTest::keyClick(w->editor()->HexWin(), Qt::Key_Tab);
    QTRY_VERIFY(e.focused(Pane::Ascii));
    QVERIFY(!e.focused(Pane::Hex));
    QVERIFY(!e.barVisible(Pane::Hex));
    QCOMPARE(int(g_board->CountCalls(EditorTest::FakeBoard::Call::WriteByte)),
             0);  // Tab types nothing
    QTest::keyClick(w->editor()->AsciiWin(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(e.focused(Pane::Hex));
}

// Row 4, column 9 is position 73, address 0x249 in slot 0's area; the A typed there stays pending.
void TestBufferWindows::clicksOnPanes() {
    auto* w = open<PylMail_ORG>("0");
    auto& e = w->editor()->engine();
    auto* hex = w->editor()->HexWin();
    QTest::mouseClick(hex, Qt::LeftButton, {}, CellCentre(hex, 4, 9));
    QCOMPARE(e.position(), 4 * 16 + 9);
    QTest::keyClick(hex, Qt::Key_A);
    // Below the sixteenth row: ignored, and the pending digit stays.
    QTest::mouseClick(hex, Qt::LeftButton, {}, CellCentre(hex, 16, 3));
    QCOMPARE(e.position(), 4 * 16 + 9);
    QVERIFY(e.pendingHigh());
    // A right click on another pane still moves the cursor, and it drops the pending digit without
    // writing it, so the chip byte stays 0.
    QTest::mouseClick(w->editor()->AsciiWin(), Qt::RightButton, {},
                      CellCentre(w->editor()->AsciiWin(), 0, 15));
    QCOMPARE(e.position(), 15);
    QVERIFY(!e.pendingHigh());
    QCOMPARE(Chip(0x249), uint8_t(0));

    auto* hpb = open<PylHpbWin>("");
    auto& h = hpb->editor()->engine();
    auto* hhex = hpb->editor()->HexWin();
    // The protection window's first two rows cannot be edited. A click there leaves the cursor at
    // 16, the first editable position.
    for (int row : {0, 1}) {
        QTest::mouseClick(hhex, Qt::LeftButton, {}, CellCentre(hhex, row, 5));
        QCOMPARE(h.position(), 16);
    }
    QTRY_VERIFY(h.focused(Pane::Hex));  // the pane took the focus all the same
    // The protection window has 8 columns, so row 3, column 5 is 3 × 8 + 5 = 29.
    QTest::mouseClick(hhex, Qt::LeftButton, {}, CellCentre(hhex, 3, 5));
    QCOMPARE(h.position(), 29);
}

// Rows of the status watch table. atOpen is the status byte when the window opens and after is the
// value the watch then sees; beep and refreshed say what the watch must do. For receive slots,
// bits 7 and 6 are watched: any change in them refreshes the window, and it beeps when bit 7 is on
// after the change. The send slot watches bit 6 only.
void TestBufferWindows::statusWatch_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("atOpen");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("beep");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("recv0 bit 7 already set") << "1" << 0x348 << 0x80 << 0x80 << false << false;
    QTest::newRow("recv0 bit 7 comes on") << "1" << 0x348 << 0x00 << 0x80 << true << true;
    QTest::newRow("recv0 change keeping bit 7") << "1" << 0x348 << 0x80 << 0xC0 << true << true;
    QTest::newRow("recv0 bit 7 goes off") << "1" << 0x348 << 0x80 << 0x40 << false << true;
    QTest::newRow("recv0 unwatched bits") << "1" << 0x348 << 0x00 << 0x3F << false << false;
    QTest::newRow("recv0 high byte") << "1" << 0x349 << 0x00 << 0xFF << false << false;
    QTest::newRow("recv1 bit 7 comes on") << "2" << 0x34A << 0x00 << 0x80 << true << true;
    QTest::newRow("recv1 bit 6 comes on") << "2" << 0x34A << 0x00 << 0x40 << false << true;
    QTest::newRow("send bit 6 comes on") << "0" << 0x347 << 0x00 << 0x40 << false << true;
    QTest::newRow("send bit 7 unwatched") << "0" << 0x347 << 0x00 << 0x80 << false << false;
}

void TestBufferWindows::statusWatch() {
    QFETCH(QString, tag);
    QFETCH(int, address);
    QFETCH(int, atOpen);
    QFETCH(int, after);
    QFETCH(bool, beep);
    QFETCH(bool, refreshed);
    Chip(address) = uint8_t(atOpen);
    const int beeps = BeepCount();
    auto* w = open<PylMail_ORG>(tag);
    auto& e = w->editor()->engine();
    QCOMPARE(BeepCount(), beeps);  // bits already set at opening give no beep
    QTRY_VERIFY(e.focused(Pane::Hex));
    // The pending digit works as a marker: only a full refresh drops it, so pendingHigh() shows
    // whether one happened.
    QTest::keyClick(w->editor()->HexWin(), Qt::Key_9);  // a pending digit shows a refresh
    const int base = e.grid().base;
    Chip(base + 5) = 0x55;  // new content that only a refresh shows

    w->Status_Watch();  // nothing changed
    QCOMPARE(BeepCount(), beeps);
    QVERIFY(e.pendingHigh());

    // Poll refreshes the copy first, because the watch reads the status from the copy, not from
    // the board.
    Chip(address) = uint8_t(after);
    Poll();
    w->Status_Watch();
    QCOMPARE(BeepCount(), beeps + (beep ? 1 : 0));
    QCOMPARE(e.pendingHigh(), !refreshed);
    QCOMPARE(e.shown(Pane::Hex, 5), uint8_t(refreshed ? 0x55 : 0x00));

    w->Status_Watch();  // seen now: no second beep
    QCOMPARE(BeepCount(), beeps + (beep ? 1 : 0));

    // The watch runs first in every tick.
    if (refreshed) {
        Chip(address) = uint8_t(atOpen);
        Poll();
        QTest::keyClick(w->editor()->HexWin(), Qt::Key_9);
        w->Timer1().start();
        QTRY_VERIFY(!e.pendingHigh());
        w->Timer1().stop();
    }
}

// Fills 0x370 to 0x38F with the low byte of each address. The window opens at position 16, which
// is address 0x380, so the edit byte reads 0x80.
void TestBufferWindows::hpbSetupAndEdges() {
    for (int a = 0x370; a < 0x390; ++a) Chip(a) = uint8_t(a);
    auto* w = open<PylHpbWin>("");
    auto& e = w->editor()->engine();
    auto* hex = w->editor()->HexWin();
    QVERIFY(Session().HpbWin);
    QCOMPARE(w->windowTitle(), QString(" Hazard Protection Buffer"));
    QCOMPARE(w->Frame()->size(), Twips::Size(4320, 1755));
    QCOMPARE(e.position(), 16);
    QCOMPARE(e.editByte(), uint8_t(0x80));
    QCOMPARE(e.cellText(Pane::Hex, 0), U"70");
    QTRY_VERIFY(e.focused(Pane::Hex));

    const int beeps = BeepCount();
    // Each of these keys would leave the editable rows, so each one beeps and leaves the cursor at
    // 16.
    for (int key : {Qt::Key_Home, Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Backspace}) {
        QTest::keyClick(hex, Qt::Key(key));
        QCOMPARE(e.position(), 16);
    }
    QCOMPARE(BeepCount(), beeps + 5);

    // PageDown moves one row of 8, from 17 to 25; a second PageDown would pass the last position
    // 31, so it beeps instead.
    QTest::keyClick(hex, Qt::Key_Right);
    QTest::keyClick(hex, Qt::Key_PageDown);
    QCOMPARE(e.position(), 25);
    QTest::keyClick(hex, Qt::Key_PageDown);
    QCOMPARE(BeepCount(), beeps + 6);
    QTest::keyClick(hex, Qt::Key_PageUp);
    QCOMPARE(e.position(), 17);

    // End goes to 31, which is address 0x38F. After a byte is written at the last position the
    // cursor stays there.
    QTest::keyClick(hex, Qt::Key_End);
    QTest::keyClick(hex, Qt::Key_D);
    QTest::keyClick(hex, Qt::Key_4);
    QCOMPARE(Chip(0x38F), uint8_t(0xD4));
    QCOMPARE(e.position(), 31);
}

// A typed byte repaints only its own cell. The read-only row keeps its last full paint until
// HPB_Refresh draws everything again.
void TestBufferWindows::hpbReadOnlyRowsKeepLastPaint() {
    auto* w = open<PylHpbWin>("");
    auto& e = w->editor()->engine();
    QTRY_VERIFY(e.focused(Pane::Hex));
    Chip(0x371) = 0x99;  // the chip changes a read-only row
    QTest::keyClick(w->editor()->HexWin(), Qt::Key_1);
    QTest::keyClick(w->editor()->HexWin(), Qt::Key_2);
    QCOMPARE(Chip(0x380), uint8_t(0x12));
    QCOMPARE(e.cellText(Pane::Hex, 1), U"00");  // shown as at the last full paint
    w->HPB_Refresh();
    QCOMPARE(e.cellText(Pane::Hex, 1), U"99");
}

// Giving focus to either pane of the protection window selects hint tab 7, both in the session and
// in the hint window's own setting.
void TestBufferWindows::hpbFocusTurnsHint() {
    Session().HintTab = 0;
    Session().PylHint71()->SetSelReg71Tab(0);
    const bool visible = Session().PylHint71Visible();
    auto* w = open<PylHpbWin>("");
    QTRY_VERIFY(w->editor()->engine().focused(Pane::Hex));
    QCOMPARE(int(Session().HintTab), 7);
    QCOMPARE(Session().PylHint71()->SelReg71Tab(), 7);
    QCOMPARE(Session().PylHint71Visible(), visible);  // focusing does not show the hint window

    // Clicking the ASCII pane also counts as taking focus, so a tab changed to 3 in between goes
    // back to 7.
    Session().HintTab = 3;
    QTest::mouseClick(w->editor()->AsciiWin(), Qt::LeftButton, {},
                      CellCentre(w->editor()->AsciiWin(), 2, 0));
    QTRY_VERIFY(w->editor()->engine().focused(Pane::Ascii));
    QCOMPARE(int(Session().HintTab), 7);
}

// Over the read-only rows the pointer is an arrow; over an editable row it is the bitmap cursor,
// in both panes.
void TestBufferWindows::hpbPointer() {
    auto* w = open<PylHpbWin>("");
    for (buffers::BufferPane* pane : {w->editor()->AsciiWin(), w->editor()->HexWin()}) {
        QTest::mouseMove(pane, CellCentre(pane, 0, 1));
        QTRY_COMPARE(pane->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(pane, CellCentre(pane, 2, 1));
        QTRY_COMPARE(pane->cursor().shape(), Qt::BitmapCursor);
        QTest::mouseMove(pane, CellCentre(pane, 1, 3));
        QTRY_COMPARE(pane->cursor().shape(), Qt::ArrowCursor);
    }
}

// Counts board calls per kind. blockReads counts word reads of address 0, which refresh the whole
// copy; every other byte read is served from that copy.
void TestBufferWindows::boardTraffic() {
    using Call = EditorTest::FakeBoard::Call;
    auto* w = open<PylMail_ORG>("0");
    auto* hex = w->editor()->HexWin();
    QTRY_VERIFY(w->editor()->engine().focused(Pane::Hex));
    auto count = [&](Call::Kind kind) { return g_board->CountCalls(kind); };
    auto blockReads = [&] {
        size_t n = 0;
        for (const Call& c : g_board->CallsOf(Call::ReadWord)) n += c.address == 0;
        return n;
    };

    // A refresh: one block transfer, then both panes and the cursor from the copy.
    g_board->calls.clear();
    w->Mail_Refresh();
    QCOMPARE(blockReads(), size_t(1));
    // One read per byte for each of the two 256-byte panes, plus one for the cursor.
    QCOMPARE(count(Call::ReadByte), size_t(2 * 256 + 1));
    QCOMPARE(count(Call::WriteByte) + count(Call::WriteWord), size_t(0));

    // A typed byte: one byte write, one block transfer, three reads from the copy.
    g_board->calls.clear();
    QTest::keyClick(hex, Qt::Key_4);
    QTest::keyClick(hex, Qt::Key_2);
    QCOMPARE(count(Call::WriteByte), size_t(1));
    QCOMPARE(blockReads(), size_t(1));
    QCOMPARE(count(Call::ReadByte), size_t(3));

    // Moves and the blink reach no further than the copy.
    g_board->calls.clear();
    QTest::keyClick(hex, Qt::Key_Down);
    QTest::keyClick(hex, Qt::Key_Home);
    w->editor()->engine().Tick();
    QCOMPARE(blockReads(), size_t(0));
    QCOMPARE(count(Call::WriteByte) + count(Call::WriteWord), size_t(0));

    // The status watch: one read from the copy per tick.
    g_board->calls.clear();
    // The watch makes exactly one call per tick, and no block transfer.
    w->Status_Watch();
    QCOMPARE(g_board->calls.size(), size_t(1));
    QCOMPARE(blockReads(), size_t(0));
}

// QPointer turns null once the frame is really deleted, which can happen after close returns.
void TestBufferWindows::closeClearsFlags() {
    auto* a = open<PylMail_ORG>("1");
    auto* b = open<PylMail_ORG>("2");
    auto* h = open<PylHpbWin>("");
    QVERIFY(Session().MailWin[1] && Session().MailWin[2] && Session().HpbWin);
    QPointer<QMdiSubWindow> fa = a->Frame();
    fa->close();
    QTRY_VERIFY(fa.isNull());
    QVERIFY(!Session().MailWin[1]);
    QVERIFY(Session().MailWin[2]);
    // A closing window stops its timer at once (the frame is deleted later).
    b->Timer1().start();
    h->Timer1().start();
    // Closing clears the window's flag and stops its timer at once, while other windows keep
    // ticking.
    b->Frame()->close();
    QVERIFY(!Session().MailWin[2]);
    QVERIFY(!b->Timer1().isActive());
    QVERIFY(h->Timer1().isActive());
    h->Frame()->close();
    QVERIFY(!Session().HpbWin);
    QVERIFY(!h->Timer1().isActive());
}

// Gives every byte of slot 1's area its own value, so every glyph appears on screen. Images are
// saved only when PYL71_SCREENSHOT_DIR is set.
void TestBufferWindows::screenshots() {
    for (int i = 0; i < 256; ++i) Chip(0x400 + i) = uint8_t(i);
    for (int a = 0x370; a < 0x390; ++a) Chip(a) = uint8_t(0xA1 + a - 0x370);
    auto* mail = open<PylMail_ORG>("1");
    auto* hpb = open<PylHpbWin>("");
    mail->Frame()->move(0, 0);
    hpb->Frame()->move(460, 0);
    mail->editor()->engine().Tick();
    QTRY_VERIFY(hpb->editor()->engine().focused(Pane::Hex));
    hpb->editor()->engine().Tick();  // the hex bar on
    const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        area_->grab().save(dir + "/buffers-area.png");
        mail->grab().save(dir + "/buffers-mail.png");
        hpb->grab().save(dir + "/buffers-hpb.png");
    }
    // The cell of byte 0x41 in the ASCII pane is not blank.
    const QImage ascii = mail->editor()->AsciiWin()->image().toImage();
    // Byte 0x41 is row 4, column 1: x at 90 twips and y at 4 × 195.
    const QRect cell(Twips::ToPx(90), Twips::ToPx(4 * 195), Twips::ToPx(90), Twips::ToPx(195));
    bool ink = false;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            ink = ink || ascii.pixelColor(x, y) == Qt::black;
    QVERIFY(ink);
}

// Builds main to run every private slot. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestBufferWindows)
#include "tst_BufferWindows.moc"
