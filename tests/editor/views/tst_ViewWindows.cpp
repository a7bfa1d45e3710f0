// The global memory, 16-bit and 64-bit register windows and the register hint
// window on the offscreen platform, on a simulated board reached through the
// whole stack (wrapper, device library, serial link). Where the simulator is
// not part of the build, an in-process fake of the wrapper stands in.

#include <QCheckBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <pyl71registers.h>

#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "HintPictures.h"
#include "PylGmWin_ORG.h"
#include "PylHint71Window.h"
#include "PylJMsg.h"
#include "PylReg16_ORG.h"
#include "PylReg64_ORG.h"
#include "PylWWin.h"
#include "Pointers.h"
#include "RegTables.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"
#include "ViewLayout.h"

using EditorTest::Session;

#ifdef PYL71_HAVE_SIM
#include "LateAnswers.h"
#include "pyl71sim/SimBoard.h"
#endif

namespace {

// The chip behind the editor's board calls.
class Chip {
public:
    // The chip is held through a std::unique_ptr<Chip>, so the virtual destructor is what lets
    // resetting chip_ run SimChip's or FakeChip's destructor and close the board.
    virtual ~Chip() = default;
    virtual uint16_t Word(int address) const = 0;
    virtual void SetWord(int address, uint16_t value) = 0;
    // The value the editor last sent for the word: a chip keeps its read-only
    // registers whatever is written to them, so a write there shows only here.
    virtual uint16_t WrittenWord(int address) const = 0;
    // Read-modify-write of the containing word: an odd address replaces the high byte, an even one
    // the low byte. For example SetByte(0x133, 0x42) reads the word at 0x132, keeps its low byte
    // and stores (w & 0x00FF) | 0x4200.
    void SetByte(int address, uint8_t value) {
        const int even = address & ~1;
        uint16_t w = Word(even);
        w = (address & 1) ? uint16_t((w & 0x00FF) | (value << 8)) : uint16_t((w & 0xFF00) | value);
        SetWord(even, w);
    }
};

#ifdef PYL71_HAVE_SIM
// The failure that the earlier revision's answer window can explain, and the only
// one that the judge (LateAnswers.h) looks at: the board's answer missing (6).
bool NoAnswer() { return USB_HZP71_DLLADD::PylGetLastError() == 6; }

// Chip backed by a hosted simulated board. Word and SetWord go straight to the simulator's memory,
// while the editor reaches the same board through its own board calls.
class SimChip : public Chip {
public:
    // Clears any functions set for testing, then opens the board through the session. Board_Open
    // is repeated by RepeatWhileLate for as long as it fails with the board's answer missing.
    // opened_ keeps the outcome so that init can fail the test before any window opens.
    SimChip() {
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);
        // The windows reach the board through the session they are made with.
        opened_ = pyl71test::RepeatWhileLate(
            "Board_Open", [] { return Session().Board().Board_Open(); },
            [](bool opened) { return !opened && NoAnswer(); }, {&sim_.board, std::nullopt, {}});
    }
    // A board that never opened is not closed.
    ~SimChip() override {
        if (opened_) Session().Board().Board_Close();
    }
    bool Opened() const { return opened_; }
    // Reads the simulator's memory directly, not the wrapper's copy, so tests see what the chip
    // holds rather than what the editor last refilled.
    uint16_t Word(int address) const override { return sim_.board.word(uint16_t(address)); }
    void SetWord(int address, uint16_t value) override {
        sim_.board.setWord(uint16_t(address), value);
    }
    // Starts from the chip's current word, then walks every request the simulator logged. A
    // request with command 0x11 and a four-byte payload whose first two bytes, high byte first,
    // equal the address replaces the result with its last two bytes, so the latest such request
    // wins. For example, payload 03 06 44 44 gives 0x4444 for address 0x306. With no matching
    // request the chip word is returned.
    uint16_t WrittenWord(int address) const override {
        uint16_t written = Word(address);
        for (const auto& r : sim_.board.requests()) {
            if (r.command == 0x11 && r.payload.size() == 4 &&
                (r.payload[0] << 8 | r.payload[1]) == address)
                written = uint16_t(r.payload[2] << 8 | r.payload[3]);
        }
        return written;
    }

private:
    // The hosted simulator; it lives as long as this chip, and its board is what the open call was
    // directed at.
    pyl71sim::HostedBoard sim_;
    bool opened_ = false;
};
#endif

// Chip backed by the in-process FakeBoard. The constructor installs the fake before opening, so
// Board_Open already reaches it. The destructor body closes the board before board_ is destroyed,
// so the close is also logged by the fake.
class FakeChip : public Chip {
public:
    FakeChip() {
        board_.Install();
        QVERIFY(Session().Board().Board_Open());
    }
    ~FakeChip() override { Session().Board().Board_Close(); }
    uint16_t Word(int address) const override { return board_.Word(uint16_t(address)); }
    void SetWord(int address, uint16_t value) override { board_.SetWord(uint16_t(address), value); }
    // The fake keeps every written word as it is, so the last value sent and the chip word are the
    // same.
    uint16_t WrittenWord(int address) const override { return Word(address); }

private:
    EditorTest::FakeBoard board_;
};

