// The main window: start-up, opening and focusing the child windows, the button
// colour rule, arrange, reset, version and quit, and the 50 ms tick. The child
// windows here are small recording stand-ins registered by the test. Every test
// gets a fresh main window and board; StartUp() runs the start-up where a test
// needs a running editor.
#include "BarButton.h"
#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QtTest>

#include <memory>

using EditorTest::Session;

using EditorTest::FakeBoard;
using Call = FakeBoard::Call;

namespace {
// Shared record of hook and refresh calls, in call order; tests compare whole slices of it. So
// init() and several tests clear it before the step they check.
QStringList g_log;  // "GM_Refresh", "Form_Setup Mail 1", ...

// Wraps a child window base so that setup and unload are logged and can run an optional hook
// afterwards. The log entry is always written before the hook runs.
template <class Base>
class Recorder : public Base {
public:
    Recorder(EditorSession& session, QString kind) : Base(session), m_kind(std::move(kind)) {}
    // The entry is "Form_Setup <kind> <Tag>". With an empty Tag it ends in a space, e.g.
    // "Form_Setup Hint ", which is what the start-up test expects.
    void Form_Setup() override {
        g_log << QStringLiteral("Form_Setup %1 %2").arg(m_kind, this->Tag);
        // Every recorded window gets the same 1500 x 1200 twip client area, so frame positions
        // depend only on where the main window places them.
        this->SetClientSizeTw(1500, 1200);
        this->setWindowTitle(m_kind);
        if (m_setup) m_setup(this);
    }
    void Form_Unload() override {
        g_log << QStringLiteral("Form_Unload %1 %2").arg(m_kind, this->Tag);
        if (m_unload) m_unload(this);
    }
    QString m_kind;
    // Either hook may be left empty; both call sites check before calling.
    std::function<void(Recorder*)> m_setup, m_unload;
};

// The stand-ins report opening and closing as the editor's windows do.
struct TestGm : Recorder<GmWindow> {
    explicit TestGm(EditorSession& s) : Recorder(s, QStringLiteral("GM")) {
        m_unload = [](auto* w) { w->Session().Closed(w); };
    }
    // Both overrides only log their name, so the tick test can check how many recolours and
    // refreshes happen, and in what order.
    void GM_Refresh() override { g_log << QStringLiteral("GM_Refresh"); }
    void GmWinReColor() override { g_log << QStringLiteral("GmWinReColor"); }
};
struct TestReg16 : Recorder<Reg16Window> {
    explicit TestReg16(EditorSession& s) : Recorder(s, QStringLiteral("Reg16")) {
        m_unload = [](auto* w) { w->Session().Closed(w); };
    }
    void Reg16_Refresh() override { g_log << QStringLiteral("Reg16_Refresh"); }
};
struct TestReg64 : Recorder<Reg64Window> {
    explicit TestReg64(EditorSession& s) : Recorder(s, QStringLiteral("Reg64")) {
        m_unload = [](auto* w) { w->Session().Closed(w); };
    }
    void Reg64_Refresh() override { g_log << QStringLiteral("Reg64_Refresh"); }
};
// The only single-instance window here that reports both opening and closing to the session.
struct TestHpb : Recorder<HpbWindow> {
    explicit TestHpb(EditorSession& s) : Recorder(s, QStringLiteral("HPB")) {
        m_setup = [](auto* w) { w->Session().Opened(w); };
        m_unload = [](auto* w) { w->Session().Closed(w); };
    }
    void HPB_Refresh() override {}
};
// The slot number comes from Tag through QString::toInt: Tag "2" reports slot 2. A Tag that is not
// a number yields 0.
struct TestMail : Recorder<MailWindow> {
    explicit TestMail(EditorSession& s) : Recorder(s, QStringLiteral("Mail")) {
        m_setup = [](auto* w) { w->Session().Opened(w, w->Tag.toInt()); };
        m_unload = [](auto* w) { w->Session().Closed(w, w->Tag.toInt()); };
    }
    void Mail_Refresh() override {}
};
// On unload it repaints the hint button with ColHint instead of reporting a close. The selected
// tab lives in m_tab, which stays -1 until the window sets it.
struct TestHint : Recorder<HintWindow> {
    explicit TestHint(EditorSession& s) : Recorder(s, QStringLiteral("Hint")) {
        m_unload = [](auto* w) { w->Session().RegHintSW_Paint(w->Session().ColHint); };
    }
    void SetSelReg71Tab(int tab) override { m_tab = tab; }
    int SelReg71Tab() const override { return m_tab; }
    int m_tab = -1;
};

// Builds a factory that allocates a W and hands it back as its base Kind. The raw pointer goes to
// whoever calls the factory.
template <class W, class Kind>
std::function<Kind*(EditorSession&)> Make() {
    return [](EditorSession& s) { return static_cast<Kind*>(new W(s)); };
}

// Takes top first and then left, like the placement lists, but Twips::Point wants left then top.
// For example, StartOf(0, 7020) is x = 7020 twips, y = 0.
QPoint StartOf(double top, double left) { return Twips::Point(left, top); }

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeBoard> m_board;
    // Created in init() and deleted in cleanup(), so every test starts with a fresh main window.
    PylBase* m_base = nullptr;