// Builds a mouse event at widget-local px, with the matching global position, and delivers it
// synchronously through sendEvent, so the widget's handlers have run by the time this returns.
// Move and release events carry no held buttons; press and double-click events carry the given
// button.
void Send(QWidget* w, QEvent::Type type, QPoint px, Qt::MouseButton button = Qt::NoButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                         ? Qt::MouseButtons()
                                         : Qt::MouseButtons(button);
    QMouseEvent ev(type, QPointF(px), QPointF(w->mapToGlobal(px)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

// Tests give positions in twips, as the window layouts are written; each coordinate is converted
// separately with Twips::ToPx.
QPoint Px(double xTw, double yTw) { return QPoint(Twips::ToPx(xTw), Twips::ToPx(yTw)); }

// A double-click as the mouse delivers it: press, release, press, release,
// with the double-click event in place of the second press.
void DoubleClick(QWidget* w, QPoint px) {
    // The move comes first so that the window's pointing state already refers to px when the
    // clicks arrive.
    Send(w, QEvent::MouseMove, px);
    Send(w, QEvent::MouseButtonPress, px, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, px, Qt::LeftButton);
    Send(w, QEvent::MouseButtonDblClick, px, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, px, Qt::LeftButton);
}

// What one write sequence showed: the write dialog's lines, the cells that
// were red while it was open, and any notice with the chip word at that time.
struct Seen {
    // Set by the write-dialog handler once the dialog appeared at all.
    bool dialog = false;
    // The dialog's name, address and data lines, copied as the dialog opened and before any digits
    // were typed.
    QString dname, dadr, wdata;
    // Text of the notice's message line; it stays empty when no notice opened within the notice
    // wait.
    QString notice;
    // Chip word read while the notice was open; it is only filled when Answer was given a
    // noticeWord of 0 or more.
    uint16_t wordDuringNotice = 0;
    // Result of the caller's marking check, evaluated while the write dialog was still open.
    bool marked = false;
    double top = 0, left = 0, height = 0;  // where the dialog stood, twips
};

// Runs act and tells whether it left no modal dialog open for 300 ms. A
// dialog that does appear is cancelled, so the test goes on.
bool NoDialog(const std::function<void()>& act) {
    // The flag is shared with the stored modal action, so it stays valid whenever that action
    // runs.
    auto shown = std::make_shared<bool>(false);
    // Watches for the write dialog for 300 ms; if one opens it is recorded and cancelled, so the
    // test is not left blocked on it.
    EditorTest::WhenModal<PylWWin>(
        [shown](PylWWin* d) {
            *shown = true;
            d->CancelButton()->click();
        },
        300);
    act();
    // Waiting 400 ms, longer than the 300 ms watch, lets a late dialog be caught before the answer
    // is read.
    QTest::qWait(400);
    return !*shown;
}

// Only exact pure red and pure blue count, so a shade near them is treated as unmarked.
bool IsRed(const QColor& c) { return c == QColor(255, 0, 0); }
bool IsBlue(const QColor& c) { return c == QColor(0, 0, 255); }

}  // namespace

// Each test gets a freshly reset session, a new chip and a new MDI area from init; cleanup removes
// them again, so no window or board state carries over between tests.
class tst_ViewWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void gmWordModeHeaderAndByteOrder();
    void gmByteModeAndPrintableCharacters();
    void gmRefreshRewritesOnlyChangedCells();
    void gmOwnAreaColouring();
    void gmPointingTexts_data();
    void gmPointingTexts();
    void gmDoubleClickOddByte();
    void gmNoticeRules_data();
    void gmNoticeRules();
    void gmDialogPlace();
    void gmSecretKeys();
    void reg16ShowsBytesAndBits();
    void reg16LineToRow_data();
    void reg16LineToRow();
    void reg16Notices_data();
    void reg16Notices();
    void reg16Pointer();
    void reg64ShowsBytesMostSignificantFirst();
    void reg64Columns_data();
    void reg64Columns();
    void reg64ReadOnlyNoticeStillWrites();
    void hintTabFollowsDoubleClick();
    void hintWindowKeepsTab();
    void hintPictures();
    void registerWindowsShowTheDescription();
    void screenshots();

private:
    // Opens a window of type W in the test's MDI area; see the definition for the extra refill
    // done for the 16-bit register window.
    template <class W>
    W* Open();
    // Answers the write dialog (digits typed, then Write or Cancel) and any
    // notice that follows; records what they showed.
    void Answer(const std::shared_ptr<Seen>& seen, const QString& digits, bool write,
                std::function<bool()> marked, int noticeWord = -1);

    // The chip of the current test; resetting it closes the board.
    std::unique_ptr<Chip> chip_;
    // The MDI area the windows open into; deleting it in cleanup takes the windows with it.
    QMdiArea* area_ = nullptr;
};

void tst_ViewWindows::initTestCase() { EditorTest::Init(); }

// Pending modal watches from the previous test are cancelled first, so a leftover action cannot
// answer a dialog of this test. With PYL71_HAVE_SIM the simulated board is used and the test fails
// at once if it cannot be opened; otherwise the fake chip is used. The global memory tests start
// in the word layout because GmWordMode is set here. The area is shown, activated and exposed so
// that key events and grabs reach real, visible widgets.
void tst_ViewWindows::init() {
    EditorTest::CancelModalWaits();
    EditorTest::ResetSession();  // no windows open, station 0, no GMM, hint page 0
#ifdef PYL71_HAVE_SIM
    auto sim = std::make_unique<SimChip>();
    QVERIFY2(sim->Opened(), "the editor could not open the simulated board");
    chip_ = std::move(sim);
#else
    chip_ = std::make_unique<FakeChip>();
#endif
    Session().GmWordMode = true;
    area_ = new QMdiArea;
    area_->resize(1400, 900);
    area_->show();
    QApplication::setActiveWindow(area_);
    QVERIFY(QTest::qWaitForWindowExposed(area_));
}

// Windows are deleted with the area before the chip closes the board. The hint window is reached
// through the session rather than the area, so it is hidden here, and the next test starts with it
// hidden.
void tst_ViewWindows::cleanup() {
    EditorTest::CancelModalWaits();
    delete area_;
    area_ = nullptr;
    chip_.reset();
    if (Session().PylHint71Visible()) Session().PylHint71()->hide();
}

// For the 16-bit register window the wrapper's copy is refilled first, repeated while the refill
// fails with the board's answer missing. qVerify is called directly because QVERIFY expands to a
// plain return, which cannot be used in a function that returns W*; the failure is recorded and
// the window is still opened.
template <class W>
W* tst_ViewWindows::Open() {
#ifdef PYL71_HAVE_SIM
    // The window shows the wrapper's copy of the chip as its own refill leaves it,
    // and a refill that fails keeps the copy of the last one that worked. The
    // earlier revision's refill may fail only when its answer came late for the
    // 20 ms window (LateAnswers.h): the copy is filled first, so that the window
    // shows the chip as the test set it.
    if constexpr (std::is_same_v<W, PylReg16_ORG>) {
        const bool refilled = pyl71test::RepeatWhileLate(
            "RefillCopy", [] { return Session().Board().RefillCopy(); },
            [](bool ok) { return !ok && NoAnswer(); });
        // (recorded, and the window still opened for the test to go on)
        QTest::qVerify(refilled, "RefillCopy()", "the copy of the chip was not refilled", __FILE__,
                       __LINE__);
    }
#endif
    return EditorTest::Open<W>(area_);
}

// Only arms a watch and returns; the dialog is answered later from the event loop, during the
// double-click that follows. The tests read Seen right after that double-click, which relies on
// the dialog having been answered and closed while those events were being handled.
void tst_ViewWindows::Answer(const std::shared_ptr<Seen>& seenPtr, const QString& digits,
                             bool write, std::function<bool()> marked, int noticeWord) {
    // The action captures seenPtr by value, so the record outlives this call and is still there
    // when the dialog opens.
    EditorTest::WhenModal<PylWWin>([=, this](PylWWin* dlg) {
        Seen& seen = *seenPtr;
        seen.dialog = true;
        seen.dname = dlg->DNAME;
        seen.dadr = dlg->DADR;
        seen.wdata = dlg->Wdata;
        seen.top = dlg->TopTw();
        seen.left = dlg->LeftTw();
        seen.height = dlg->HeightTw();
        // The marking check runs here, while the dialog is open, because the cells are checked
        // again after it closes to show that the marking is gone.
        seen.marked = marked();
        // Each character is typed as a separate key click on the dialog, so the digits enter the
        // data line as they would from the keyboard.
        for (QChar c : digits) QTest::keyClick(dlg, c.toLatin1());
        if (!write) {
            dlg->CancelButton()->click();
            return;
        }
        // The notice watch is armed before Write is clicked, because the notice can open while the
        // click is still being handled. If no notice opens within 1000 ms nothing is recorded and
        // notice stays empty.
        EditorTest::WhenModal<PylJMsg>(
            [=, this](PylJMsg* msg) {
                Seen& seen = *seenPtr;
                seen.notice = msg->MSG2->text();
                // Reading the chip here shows whether the word had already been written while the
                // notice was on screen.
                if (noticeWord >= 0) seen.wordDuringNotice = chip_->Word(noticeWord);
                msg->Msg_Close();
            },
            1000);
        dlg->WriteButton()->click();
    });
}

// ---------------------------------------------------------------------------
// Global memory window

void tst_ViewWindows::gmWordModeHeaderAndByteOrder() {
    // Sets the first and the last word of the 512-byte area, 0x000 and 0x1FE.
    chip_->SetWord(0x000, 0x1234);
    chip_->SetWord(0x1FE, 0xA55A);
    auto* w = Open<PylGmWin_ORG>();
    QVERIFY(Session().GmWordMode);
    QCOMPARE(w->GmHexWin->PrintedText(0),
             QStringLiteral(" Adr.  +0   +2   +4   +6    +8   +A   +C   +E"));
    // The printed rows after the header hold 16 bytes each, so row 1 starts at 000 and row 32 at
    // (32 - 1) * 16 = 0x1F0.
    QCOMPARE(w->GmHexWin->PrintedText(1), QStringLiteral(" 000"));
    QCOMPARE(w->GmHexWin->PrintedText(32), QStringLiteral(" 1F0"));
    QCOMPARE(w->GmAscWin->PrintedText(0), QStringLiteral("GM Ascii Dump"));
    // Word 0x1234 at 0x000 puts 0x34 in byte 0 and 0x12 in byte 1, and in the word layout byte 1
    // stands to the left of byte 0.
    QCOMPARE(w->DataHex.Text(0), QStringLiteral("34"));
    QCOMPARE(w->DataHex.Text(1), QStringLiteral("12"));
    QVERIFY(w->DataHex.Rect(1).x() < w->DataHex.Rect(0).x());
    // Byte 0x1FF is the high byte of 0xA55A, so it shows A5; byte 0x1FE is 0x5A, which the ASCII
    // pane shows as Z.
    QCOMPARE(w->DataHex.Text(0x1FF), QStringLiteral("A5"));
    QCOMPARE(w->DataAsc.Text(0x1FE), QStringLiteral("Z"));
    // The word layout's window and panes.
    QCOMPARE(w->Frame()->size(), Twips::Size(6300, 8190));
    QCOMPARE(w->GmHexWin->geometry(), Twips::Rect(90, 585, 4320, 6727.5));
    QCOMPARE(w->GmAscWin->geometry(), Twips::Rect(4410, 585, 1710, 6727.5));
    QCOMPARE(w->APL->geometry(), Twips::Rect(90, 7410, 2880, 273));
}

void tst_ViewWindows::gmByteModeAndPrintableCharacters() {
    // Gives bytes 0x41, 0x7F, 0x1F and 0x80 at 0x020 to 0x023: only 0x41 is expected to show as
    // its character (A), the other three as dots.
    chip_->SetWord(0x020, 0x7F41);
    chip_->SetWord(0x022, 0x801F);
    auto* w = Open<PylGmWin_ORG>();
    // The switch writes the layout to Session().GmWordMode, which a later window opens with.
    w->ByteSw->click();
    QVERIFY(!Session().GmWordMode);
    QVERIFY(w->Vinit);
    w->GM_Refresh();
    QCOMPARE(w->GmHexWin->PrintedText(0),
             QStringLiteral(" Adr. +0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F"));
    QCOMPARE(w->Frame()->size(), Twips::Size(7020, 8190));
    // In byte mode the bytes run upward from left to right, the opposite of the word layout.
    QVERIFY(w->DataHex.Rect(0x21).x() > w->DataHex.Rect(0x20).x());
    const char* hex[] = {"41", "7F", "1F", "80"};
    const char* asc[] = {"A", ".", ".", "."};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(w->DataHex.Text(0x20 + i), QString::fromLatin1(hex[i]));
        QCOMPARE(w->DataAsc.Text(0x20 + i), QString::fromLatin1(asc[i]));
    }
    // The pointing lines keep the place the word layout gave them.
    QCOMPARE(w->APL->geometry(), Twips::Rect(90, 7410, 2880, 273));
    // Closing keeps the layout for the next window.
    w->Frame()->close();
    QVERIFY(!Session().GmWordMode);
    QVERIFY(!Session().GmWin);
}

// Rewrites counts the cells a pane actually rewrote. A refresh with nothing changed must rewrite
// none, and changing a single byte must rewrite exactly one cell in each pane.
void tst_ViewWindows::gmRefreshRewritesOnlyChangedCells() {
    auto* w = Open<PylGmWin_ORG>();
    const quint64 hex = w->GmHexWin->Rewrites(), asc = w->GmAscWin->Rewrites();
    w->GM_Refresh();
    QCOMPARE(w->GmHexWin->Rewrites(), hex);
    QCOMPARE(w->GmAscWin->Rewrites(), asc);
    // 0x42 is written to the odd byte of the word at 0x132; the ASCII pane must then show B.
    chip_->SetByte(0x133, 0x42);
    w->GM_Refresh();
    QCOMPARE(w->GmHexWin->Rewrites(), hex + 1);
    QCOMPARE(w->GmAscWin->Rewrites(), asc + 1);
    QCOMPARE(w->DataHex.Text(0x133), QStringLiteral("42"));
    QCOMPARE(w->DataAsc.Text(0x133), QStringLiteral("B"));
}

void tst_ViewWindows::gmOwnAreaColouring() {
    auto* w = Open<PylGmWin_ORG>();
    // Lists the addresses coloured blue in both panes. It returns {-1} as soon as the two panes
    // disagree at any address, so such a disagreement can never match an expected range.
    auto blue = [w] {
        QList<int> out;
        for (int a = 0; a < 512; ++a) {
            const bool h = IsBlue(w->DataHex.Colour(a)), c = IsBlue(w->DataAsc.Colour(a));
            if (h != c) return QList<int>{-1};
            if (h) out << a;
        }
        return out;
    };
    auto range = [](int first, int last) {
        QList<int> out;
        for (int a = first; a <= last; ++a) out << a;
        return out;
    };
    QVERIFY(w->MyArea->isEnabled() && w->MyArea->isChecked());
    // SA 62 places the own area at 62 * 8 = 0x1F0, and with OWN 5 the blue is expected to reach
    // 0x1FF, the last byte shown. SA 7 with OWN 0 gives 7 * 8 = 0x38 up to 0x3F.
    Session().MySA = 62;
    Session().MyOwn = 5;
    w->GmWinReColor();
    QCOMPARE(blue(), range(0x1F0, 0x1FF));
    Session().MySA = 7;
    Session().MyOwn = 0;
    w->GmWinReColor();
    QCOMPARE(blue(), range(0x38, 0x3F));
    // Unticking the box takes the colour away; ticking brings it back.
    w->MyArea->click();
    QCOMPARE(blue(), QList<int>());
    w->MyArea->click();
    QCOMPARE(blue(), range(0x38, 0x3F));
    // GMM: the poll recolours, then the refresh notices the change.
    Session().GmmNow = true;
    w->GmWinReColor();
    w->GM_Refresh();
    QVERIFY(!w->MyArea->isEnabled());
    QVERIFY(!w->MyArea->isChecked());
    QCOMPARE(blue(), QList<int>());
    Session().GmmNow = false;
    w->GmWinReColor();
    w->GM_Refresh();
    QVERIFY(w->MyArea->isEnabled());
    QVERIFY(w->MyArea->isChecked());
    QCOMPARE(blue(), range(0x38, 0x3F));
}