    // answer is the reply given to the start-up question. true means Yes, which clears the chip
    // memory.
    bool StartUp(bool answer) { return EditorTest::StartUp(m_base, answer); }

private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }
    // The board is installed before the main window is built, so everything the window does
    // reaches this test's board. Logs and records are emptied so that counts start at zero.
    void init() {
        m_board = std::make_unique<FakeBoard>();
        m_board->Install();
        g_log.clear();
        EditorTest::ClearRecords();
        m_base = EditorTest::NewMainWindow({.gm = Make<TestGm, GmWindow>(),
                                            .hpb = Make<TestHpb, HpbWindow>(),
                                            .reg16 = Make<TestReg16, Reg16Window>(),
                                            .reg64 = Make<TestReg64, Reg64Window>(),
                                            .mail = Make<TestMail, MailWindow>(),
                                            .hint = Make<TestHint, HintWindow>()});
        // 19300 x 12000 twips is the frame size FramePlaceFor gives on a large screen (first
        // framePlace row).
        m_base->resize(Twips::Size(19300, 12000));
    }
    // The timer is stopped before the delete, so no 50 ms tick fires while the window and its
    // children are being torn down. The board is released only after the window is gone.
    void cleanup() {
        m_base->Timer1()->stop();
        delete m_base;  // and with it every child window
        m_base = nullptr;
        m_board.reset();
    }

    // Worked rows. For 16200 x 28800, the frame keeps 19300 x 12000 and is centred: top
    // (16200-12000)/2 = 2100, left (28800-19300)/2 = 4750. Exactly 12500 high, exactly 19500 wide,
    // or smaller gives top 0, left 0, the full screen width, and a height 500 below the screen
    // height (12500 → 12000, 16200 → 15700, 9000 → 8500).
    void framePlace_data() {
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("w");
        QTest::addColumn<QList<double>>("place");  // top, left, width, height
        QTest::newRow("larger than both")
            << 16200.0 << 28800.0 << QList<double>{2100, 4750, 19300, 12000};
        QTest::newRow("exactly 12500 high")
            << 12500.0 << 28800.0 << QList<double>{0, 0, 28800, 12000};
        QTest::newRow("exactly 19500 wide")
            << 16200.0 << 19500.0 << QList<double>{0, 0, 19500, 15700};
        QTest::newRow("small screen") << 9000.0 << 12000.0 << QList<double>{0, 0, 12000, 8500};
    }
    void framePlace() {
        QFETCH(double, h);
        QFETCH(double, w);
        QFETCH(QList<double>, place);
        // Height is passed first, then width, matching the column order.
        const PylBase::FramePlace p = PylBase::FramePlaceFor(h, w);
        QCOMPARE((QList<double>{p.top, p.left, p.width, p.height}), place);
    }

    // A version word the start-up refuses must end the program once. It must show the board-open
    // text and open no windows. It must not start the poll and must write nothing to the chip.
    void refusedBoardEndsTheStartUp() {
        m_board->version = 0x0300;
        // Records are cleared again right before the start-up, so SysEndCount and OkMessages
        // reflect only this start-up.
        EditorTest::ClearRecords();
        QVERIFY(!StartUp(true));
        QCOMPARE(EditorTest::SysEndCount(), 1);
        QVERIFY(EditorTest::OkMessages().value(0).endsWith(BoardOpenText(0)));
        QVERIFY(!Session().GmWin && !Session().Reg16Win && !Session().Reg64Win);
        QVERIFY(!m_base->Timer1()->isActive());
        QCOMPARE(m_board->CountCalls(Call::WriteWord), size_t(0));
    }

    // With every byte set to 0xAB, any write would change the chip. Counting zero word and byte
    // writes proves that No leaves it as it was.
    void startUpAnsweredNoLeavesTheChip() {
        m_board->chip.fill(0xAB);
        QVERIFY(StartUp(false));
        QCOMPARE(m_board->CountCalls(Call::WriteWord), size_t(0));
        QCOMPARE(m_board->CountCalls(Call::WriteByte), size_t(0));
        QCOMPARE(EditorTest::SysEndCount(), 0);
    }

    // Yes on a usable board clears the memory, and only that: the registers
    // are not reset (that is the Initialize button's double click).
    void startUpAnsweredYesClearsTheMemoryOnly() {
        // Filling with 0xAB makes untouched words read 0xABAB, so the checks below can tell
        // cleared words from kept ones.
        m_board->chip.fill(0xAB);
        QVERIFY(StartUp(true));
        QCOMPARE(EditorTest::SysEndCount(), 0);
        QVERIFY(EditorTest::OkMessages().isEmpty());
        const auto writes = m_board->CallsOf(Call::WriteWord);
        // The clear is 642 word writes. It starts at 0x0366 with 0 and ends at 0x0340 with 0x1FFF.
        QCOMPARE(writes.size(), size_t(642));
        QCOMPARE(writes.front().address, 0x0366u);
        QCOMPARE(writes.front().value, 0u);
        QCOMPARE(writes.back().address, 0x0340u);
        QCOMPARE(writes.back().value, 0x1FFFu);
        // None of the writes may carry 0x8000, the value the register initialisation writes second
        // (see resetNeedsADoubleClick). None may touch 0x034C or 0x0356.
        for (const Call& c : writes)
            QVERIFY2(
                c.value != 0x8000u && c.address != 0x034Cu && c.address != 0x0356u,
                qPrintable(
                    QString("register write %1 <- %2").arg(c.address, 0, 16).arg(c.value, 0, 16)));
        QCOMPARE(m_board->Word(0x0000), uint16_t(0));
        QCOMPARE(m_board->Word(0x05FE), uint16_t(0));
        QCOMPARE(m_board->Word(0x0356), uint16_t(0xABAB));  // the station's own settings stay
        QCOMPARE(m_board->Word(0x034C), uint16_t(0xABAB));
        // The editor runs on as after No.
        QVERIFY(Session().GmWin && Session().Reg16Win && Session().Reg64Win);
        QVERIFY(m_base->Timer1()->isActive());
        QCOMPARE(m_board->CountCalls(Call::Close), size_t(0));
    }

    void startUpOpensTheDefaultWindows() {
        QVERIFY(StartUp(false));
        // The hint window is set up first and the global memory window last, with Tag "0"; the
        // other three have an empty Tag.
        QCOMPARE(g_log.mid(0, 4), (QStringList{"Form_Setup Hint ", "Form_Setup Reg16 ",
                                               "Form_Setup Reg64 ", "Form_Setup GM 0"}));
        QVERIFY(Session().GmWin && Session().Reg16Win && Session().Reg64Win);
        QVERIFY(!Session().HpbWin && !Session().MailWin[0] && !Session().MailWin[1] &&
                !Session().MailWin[2]);
        // The hint window starts visible on tab 0, and the bar is enabled so the tick's status
        // part runs.
        QVERIFY(Session().PylHint71Visible());
        QVERIFY(Session().GmWordMode);
        QCOMPARE(Session().HintTab, int16_t(0));
        QCOMPARE(Session().PylHint71()->SelReg71Tab(), 0);
        QVERIFY(m_base->MainSwArea()->isEnabled());
        QVERIFY(m_base->Timer1()->isActive());
        QCOMPARE(m_base->Timer1()->interval(), 50);
        // The global memory window ends in front.
        QCOMPARE(m_base->MdiArea()->activeSubWindow(), Session().GmWin->Frame());
        QCOMPARE(Session().GmWin->Frame()->pos(), StartOf(0, 0));
        QCOMPARE(Session().Reg16Win->Frame()->pos(), StartOf(0, 7020));
        QCOMPARE(Session().Reg64Win->Frame()->pos(), StartOf(8190, 0));
        QCOMPARE(Session().PylHint71()->Frame()->pos(), StartOf(0, 10305));
        // Button colours: pressed for the open windows.
        QCOMPARE(Session().WinSW_Colour(0), 0xFFFFFFu);
        QCOMPARE(Session().WinSW_Colour(1), 0xCFCFCFu);
        QCOMPARE(Session().WinSW_Colour(2), 0xFFFFFFu);
        QCOMPARE(Session().WinSW_Colour(3), 0xCFCFCFu);
        QCOMPARE(Session().WinSW_Colour(4), 0xCFCFCFu);
        QCOMPARE(Session().WinSW_Colour(5), 0xFFFFE0u);
        QCOMPARE(Session().WinSW_Colour(6), 0xC0FFC0u);
        QCOMPARE(Session().RegHintSW_Colour(), 0x90CFCFu);
    }

    void tickPollsThenRefreshesTheOpenWindows() {
        QVERIFY(StartUp(false));
        // The timer is stopped so that only the manual Timer1_Timer calls below run, keeping log
        // and read counts exact.
        m_base->Timer1()->stop();
        // The first tick after start-up paints the whole panel and recolours the
        // global memory window (station, width and GMM all "changed").
        m_base->ResetRemembered();
        g_log.clear();
        m_base->Timer1_Timer();
        QCOMPARE(g_log, (QStringList{"GmWinReColor", "GmWinReColor", "GM_Refresh", "Reg16_Refresh",
                                     "Reg64_Refresh"}));
        g_log.clear();
        m_board->calls.clear();
        m_base->Timer1_Timer();
        QCOMPARE(g_log, (QStringList{"GM_Refresh", "Reg16_Refresh", "Reg64_Refresh"}));
        // A steady tick reads seven words, starting at address 0.
        QCOMPARE(m_board->CountCalls(Call::ReadWord), size_t(7));
        QCOMPARE(m_board->calls.front().address, 0u);
        // A change of the station address recolours the global memory window.
        g_log.clear();
        // Only the station word changes, so exactly one GmWinReColor precedes the refreshes.
        m_board->SetWord(0x356, 0x0003);
        m_base->Timer1_Timer();
        QCOMPARE(g_log,
                 (QStringList{"GmWinReColor", "GM_Refresh", "Reg16_Refresh", "Reg64_Refresh"}));
        // With the bar disabled the status part is skipped.
        m_base->MainSwArea()->setEnabled(false);
        m_board->calls.clear();
        g_log.clear();
        m_base->Timer1_Timer();
        // With the bar disabled the tick touches the board not at all. Only the three window
        // refreshes remain in the log.
        QCOMPARE(m_board->calls.size(), size_t(0));
        QCOMPARE(g_log.size(), 3);
        m_base->MainSwArea()->setEnabled(true);
        // The bar and timer are restored so cleanup finds the state start-up left.
        m_base->Timer1()->start();
    }

    // A second press on an open window's button must not build a new instance or run Form_Setup.
    // It only brings the existing frame back in front; the focus was first moved to Reg16 so the
    // change is visible.
    void secondPressOnlyFocuses() {
        QVERIFY(StartUp(false));
        QPointer<GmWindow> first = Session().GmWin;
        Session().Reg16Win->FocusWindow();
        g_log.clear();
        Q_EMIT m_base->WinSW(1)->clicked();
        QCOMPARE(Session().GmWin, first);
        QVERIFY(g_log.isEmpty());
        QCOMPARE(m_base->MdiArea()->activeSubWindow(), Session().GmWin->Frame());
        QCOMPARE(Session().WinSW_Colour(1), 0xCFCFCFu);
    }

    void clickOnALabelActsAsTheButton() {
        QVERIFY(StartUp(false));
        QVERIFY(!Session().HpbWin);
        // A click on one of the button's labels must open HPB, the same as a click on the button.
        QLabel* label = m_base->WinSW(2)->Labels().first();
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(Session().HpbWin);
        QCOMPARE(Session().WinSW_Colour(2), 0xCFCFCFu);
        // HPB's start place is top 6435, left 7020.
        QCOMPARE(Session().HpbWin->Frame()->pos(), StartOf(6435, 7020));
        QVERIFY(EditorTest::CloseFrame(Session().HpbWin));
        QVERIFY(!Session().HpbWin);
        QVERIFY(!Session().HpbWin);
        QCOMPARE(Session().WinSW_Colour(2), 0xFFFFFFu);
    }

    // Closing destroys the instance: the QPointer to it goes null. Pressing the button afterwards
    // builds a new one and the pressed colour returns.
    void closingAndReopeningMakesANewInstance() {
        QVERIFY(StartUp(false));
        QPointer<GmWindow> first = Session().GmWin;
        QVERIFY(EditorTest::CloseFrame(Session().GmWin));
        QVERIFY(!Session().GmWin);
        QVERIFY(!first);
        QCOMPARE(Session().WinSW_Colour(1), 0xFFFFFFu);
        m_base->BWin_GM_Disp();
        QVERIFY(Session().GmWin);
        QCOMPARE(Session().WinSW_Colour(1), 0xCFCFCFu);
    }

    void receiveButtonHandlesBothSlots() {
        QVERIFY(StartUp(false));
        g_log.clear();
        m_base->BWin_MailRecv_Disp();
        // One press opens both receive slots, 1 then 2, each at its own start place.
        QCOMPARE(g_log, (QStringList{"Form_Setup Mail 1", "Form_Setup Mail 2"}));
        QCOMPARE(Session().MailWin[1]->Frame()->pos(), StartOf(3600, 1800));
        QCOMPARE(Session().MailWin[2]->Frame()->pos(), StartOf(5400, 2700));
        // The receive button stays in its pressed colour while at least one of slots 1 and 2 is
        // open. It returns to its own colour only after both close.
        QCOMPARE(Session().WinSW_Colour(6), 0x90CF90u);
        // Slot 2 closed, slot 1 open: slot 1 is focused, slot 2 created again.
        QVERIFY(EditorTest::CloseFrame(Session().MailWin[2]));
        QCOMPARE(Session().WinSW_Colour(6), 0x90CF90u);  // slot 1 still open
        QPointer<MailWindow> slot1 = Session().MailWin[1];
        g_log.clear();
        // With slot 1 still open and slot 2 closed, the press builds only slot 2 and keeps the
        // same slot 1 instance.
        m_base->BWin_MailRecv_Disp();
        QCOMPARE(g_log, QStringList{"Form_Setup Mail 2"});
        QCOMPARE(Session().MailWin[1], slot1);
        QVERIFY(EditorTest::CloseFrame(Session().MailWin[1]));
        QCOMPARE(Session().WinSW_Colour(6), 0x90CF90u);
        QVERIFY(EditorTest::CloseFrame(Session().MailWin[2]));
        QCOMPARE(Session().WinSW_Colour(6), 0xC0FFC0u);
    }

    // The send button uses slot 0 (Tag "0"). Its pressed colour lasts until that window closes.
    void sendButton() {
        QVERIFY(StartUp(false));
        m_base->BWin_MailSend_Disp();
        QVERIFY(Session().MailWin[0]);
        QCOMPARE(Session().MailWin[0]->Tag, QStringLiteral("0"));
        QCOMPARE(Session().MailWin[0]->Frame()->pos(), StartOf(1800, 900));
        QCOMPARE(Session().WinSW_Colour(5), 0xCFCFB0u);
        QVERIFY(EditorTest::CloseFrame(Session().MailWin[0]));
        QCOMPARE(Session().WinSW_Colour(5), 0xFFFFE0u);
    }

    void arrangeMovesBackInItsOrder() {
        QVERIFY(StartUp(false));
        m_base->BWin_MailSend_Disp();
        // All frames are moved to the same arbitrary spot first, so each expected position proves
        // that arrange placed that window.
        for (ChildWindow* w : std::initializer_list<ChildWindow*>{
                 Session().GmWin, Session().Reg16Win, Session().Reg64Win, Session().MailWin[0],
                 Session().PylHint71()})
            w->Frame()->move(33, 44);
        m_base->BWin_Arrange();
        QCOMPARE(Session().GmWin->Frame()->pos(), StartOf(0, 0));
        QCOMPARE(Session().Reg16Win->Frame()->pos(), StartOf(0, 7020));
        QCOMPARE(Session().Reg64Win->Frame()->pos(), StartOf(8190, 0));
        QCOMPARE(Session().MailWin[0]->Frame()->pos(), StartOf(1800, 900));
        QCOMPARE(Session().PylHint71()->Frame()->pos(), StartOf(0, 10305));
        // The global memory window is placed last, so it ends active.
        QCOMPARE(m_base->MdiArea()->activeSubWindow(),
                 Session().GmWin->Frame());  // the last one placed
        QVERIFY(EditorTest::CloseFrame(Session().MailWin[0]));
    }

    // Arrange with every data window closed and the hint hidden must neither move nor show the
    // hint window, and must open no data windows.
    void arrangeWithNothingOpenChangesNothing() {
        QVERIFY(StartUp(false));
        const QList<QMdiSubWindow*> before = m_base->MdiArea()->subWindowList();
        for (ChildWindow* w : std::initializer_list<ChildWindow*>{
                 Session().GmWin, Session().Reg16Win, Session().Reg64Win})
            QVERIFY(EditorTest::CloseFrame(w));
        Session().PylHint71()->Frame()->close();
        QVERIFY(!Session().PylHint71Visible());
        const QPoint hintAt = Session().PylHint71()->Frame()->pos();
        m_base->BWin_Arrange();
        QCOMPARE(Session().PylHint71()->Frame()->pos(), hintAt);
        QVERIFY(!Session().PylHint71Visible());
        QVERIFY(!Session().GmWin && !Session().Reg16Win && !Session().Reg64Win);
        Q_UNUSED(before);
    }

    void hintWindowKeepsItsTab() {
        QVERIFY(StartUp(false));
        // Closed: the button has its normal colour, the window is only hidden.
        Session().PylHint71()->Frame()->close();
        QVERIFY(!Session().PylHint71Visible());
        QCOMPARE(Session().RegHintSW_Colour(), 0xC0FFFFu);
        QPointer<HintWindow> hint = Session().PylHint71();
        Session().HintTab = 9;
        m_base->RegHintSW_Click();
        QVERIFY(Session().PylHint71Visible());
        QCOMPARE(Session().PylHint71(), hint.data());
        QCOMPARE(hint->SelReg71Tab(), 9);
        QCOMPARE(Session().RegHintSW_Colour(), 0x90CFCFu);
        QCOMPARE(hint->Frame()->pos(), StartOf(0, 10305));
        // Pressed again while visible: only focus, the tab is not reapplied.
        hint->SetSelReg71Tab(3);
        hint->Frame()->move(10, 10);
        m_base->RegHintSW_Click();
        QCOMPARE(hint->SelReg71Tab(), 3);
        QCOMPARE(hint->Frame()->pos(), QPoint(10, 10));
        // HintTab is set back to 0 so the default tab holds for later tests.
        Session().HintTab = 0;
    }

    void resetNeedsADoubleClick() {
        QVERIFY(StartUp(false));
        m_board->calls.clear();
        // Single clicks on the button and on its label must not ask or write. Events are processed
        // so that any queued handler would already have run.
        QTest::mouseClick(m_base->ResetSW(), Qt::LeftButton);
        QTest::mouseClick(m_base->ResetSW()->Labels().first(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Single clicks write nothing (the 50 ms poll may read meanwhile).
        QCOMPARE(m_board->CountCalls(Call::WriteWord), size_t(0));
        QString title1;
        // The answer is queued before the double click, because the question is modal and blocks
        // until answered.
        EditorTest::WhenModal([&](QWidget* w) {
            auto* box = static_cast<PylMsgBox*>(w);
            title1 = box->Title1->text();
            QTest::mouseClick(box->Yes, Qt::LeftButton);
        });
        QTest::mouseDClick(m_base->ResetSW()->Labels().first(), Qt::LeftButton);
        QCOMPARE(title1,
                 QStringLiteral(
                     "ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。　　"));
        const auto writes = m_board->CallsOf(Call::WriteWord);
        // Yes writes 32 register words and then the same 642-word memory clear as the start-up.
        // The 33rd write (index 32) is the clear's first address, 0x366.
        QCOMPARE(writes.size(), size_t(32 + 642));
        QCOMPARE(writes[1].value, 0x8000u);    // register initialisation first
        QCOMPARE(writes[32].address, 0x366u);  // then the memory clear
        QCOMPARE(writes.back().address, 0x340u);
        // No: nothing is written.
        m_board->calls.clear();
        EditorTest::WhenModal(
            [](QWidget* w) { QTest::mouseClick(static_cast<PylMsgBox*>(w)->No, Qt::LeftButton); });
        // Emitting doubleClicked directly goes through the same question. With No, nothing is
        // written.
        Q_EMIT m_base->ResetSW()->doubleClicked();
        QCOMPARE(m_board->CountCalls(Call::WriteWord), size_t(0));
    }

    void pollRunsOnWhileAQuestionIsOpen() {
        QVERIFY(StartUp(false));
        QVERIFY(m_base->Timer1()->isActive());
        size_t readsWhileOpen = 0;
        // The poll must keep running while the modal question waits. The handler waits until seven
        // reads are seen (up to 10 s), records the count, and only then answers No. The qWaitFor
        // result is ignored; the assertion below checks the count.
        EditorTest::WhenModal([&](QWidget* w) {
            m_board->calls.clear();
            // Seven polls' reads while the question waits (a generous time-out).
            (void)QTest::qWaitFor([&] { return m_board->CountCalls(Call::ReadWord) >= 7; }, 10000);
            readsWhileOpen = m_board->CountCalls(Call::ReadWord);
            QTest::mouseClick(static_cast<PylMsgBox*>(w)->No, Qt::LeftButton);
        });
        Q_EMIT m_base->ResetSW()->doubleClicked();
        QVERIFY2(readsWhileOpen >= 7, qPrintable(QString::number(readsWhileOpen)));
    }

    void barTextsAndTips_data() {
        // Indexes 0-6 map to WinSW, 7 to the hint button, 8 to reset and 9 to version, as chosen
        // in barTextsAndTips.
        QTest::addColumn<int>("button");  // 0-6 WinSW, 7 hint, 8 reset, 9 version
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("tip");
        QTest::newRow("WinSW(0)") << 0 << QStringList{"Global Memory / Register"}
                                  << " 各メモリ表示ウインドを初期位置へ移動";
        QTest::newRow("WinSW(1)") << 1 << QStringList{"GM"} << " ＧＭの表示とエディト";
        QTest::newRow("WinSW(2)") << 2 << QStringList{"HPB"}
                                  << " ハザード・プロテクション・バッファの表示とエディト";
        QTest::newRow("WinSW(3)") << 3 << QStringList{"Reg.16"}
                                  << " １６ビット・レジスタの表示と制御";
        QTest::newRow("WinSW(4)") << 4 << QStringList{"Reg.64"}
                                  << " ６４ビット・レジスタの表示と制御";
        QTest::newRow("WinSW(5)") << 5 << QStringList{"Mail", "Send"}
                                  << " メール送信バッファの表示とエディト";
        QTest::newRow("WinSW(6)") << 6 << QStringList{"Mail", "Receive"}
                                  << " メール受信バッファの表示とエディト";
        QTest::newRow("RegHintSW")
            << 7 << QStringList{"Register", "Hint"} << " レジスタ内部定義を参照できます ";
        QTest::newRow("ResetSW") << 8 << QStringList{"Initialize"}
                                 << " ＨＺＰ７１を ハードウエア・リセット ";
        QTest::newRow("VersionSW") << 9 << QStringList{"Version"} << " バージョン表示";
    }
    void barTextsAndTips() {
        QFETCH(int, button);
        QFETCH(QStringList, labels);
        QFETCH(QString, tip);
        BarButton* b = button <= 6   ? m_base->WinSW(button)
                       : button == 7 ? m_base->RegHintSW()
                       : button == 8 ? m_base->ResetSW()
                                     : m_base->VersionSW();
        QStringList texts;
        // Each label carries the same tooltip as its button, so hovering a label shows the
        // button's tip.
        for (QLabel* l : b->Labels()) {
            texts << l->text();
            QCOMPARE(l->toolTip(), tip);
        }
        QCOMPARE(texts, labels);
        QCOMPARE(b->toolTip(), tip);
        QCOMPARE(m_base->windowTitle(), QStringLiteral("PYLeditor71J for PYL-71USB-QRS"));
        QCOMPARE(m_base->MonLEDs()->toolTip(), QStringLiteral(" HZP71 MON LED のシミュレーション"));
    }

    void versionShowsTheOpeningWindowForFiveSeconds() {
        QVERIFY(StartUp(false));
        int interval = 0;
        bool active = false;
        // While the opening window is modal, its timer must run with 5000 ms. A click at (3, 3)
        // dismisses it early.
        EditorTest::WhenModal([&](QWidget* w) {
            interval = PylOpning::Get().Timer1->interval();
            active = PylOpning::Get().Timer1->isActive();
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));
        });
        QTest::mouseClick(m_base->VersionSW(), Qt::LeftButton);
        QCOMPARE(interval, 5000);
        QVERIFY(active);
        // After the early dismissal, the window is hidden and its interval is still 5000.
        QVERIFY(!PylOpning::Get().isVisible());
        QCOMPARE(PylOpning::Get().Timer1->interval(), 5000);
    }

    void quitAnsweredNoRunsOn() {
        QVERIFY(StartUp(false));
        m_board->calls.clear();
        EditorTest::ClearRecords();
        QString title1, title2, caption;
        EditorTest::WhenModal([&](QWidget* w) {
            auto* box = static_cast<PylMsgBox*>(w);
            caption = box->windowTitle();
            title1 = box->Title1->text();
            title2 = box->Title2->text();
            QTest::mouseClick(box->No, Qt::LeftButton);
        });
        // A close event the user answers No to is ignored. The poll keeps running, the board stays
        // open and the program does not end.
        QCloseEvent no;
        QCoreApplication::sendEvent(m_base, &no);
        QVERIFY(!no.isAccepted());
        QCOMPARE(caption, QStringLiteral(" PYLeditor71  "));
        QCOMPARE(title1,
                 QStringLiteral(" ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?"));
        QVERIFY(title2.isEmpty());
        QVERIFY(m_base->Timer1()->isActive());
        QCOMPARE(m_board->CountCalls(Call::Close), size_t(0));
        QCOMPARE(EditorTest::SysEndCount(), 0);
    }

    void quitAnsweredYesEnds() {
        QVERIFY(StartUp(false));
        EditorTest::WhenModal(
            [](QWidget* w) { QTest::mouseClick(static_cast<PylMsgBox*>(w)->Yes, Qt::LeftButton); });
        // Yes stops the poll, closes the board once with the handle the open call returned, and
        // ends the program once.
        QCloseEvent yes;
        QCoreApplication::sendEvent(m_base, &yes);
        QVERIFY(!m_base->Timer1()->isActive());
        QCOMPARE(m_board->CountCalls(Call::Close), size_t(1));
        QCOMPARE(m_board->CallsOf(Call::Close).front().address,
                 static_cast<uint32_t>(m_board->openResult));
        QCOMPARE(EditorTest::SysEndCount(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