void tst_ViewWindows::gmPointingTexts_data() {
    QTest::addColumn<bool>("word");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("apl");
    QTest::addColumn<QString>("spl");
    QTest::addColumn<bool>("custom");
    // Twip y position of the line that holds address 0x1A, measured from the window's top.
    const int row1 = 585 + 30 + 3 * 195 + 100;
    // The pointing lines give the byte address and the area number, address / 8: 0x1A gives 26 / 8
    // = 3, 0x1FF gives 511 / 8 = 63 (3Fh), and 0x064 gives 100 / 8 = 12 (0Ch).
    QTest::newRow("word: character of 0x1A") << true << 4410 + 30 + 990 + 50 << row1 << "01Ah ( 26)"
                                             << "03h ( 3)" << true;
    QTest::newRow("byte: character of 0x1A")
        << false << 5130 + 30 + 990 + 50 << row1 << "01Ah ( 26)"
        << "03h ( 3)" << true;
    // Positions between cells show dashes on both lines and keep the standard cursor; positions
    // over a cell get the bitmap cursor.
    QTest::newRow("byte: gap between hex cells") << false << 900 << 1100 << "---- -----"
                                                 << "--- ----" << false;
    QTest::newRow("word: gap between words") << true << 1100 << 1100 << "---- -----"
                                             << "--- ----" << false;
    QTest::newRow("word: high byte of 0x1FE")
        << true << 90 + 30 + 90 * 42 + 105 << 615 + 33 * 195 + 100 << "1FFh (511)"
        << "3Fh (63)" << true;
    QTest::newRow("byte: hex of 0x064")
        << false << 90 + 30 + 90 * 18 + 105 << 615 + 8 * 195 + 100 << "064h (100)"
        << "0Ch (12)" << true;
}

void tst_ViewWindows::gmPointingTexts() {
    QFETCH(bool, word);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, apl);
    QFETCH(QString, spl);
    QFETCH(bool, custom);
    // Each data row opens its own window; in the byte rows the window is switched to byte mode
    // first.
    auto* w = Open<PylGmWin_ORG>();
    if (!word) w->ByteSw->click();
    Send(w, QEvent::MouseMove, Px(x, y));
    QCOMPARE(w->APL->text(), QStringLiteral(" Pointing Address = ") + apl);
    QCOMPARE(w->SPL->text(), QStringLiteral(" Pointing MB. area = ") + spl);
    QCOMPARE(w->cursor().shape() == Qt::BitmapCursor, custom);
}

void tst_ViewWindows::gmDoubleClickOddByte() {
    chip_->SetWord(0x00A, 0xBEEF);
    auto* w = Open<PylGmWin_ORG>();
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    // The marking is correct only when both bytes of the word at 0x00A are red in both panes and
    // the neighbouring bytes 0x009 and 0x00C are not.
    Answer(seenPtr, "", false, [w] {
        for (int a : {0x00A, 0x00B})
            if (!IsRed(w->DataHex.Colour(a)) || !IsRed(w->DataAsc.Colour(a))) return false;
        return !IsRed(w->DataHex.Colour(0x00C)) && !IsRed(w->DataHex.Colour(0x009));
    });
    // The high byte 0x0B stands left of 0x0A in the word layout.
    DoubleClick(w, Px(90 + 30 + 90 * 32 + 105, 1100));
    QVERIFY(seen.dialog);
    // Double-clicking the odd byte 0x0B edits the whole word at the even address 0x00A; its area
    // is 0x0A / 8 = 1.
    QCOMPARE(seen.dadr, QStringLiteral("Address = 00Ah"));
    QCOMPARE(seen.dname, QStringLiteral("MB = 01h"));
    QCOMPARE(seen.wdata, QStringLiteral("BEEF"));
    QVERIFY(seen.marked);
    QCOMPARE(w->EditCell, 0x00A);
    // Cancelled: nothing written, the marking is gone.
    QCOMPARE(chip_->Word(0x00A), 0xBEEF);
    QVERIFY(!IsRed(w->DataHex.Colour(0x00B)));
    QVERIFY(!IsRed(w->DataAsc.Colour(0x00A)));
    // A double-click with nothing under the pointer does nothing.
    QVERIFY(NoDialog([w] { DoubleClick(w, Px(1100, 1100)); }));
    // Pointing at a cell, then a double-click on a pointing line: what counts is
    // where the double-click happened, so nothing is edited.
    Send(w, QEvent::MouseMove, Px(90 + 30 + 90 * 32 + 105, 1100));
    QVERIFY(
        NoDialog([w] { Send(w->APL, QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton); }));
    // After the double-click arrived on the pointing line, the address line no longer names the
    // cell pointed at earlier.
    QCOMPARE(w->APL->text(), QStringLiteral(" Pointing Address = ---- -----"));
}

void tst_ViewWindows::gmNoticeRules_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("gmm");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QString>("notice");
    // SA 2, OWN 1: the own area is block 2 (0x010-0x017).
    QTest::newRow("outside, started") << 0x018 << false << true << "自己エリア外　ライトプロテクト";
    QTest::newRow("inside, started") << 0x010 << false << true << "";
    QTest::newRow("outside, stopped") << 0x018 << false << false << "";
    QTest::newRow("GMM, inside") << 0x010 << true << false << "ＧＭＭ中　ライトプロテクト";
    QTest::newRow("GMM, outside, started") << 0x1F0 << true << true << "ＧＭＭ中　ライトプロテクト";
}

// Every case types C0DE and presses Write. The chip word must end as 0xC0DE whether or not a
// notice appeared, so a notice does not stop the write.
void tst_ViewWindows::gmNoticeRules() {
    QFETCH(int, address);
    QFETCH(bool, gmm);
    QFETCH(bool, start);
    QFETCH(QString, notice);
    Session().MySA = 2;
    Session().MyOwn = 1;
    Session().GmmNow = gmm;
    Session().NetStart = start;
    chip_->SetWord(address, 0x1111);
    auto* w = Open<PylGmWin_ORG>();
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    Answer(
        seenPtr, "C0DE", true, [] { return true; }, address);
    // The position is the middle of the address's hex cell in the word layout, taken from the same
    // layout helpers the window uses.
    DoubleClick(w, Px(90 + 30 + views::gm::HexCellLeft(true, address) + 105,
                      585 + 30 + views::gm::CellTop(address) + 100));
    QVERIFY(seen.dialog);
    QCOMPARE(seen.dadr,
             QStringLiteral("Address = ") + Hex3_Str(int16_t(address)) + QStringLiteral("h"));
    QCOMPARE(seen.notice, notice);
    if (!notice.isEmpty()) QCOMPARE(seen.wordDuringNotice, 0x1111);  // the write follows the notice
    QCOMPARE(chip_->Word(address), 0xC0DE);
}

// The write dialog opens 2500 twips below the cell's top, or above the cell
// when that would reach into the last 2700 twips of the screen.
void tst_ViewWindows::gmDialogPlace() {
    // The window is moved first so that its own top and left offsets enter the expected position.
    auto* w = Open<PylGmWin_ORG>();
    w->Frame()->move(Twips::Point(600, 300));
    const float screen = Session().ScreenH;
    // 100000 twips keeps the dialog below the cell. With 3000 the top limit is 3000 - 2700 = 300,
    // which the below position overshoots, so the dialog must move above the cell by its own
    // height plus 270 twips.
    for (float screenH : {100000.0f, 3000.0f}) {
        Session().ScreenH = screenH;
        auto seenPtr = std::make_shared<Seen>();
        Answer(seenPtr, "", false, [] { return true; });
        const int a = 0x1F4;
        DoubleClick(w, Px(90 + 30 + views::gm::HexCellLeft(true, a) + 105,
                          585 + 30 + views::gm::CellTop(a) + 100));
        QVERIFY(seenPtr->dialog);
        double top = w->TopTw() + views::gm::CellTop(a) + 2500;
        if (top > screenH - 2700) top = top - seenPtr->height - 270;
        // Up to 15 twips of difference is allowed, to absorb the rounding between twips and
        // pixels.
        QVERIFY2(qAbs(seenPtr->top - top) <= 15,
                 qPrintable(QString::number(seenPtr->top) + " vs " + QString::number(top)));
        QVERIFY(qAbs(seenPtr->left - (w->LeftTw() + views::gm::HexCellLeft(true, a) - 1800)) <= 15);
    }
    // The screen height lives in the shared session, so it is put back for the tests that follow.
    Session().ScreenH = screen;
}

void tst_ViewWindows::gmSecretKeys() {
    chip_->SetWord(0x356, 0x0005);
    auto* w = Open<PylGmWin_ORG>();
    // Cancel does nothing.
    EditorTest::WhenModal<QMessageBox>(
        [](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); });
    // With the box cancelled, F2 must leave the word at 0x356 as it was.
    QTest::keyClick(w->WordSw, Qt::Key_F2);
    QCOMPARE(chip_->Word(0x356), 0x0005);
    // F1 with the focus on a control of the window: OK restarts the chip.
    QString title, text;
    // title and text are captured by reference and read right after the key press, which relies on
    // the box having been opened and answered during that key press.
    EditorTest::WhenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    w->ByteSw->setFocus();
    QTest::keyClick(w->ByteSw, Qt::Key_F1);
    QCOMPARE(title, QStringLiteral("Secret option 1"));
    QCOMPARE(text, QStringLiteral("Reset, SA=0,  OWN=1,  BPS=12Mbps, START "));
    // After OK the chip holds the values the restart writes; the value at 0x34C comes from the
    // register initialisation that runs before them.
    QCOMPARE(chip_->Word(0x356), 0x01C0);
    QCOMPARE(chip_->Word(0x366), 0x0100);
    QCOMPARE(chip_->Word(0x34C), 0x0101);  // the register initialisation ran first
    EditorTest::WhenModal<QMessageBox>(
        [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // F2 is sent to the window itself here, not to one of its controls.
    QTest::keyClick(w, Qt::Key_F2);
    QCOMPARE(chip_->Word(0x356), 0x20C0);
}

// ---------------------------------------------------------------------------
// 16-bit register window

void tst_ViewWindows::reg16ShowsBytesAndBits() {
    // The high byte 0xA5 and the low byte 0x5A of the word fill separate hex cells and separate
    // bit cells of row 0.
    chip_->SetWord(0x366, 0xA55A);  // SCR, row 0
    auto* w = Open<PylReg16_ORG>();
    QVERIFY(Session().Reg16Win);
    QCOMPARE(w->DataHexh.Text(0), QStringLiteral("A5"));
    QCOMPARE(w->DataHexl.Text(0), QStringLiteral("5A"));
    QCOMPARE(w->DataBith.Text(0), QStringLiteral("1010_0101"));
    QCOMPARE(w->DataBitl.Text(0), QStringLiteral("0101_1010"));
    QCOMPARE(w->RName.Text(23), QStringLiteral("CCTR  "));
    QCOMPARE(w->Frame()->size(), Twips::Size(3285, 6396));
    // Row 23 shows the word at 0x34C: 0x0180 gives a high byte of 01 and low bits of 1000_0000.
    chip_->SetWord(0x34C, 0x0180);
    w->Reg16_Refresh();
    QCOMPARE(w->DataHexh.Text(23), QStringLiteral("01"));
    QCOMPARE(w->DataBitl.Text(23), QStringLiteral("1000_0000"));
    // Closing the window clears Session().Reg16Win.
    w->Frame()->close();
    QVERIFY(!Session().Reg16Win);
}

void tst_ViewWindows::reg16LineToRow_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("dname");
    QTest::addColumn<QString>("dadr");
    QTest::newRow("line 2: SCR") << 2 << "SCR   : 15- 0"
                                 << "Address = 366h";
    QTest::newRow("line 13: IT1CR") << 13 << "IT1CR : 15- 0"
                                    << "Address = 35Eh";
    QTest::newRow("line 29: CCTR") << 29 << "CCTR  : 15- 0"
                                   << "Address = 34Ch";
    QTest::newRow("line 30: CCTR") << 30 << "CCTR  : 15- 0"
                                   << "Address = 34Ch";
    QTest::newRow("line 31: nothing") << 31 << ""
                                      << "";
    QTest::newRow("line 7: nothing") << 7 << ""
                                     << "";
    QTest::newRow("title line: nothing") << 0 << ""
                                         << "";
}

void tst_ViewWindows::reg16LineToRow() {
    QFETCH(int, line);
    QFETCH(QString, dname);
    QFETCH(QString, dadr);
    auto* w = Open<PylReg16_ORG>();
    // The x position lies in the name column; a hit on a line there is still expected to select
    // its register.
    const QPoint at = Px(900, line * 195 + 100);  // the column does not matter: the name column
    if (dname.isEmpty()) {
        QVERIFY(NoDialog([&] { DoubleClick(w, at); }));
        return;
    }
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    auto markedRow = std::make_shared<int>(-1);
    // Finds the row whose name, high hex cell and low bit cell are all red, which must be the row
    // the window selected in RegSel2.
    Answer(seenPtr, "", false, [w, markedRow] {
        for (int j = 0; j < 24; ++j)
            if (IsRed(w->RName.Colour(j)) && IsRed(w->DataHexh.Colour(j)) &&
                IsRed(w->DataBitl.Colour(j)))
                *markedRow = j;
        return *markedRow >= 0;
    });
    DoubleClick(w, at);
    QVERIFY(seen.dialog);
    QCOMPARE(seen.dname, dname);
    QCOMPARE(seen.dadr, dadr);
    QCOMPARE(*markedRow, w->RegSel2);
    // After Cancel the selected row's name is no longer red.
    QVERIFY(!IsRed(w->RName.Colour(w->RegSel2)));
}

void tst_ViewWindows::reg16Notices_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("gmm");
    QTest::addColumn<QString>("notice");
    QTest::newRow("FSR is read-only") << 4 << 0x354 << false << "このレジスタは、リード専用です";
    QTest::newRow("MSRR is read-only") << 23 << 0x342 << false << "このレジスタは、リード専用です";
    QTest::newRow("BCR outside GMM") << 3 << 0x356 << false << "ＧＭＭ中以外はライトプロテクト";
    QTest::newRow("BCR in GMM") << 3 << 0x356 << true << "";
    QTest::newRow("SCR never") << 2 << 0x366 << false << "";
}

// 0x2222 is put on the chip before the write, so the word read during a notice shows that nothing
// had been written yet. WrittenWord is compared rather than Word because a chip keeps its
// read-only registers, so the value sent can only be seen in what was written.
void tst_ViewWindows::reg16Notices() {
    QFETCH(int, line);
    QFETCH(int, address);
    QFETCH(bool, gmm);
    QFETCH(QString, notice);
    Session().GmmNow = gmm;
    chip_->SetWord(address, 0x2222);
    auto* w = Open<PylReg16_ORG>();
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    Answer(
        seenPtr, "0102", true, [] { return true; }, address);
    DoubleClick(w, Px(150, line * 195 + 100));
    QVERIFY(seen.dialog);
    QCOMPARE(seen.notice, notice);
    if (!notice.isEmpty()) QCOMPARE(seen.wordDuringNotice, 0x2222);
    QCOMPARE(chip_->WrittenWord(address), 0x0102);
}

void tst_ViewWindows::reg16Pointer() {
    auto* w = Open<PylReg16_ORG>();
    struct Case {
        int x, y;
        bool custom;
    };
    // Hex and bit cells get the bitmap cursor; the name column and empty lines keep the standard
    // one.
    const Case cases[] = {
        {150, 2 * 195 + 100, true},    // SCR high byte
        {900, 2 * 195 + 100, false},   // the name column
        {1500, 7 * 195 + 100, false},  // the empty line between SSR and INT0CR
        {2600, 20 * 195 + 100, true},  // MSCR low bits
    };
    for (const Case& c : cases) {
        Send(w, QEvent::MouseMove, Px(c.x, c.y));
        QCOMPARE(w->cursor().shape() == Qt::BitmapCursor, c.custom);
    }
}

// ---------------------------------------------------------------------------
// 64-bit register window

void tst_ViewWindows::reg64ShowsBytesMostSignificantFirst() {
    // MGR, row 4: bytes 7 down to 0 hold 01 23 45 67 89 AB CD EF.
    chip_->SetWord(0x328, 0xCDEF);
    // Bytes sit in cell row * 8 + k, where k is the byte's number within the register, and the
    // cells must run from byte 7 at the left down to byte 0 at the right.
    chip_->SetWord(0x32A, 0x89AB);
    chip_->SetWord(0x32C, 0x4567);
    chip_->SetWord(0x32E, 0x0123);
    auto* w = Open<PylReg64_ORG>();
    QCOMPARE(w->Frame()->size(), Twips::Size(9555, 2500));
    const char* order[] = {"01", "23", "45", "67", "89", "AB", "CD", "EF"};
    int lastLeft = -1;
    for (int i = 0; i < 8; ++i) {
        const int k = 7 - i;
        QCOMPARE(w->DataHex.Text(4 * 8 + k), QString::fromLatin1(order[i]));
        QVERIFY(w->DataHex.Rect(4 * 8 + k).x() > lastLeft);
        lastLeft = w->DataHex.Rect(4 * 8 + k).x();
    }
    // Byte 0 holds 0xEF, which shows as 1110_1111.
    QCOMPARE(w->DataBit.Text(4 * 8 + 0), QStringLiteral("1110_1111"));
    QCOMPARE(w->RName.Text(4), QStringLiteral("MGR  "));
}

void tst_ViewWindows::reg64Columns_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("dname");
    QTest::addColumn<QString>("dadr");
    // A byte of a 64-bit register edits the word that holds it, at base + 2 * (byte / 2). Bytes 2
    // and 3 of MGR both give 0x328 + 2 = 0x32A with bits 31-16, and byte 7 of DRCR gives 0x330 + 6
    // = 0x336 with bits 63-48.
    QTest::newRow("MGR byte 2 bits") << 6750 + 30 + 400 << 7 << "MGR  bit 31-16"
                                     << "Address = 32Ah";
    QTest::newRow("MGR byte 3 hex") << 900 + 30 + 105 << 7 << "MGR  bit 31-16"
                                    << "Address = 32Ah";
    QTest::newRow("LFR byte 0 bits") << 8550 + 30 + 400 << 3 << "LFR  bit 15- 0"
                                     << "Address = 308h";
    QTest::newRow("DRCR below the last line") << 270 + 30 + 105 << 12 << "DRCR bit 63-48"
                                              << "Address = 336h";
    QTest::newRow("gap between hex and bits") << 1710 + 400 << 7 << ""
                                              << "";
    QTest::newRow("empty line") << 300 << 5 << ""
                                << "";
}

void tst_ViewWindows::reg64Columns() {
    QFETCH(int, x);
    QFETCH(int, line);
    QFETCH(QString, dname);
    QFETCH(QString, dadr);
    auto* w = Open<PylReg64_ORG>();
    const QPoint at = Px(x, line * 195 + 100);
    if (dname.isEmpty()) {
        QVERIFY(NoDialog([&] { DoubleClick(w, at); }));
        return;
    }
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    // Across the window's 56 byte cells, exactly four cells must be red (the hex and bit cells of
    // the word's two bytes), and the register's name must be red too.
    Answer(seenPtr, "", false, [w] {
        int red = 0;
        for (int i = 0; i < 56; ++i)
            red += IsRed(w->DataHex.Colour(i)) + IsRed(w->DataBit.Colour(i));
        return red == 4 && IsRed(w->RName.Colour(w->Reg64Sel));
    });
    DoubleClick(w, at);
    QVERIFY(seen.dialog);
    QCOMPARE(seen.dname, dname);
    QCOMPARE(seen.dadr, dadr);
    QVERIFY(seen.marked);
    for (int i = 0; i < 56; ++i) QVERIFY(!IsRed(w->DataHex.Colour(i)));
}

void tst_ViewWindows::reg64ReadOnlyNoticeStillWrites() {
    chip_->SetWord(0x306, 0x3333);
    auto* w = Open<PylReg64_ORG>();
    auto seenPtr = std::make_shared<Seen>();
    Seen& seen = *seenPtr;
    Answer(
        seenPtr, "4444", true, [] { return true; }, 0x306);
    // Byte 7 of RFR is the word at 0x306 with bits 63-48.
    DoubleClick(w, Px(90 + 30 + 105, 2 * 195 + 100));  // RFR byte 7
    QVERIFY(seen.dialog);
    QCOMPARE(seen.dname, QStringLiteral("RFR  bit 63-48"));
    QCOMPARE(seen.notice, QStringLiteral("このレジスタは、リード専用です"));
    // The notice is shown before the write: the chip still held 0x3333 while it was open, and
    // afterwards 0x4444 was sent anyway.
    QCOMPARE(seen.wordDuringNotice, 0x3333);
    QCOMPARE(chip_->WrittenWord(0x306), 0x4444);
    // LGR is writable without a notice.
    auto lgrPtr = std::make_shared<Seen>();
    Seen& lgr = *lgrPtr;
    // A second answer is armed on the same window; the first dialog and its notice are already
    // closed by now.
    Answer(
        lgrPtr, "5555", true, [] { return true; }, 0x326);
    DoubleClick(w, Px(90 + 30 + 105, 4 * 195 + 100));
    QCOMPARE(lgr.notice, QString());
    QCOMPARE(chip_->Word(0x326), 0x5555);
}

// ---------------------------------------------------------------------------
// Register hint window

void tst_ViewWindows::hintTabFollowsDoubleClick() {
    // The hint window comes from the session, not from the MDI area, and it starts hidden after
    // the session reset.
    HintWindow* hint = Session().PylHint71();
    auto* hw = qobject_cast<PylHint71Window*>(hint);
    QVERIFY(hw);
    // Hidden: the tab does not follow.
    auto* r16 = Open<PylReg16_ORG>();
    auto s0Ptr = std::make_shared<Seen>();
    Seen& s0 = *s0Ptr;
    Answer(s0Ptr, "", false, [] { return true; });
    // While the hint window is hidden, opening the write dialog must leave HintTab at 0.
    DoubleClick(r16, Px(150, 11 * 195 + 100));  // INT1SR
    QVERIFY(s0.dialog);
    QCOMPARE(Session().HintTab, int16_t(0));

    hint->show();
    QVERIFY(Session().PylHint71Visible());
    auto s1Ptr = std::make_shared<Seen>();
    Seen& s1 = *s1Ptr;
    Answer(s1Ptr, "", false, [] { return true; });
    DoubleClick(r16, Px(150, 11 * 195 + 100));
    QCOMPARE(s1.dname, QStringLiteral("INT1SR: 15- 0"));
    // Once the hint window is visible, editing INT1SR moves both the session's tab and the
    // window's own tab to page 5, and page 5's picture is shown.
    QCOMPARE(Session().HintTab, int16_t(5));
    QCOMPARE(hint->SelReg71Tab(), 5);
    QCOMPARE(QString::fromLatin1(HintTabCaption[5]), QStringLiteral("INT0SR/INT1SR"));
    QCOMPARE(hw->Shown(), views::HintPicture(5).convertToFormat(hw->Shown().format()));

    auto* r64 = Open<PylReg64_ORG>();
    auto s2Ptr = std::make_shared<Seen>();
    Seen& s2 = *s2Ptr;
    Answer(s2Ptr, "", false, [] { return true; });
    DoubleClick(r64, Px(300, 4 * 195 + 100));  // LGR
    QCOMPARE(s2.dname, QStringLiteral("LGR  bit 63-48"));
    // The 64-bit window moves the hint page in the same way, here to page 15 for LGR.
    QCOMPARE(Session().HintTab, int16_t(15));
    QCOMPARE(hint->SelReg71Tab(), 15);
}

void tst_ViewWindows::hintWindowKeepsTab() {
    auto* hw = qobject_cast<PylHint71Window*>(Session().PylHint71());
    QVERIFY(hw);
    hw->show();
    // The tab is clicked at the centre of its own rectangle, so the click goes through the tab
    // control just as a user's click would.
    QTest::mouseClick(hw->SelReg71, Qt::LeftButton, Qt::NoModifier,
                      hw->SelReg71->TabRect(9).center());
    QCOMPARE(Session().HintTab, int16_t(9));
    // Closing only hides the window, and showing it again must keep tab 9 and its picture.
    hw->close();
    QVERIFY(!Session().PylHint71Visible());
    hw->show();
    QCOMPARE(hw->SelReg71Tab(), 9);
    QCOMPARE(hw->Shown().size(), QSize(504, 393));
    QCOMPARE(hw->Shown(), views::HintPicture(9).convertToFormat(hw->Shown().format()));
    // Six rows of three tabs, 360 twips each.
    QCOMPARE(hw->SelReg71->TabRect(17).top(), Twips::ToPx(5 * 360));
    QCOMPARE(hw->SelReg71->TabRect(2).left(), Twips::ToPx(2 * 2800));
    QCOMPARE(hw->TMDISP->geometry(), Twips::Rect(35, 2175, 7560, 5895));
}

void tst_ViewWindows::hintPictures() {
    QSet<QByteArray> distinct;
    for (int page = 0; page < views::kHintPages; ++page) {
        const QByteArray& jpeg = views::HintPictureJpeg(page);
        // Each page is stored as JPEG data, which begins with the bytes FF D8.
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        const QImage img = views::HintPicture(page);
        // Every page is 504 by 393 pixels except page 17, which is one pixel wider.
        QCOMPARE(img.size(), page == 17 ? QSize(505, 393) : QSize(504, 393));
        distinct.insert(jpeg);
        // Every page names its registers at their addresses.
        const views::HintPage& p = views::HintPages()[size_t(page)];
        QCOMPARE(QString::fromLatin1(p.caption), QString::fromLatin1(HintTabCaption[size_t(page)]));
    }
    // Equal JPEG data would collapse in the set, so this count shows that no two pages are stored
    // identically.
    QCOMPARE(distinct.size(), views::kHintPages);
    // Each register of the map appears on the page its table names.
    for (const Reg16Row& r : Reg16Table) {
        bool found = false;
        for (const auto& reg : views::HintPages()[r.hintTab].registers)
            found |= QString::fromLatin1(r.name).trimmed() == QString::fromLatin1(reg.name) &&
                     reg.address == r.address;
        QVERIFY2(found, r.name);
    }
    for (const Reg64Row& r : Reg64Table) {
        bool found = false;
        for (const auto& reg : views::HintPages()[r.hintTab].registers)
            found |= QString::fromLatin1(r.name).trimmed() == QString::fromLatin1(reg.name) &&
                     reg.address == r.base && reg.width == 64;
        QVERIFY2(found, r.name);
    }
}

// The register windows are built from the register description: every
// register of it stands in its window at its row with its value, and every
// row of the windows is a register of it.
void tst_ViewWindows::registerWindowsShowTheDescription() {
    // Gives each register word its own value; for example 0x366 * 0x0101 + 0x1234 = 0x37B9A, kept
    // as 0x7B9A, whose low byte shows as 9A.
    for (int a = 0x300; a < 0x368; a += 2) chip_->SetWord(a, uint16_t(a * 0x0101 + 0x1234));
    auto* r16 = Open<PylReg16_ORG>();
    auto* r64 = Open<PylReg64_ORG>();
    QSet<QString> described;
    for (const pyl71regs::Register& reg : pyl71regs::registers) {
        described.insert(QString::fromLatin1(reg.paddedName));
        const uint16_t low = uint16_t(reg.address * 0x0101 + 0x1234);
        const QString hexLow =
            QStringLiteral("%1").arg(low & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        if (reg.width == 16) {
            QCOMPARE(r16->RName.Text(reg.row), QString::fromLatin1(reg.paddedName));
            QCOMPARE(r16->DataHexl.Text(reg.row), hexLow);
        } else {
            QCOMPARE(r64->RName.Text(reg.row), QString::fromLatin1(reg.paddedName));
            QCOMPARE(r64->DataHex.Text(reg.row * 8), hexLow);  // cell 0: the least significant byte
        }
        const auto& table16 = Reg16Table;
        // Each described register must also appear in the table for its width, with the same
        // address, hint page and group.
        const bool in16 = std::any_of(table16.begin(), table16.end(), [&](const Reg16Row& r) {
            return r.address == reg.address && r.hintTab == reg.hintTab && r.group == reg.group;
        });
        const bool in64 = std::any_of(Reg64Table.begin(), Reg64Table.end(), [&](const Reg64Row& r) {
            return r.base == reg.address && r.hintTab == reg.hintTab && r.group == reg.group;
        });
        QVERIFY2(reg.width == 16 ? in16 : in64, reg.name);
    }
    // The two windows together show exactly as many names as the description holds distinct padded
    // names, and each shown name is one of those names.
    QCOMPARE(r16->RName.Count() + r64->RName.Count(), int(described.size()));
    for (int row = 0; row < r16->RName.Count(); ++row)
        QVERIFY2(described.contains(r16->RName.Text(row)), qPrintable(r16->RName.Text(row)));
    for (int row = 0; row < r64->RName.Count(); ++row)
        QVERIFY2(described.contains(r64->RName.Text(row)), qPrintable(r64->RName.Text(row)));
}

// Pictures of each window for a look by eye: PYL71_SCREENSHOT_DIR=<folder>.
// Each picture must show text on its background, the byte mode must show the
// global memory differently from the word mode, a word changed on the chip must
// change the picture on one text row only (its cell, and its ASCII column), and
// the hint window must show its page's picture as it is.
void tst_ViewWindows::screenshots() {
    // The low byte of each word is its own address's low byte XOR 0x40, and the high byte is the
    // next address's low byte XOR 0x40: the word at 0x10 becomes 0x1110 ^ 0x4040 = 0x5150.
    for (int a = 0; a < 512; a += 2)
        chip_->SetWord(a, uint16_t(((a + 1) << 8 | a) & 0xFFFF) ^ 0x4040);
    for (int a = 0x300; a < 0x368; a += 2) chip_->SetWord(a, uint16_t(a * 0x0101 + 0x1234));
    Session().MySA = 3;
    Session().MyOwn = 4;
    const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
    // Saves a picture only when PYL71_SCREENSHOT_DIR is set; the image is returned either way.
    const auto picture = [&dir](QWidget* w, const char* name) {
        const QImage image = w->grab().toImage();
        if (!dir.isEmpty()) image.save(dir + "/" + name + ".png");
        return image;
    };
    // Samples every second pixel in both directions and needs both black and non-black pixels, so
    // an empty or all-black picture fails.
    const auto inked = [](const QImage& image) {
        bool ink = false, paper = false;
        for (int y = 0; y < image.height() && !(ink && paper); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                ink = ink || c == Qt::black;
                paper = paper || c != Qt::black;
            }
        return ink && paper;
    };
    // The pixels that differ between two pictures of one window.
    const auto changed = [](const QImage& a, const QImage& b) {
        QRect box;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
        return box;
    };
    // Changes one chip word and refreshes until the window's picture changes (a
    // read of the earlier revision may miss its window); the change must stay on
    // one text row of 195 twips.
    const auto oneRowChanges = [&](QWidget* frame, int address,
                                   const std::function<void()>& refresh) {
        const QImage before = frame->grab().toImage();
        // XOR with 0x5AA5 changes both bytes of the word, so both of its cells must differ in the
        // picture.
        chip_->SetWord(address, uint16_t(chip_->Word(address) ^ 0x5AA5));
        QRect box;
        // Refreshes and grabs again until some pixel differs, for at most 10 seconds; the box that
        // differs must be no taller than one 195-twip text row in pixels.
        const bool seen = QTest::qWaitFor(
            [&] {
                refresh();
                box = changed(before, frame->grab().toImage());
                return !box.isEmpty();
            },
            10000);
        if (!seen) qWarning("address 0x%03X: the picture did not change", address);
        if (seen && box.height() > Px(0, 195).y())
            qWarning("address 0x%03X: rows %d to %d changed", address, box.top(), box.bottom());
        return seen && box.height() <= Px(0, 195).y();
    };
    auto* gm = Open<PylGmWin_ORG>();
    gm->GmWinReColor();
    // The pointer is placed over a cell so that the pointing lines show values in the saved
    // picture.
    Send(gm, QEvent::MouseMove, Px(90 + 30 + 90 * 12 + 105, 615 + 4 * 195 + 100));
    const QImage word = picture(gm->Frame(), "gm-word");
    QVERIFY(oneRowChanges(gm->Frame(), 0x0042, [gm] { gm->GM_Refresh(); }));
    // The same window is switched to byte mode and refreshed, so the two pictures differ only by
    // the layout.
    gm->ByteSw->click();
    gm->GM_Refresh();
    const QImage byte = picture(gm->Frame(), "gm-byte");
    QVERIFY(inked(word));
    QVERIFY(inked(byte));
    QVERIFY(word != byte);
    QVERIFY(oneRowChanges(gm->Frame(), 0x0106, [gm] { gm->GM_Refresh(); }));
    auto* r16 = Open<PylReg16_ORG>();
    QVERIFY(inked(picture(r16->Frame(), "reg16")));
    // The first row of each register table is the word that gets changed.
    QVERIFY(
        oneRowChanges(r16->Frame(), Reg16Table.front().address, [r16] { r16->Reg16_Refresh(); }));
    auto* r64 = Open<PylReg64_ORG>();
    QVERIFY(inked(picture(r64->Frame(), "reg64")));
    QVERIFY(oneRowChanges(r64->Frame(), Reg64Table.front().base, [r64] { r64->Reg64_Refresh(); }));
    auto* hint = dynamic_cast<PylHint71Window*>(Session().PylHint71());
    QVERIFY(hint);
    hint->SetSelReg71Tab(1);
    hint->show();
    // Both images are converted to RGB32, so that the comparison is not affected by the format
    // each was stored in.
    const QImage shown = hint->Shown().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, views::HintPicture(1).convertToFormat(QImage::Format_RGB32));
    const QImage grabbed = picture(hint, "hint").convertToFormat(QImage::Format_RGB32);
    // The label's contents rectangle is mapped into the hint window's coordinates. The part of it
    // covered by a picture-sized rectangle at its top-left must span more than half the picture in
    // each direction and must match the picture's top-left corner pixel for pixel, so a scaled or
    // shifted picture fails.
    const QRect inside = hint->TMDISP->contentsRect();
    const QRect label(hint->TMDISP->mapTo(hint, inside.topLeft()), inside.size());
    const QRect area = QRect(label.topLeft(), shown.size()) & label;
    QVERIFY(area.width() > shown.width() / 2 && area.height() > shown.height() / 2);
    QCOMPARE(grabbed.copy(area), shown.copy(QRect(QPoint(0, 0), area.size())));
}

// QTEST_MAIN supplies main(), which builds the application object and runs the slots of
// tst_ViewWindows.
QTEST_MAIN(tst_ViewWindows)
#include "tst_ViewWindows.moc"
