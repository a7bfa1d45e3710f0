// The buffer windows opened by the main window, on the whole board stack: the
// wrapper and the earlier library revision from the program folder, talking to
// a simulated board on a pseudo-terminal.

#include <QMdiSubWindow>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <vector>

#include "ChildWindows.h"
#include "DialogLook.h"
#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylHpbWin.h"
#include "PylMail_ORG.h"
#include "PylWWin.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

using EditorTest::Session;

#ifdef PYL71_HAVE_SIM
#include "pyl71sim/SimBoard.h"
#endif

using buffers::Pane;
using buffers::PylHpbWin;
using buffers::PylMail_ORG;

namespace {

PylMail_ORG* Mail(int slot) { return qobject_cast<PylMail_ORG*>(Session().MailWin[slot].data()); }
PylHpbWin* Hpb() { return qobject_cast<PylHpbWin*>(Session().HpbWin.data()); }

#ifdef PYL71_HAVE_SIM
// Waits until the 50 ms poll has fetched the chip `polls` more times (the board's
// block reads) and each open mail window's 150 ms timer has looked at the fresh
// copy twice: a beep that the status watch owed has come by then. False when that
// does not happen within a generous time.
bool PollsRan(pyl71sim::SimBoard& board, size_t polls) {
    std::vector<std::shared_ptr<int>> ticks;
    std::vector<QMetaObject::Connection> counters;
    const size_t before = board.countRequests(0x21);
    bool fetched = false;
    for (int slot = 0; slot < 3; ++slot) {
        if (!Mail(slot)) continue;
        auto count = std::make_shared<int>(0);
        ticks.push_back(count);
        counters.push_back(QObject::connect(&Mail(slot)->Timer1(), &QTimer::timeout,
                                            [count, &fetched] { *count += fetched ? 1 : 0; }));
    }
    const bool ran = QTest::qWaitFor(
        [&] {
            fetched = board.countRequests(0x21) >= before + polls;
            for (const auto& t : ticks)
                if (*t < 2) return false;
            return fetched;
        },
        20000);
    for (const auto& c : counters) QObject::disconnect(c);
    return ran;
}
#endif

QPoint HexCell(int row, int column) {
    return QPoint(Twips::ToPx(column * 270 + 45), Twips::ToPx(row * 195 + 97));
}

}  // namespace

class TestBuffersOnSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sevenThenOne();
    void receiveWindowsAndButton();
    void statusWatchWithPoll();
    void hpbRefreshedAfterWhcr0Write();
    void inTheFrame();

private:
#ifdef PYL71_HAVE_SIM
    std::unique_ptr<pyl71sim::HostedBoard> hosted_;
    pyl71sim::SimBoard* sim_ = nullptr;
#endif
    // Opened once; handed to each test's main window and taken back after it.
    BoardModule board_;
    std::unique_ptr<PylBase> main_;
};

void TestBuffersOnSim::initTestCase() {
#ifndef PYL71_HAVE_SIM
    QSKIP("built without the simulator");
#else
    EditorTest::Init();
    hosted_ = std::make_unique<pyl71sim::HostedBoard>();
    sim_ = &hosted_->board;
    QVERIFY2(board_.Board_Open(), qPrintable(EditorTest::OkMessages().join('\n')));
#endif
}

void TestBuffersOnSim::init() {
#ifdef PYL71_HAVE_SIM
    sim_->setMemory({});
    main_ = std::unique_ptr<PylBase>(EditorTest::NewMainWindow());
    main_->Session().Board() = std::move(board_);
    main_->resize(1400, 900);
    main_->show();
    QApplication::setActiveWindow(main_.get());
    QVERIFY(QTest::qWaitForWindowActive(main_.get()));
#endif
}

void TestBuffersOnSim::cleanup() {
    if (main_) {
        main_->Timer1()->stop();
        board_ = std::move(main_->Session().Board());
    }
    main_.reset();
    EditorTest::ResetSession();
}

void TestBuffersOnSim::cleanupTestCase() {
#ifdef PYL71_HAVE_SIM
    board_.Board_Close();
    sim_ = nullptr;
    hosted_.reset();
#endif
}

void TestBuffersOnSim::sevenThenOne() {
#ifdef PYL71_HAVE_SIM
    sim_->setByte(0x205, 0x3A);
    main_->BWin_MailSend_Disp();
    PylMail_ORG* w = Mail(0);
    QVERIFY(w);
    auto& e = w->editor()->engine();
    auto* hex = w->editor()->HexWin();
    QTest::mouseClick(hex, Qt::LeftButton, {}, HexCell(0, 5));
    QTRY_VERIFY(e.focused(Pane::Hex));
    QCOMPARE(e.position(), 5);

    QTest::keyClick(hex, Qt::Key_7);
    QCOMPARE(e.cellText(Pane::Hex, 5), U"7A");
    QCOMPARE(e.cellText(Pane::Ascii, 5), U":");
    QCOMPARE(sim_->byte(0x205), uint8_t(0x3A));
    QTest::keyClick(hex, Qt::Key_1);
    QCOMPARE(sim_->byte(0x205), uint8_t(0x71));
    QCOMPARE(sim_->byte(0x204), uint8_t(0x00));  // the other byte of the word is kept
    QCOMPARE(e.cellText(Pane::Hex, 5), U"71");
    QCOMPARE(e.cellText(Pane::Ascii, 5), U"q");
    QCOMPARE(e.position(), 6);
#endif
}

void TestBuffersOnSim::receiveWindowsAndButton() {
#ifdef PYL71_HAVE_SIM
    main_->BWin_MailRecv_Disp();
    QVERIFY(Mail(1) && Mail(2));
    QCOMPARE(Mail(1)->windowTitle(), QString("MRB0 : Mail Receive Buffer-0"));
    QCOMPARE(Mail(2)->windowTitle(), QString("MRB1 : Mail Receive Buffer-1"));
    QVERIFY(Session().MailWin[1] && Session().MailWin[2]);
    QCOMPARE(Session().WinSW_Colour(6), Session().PressedColour(Session().ColRecv));

    QVERIFY(EditorTest::CloseFrame(Mail(1)));
    QVERIFY(!Session().MailWin[1]);
    QCOMPARE(Session().WinSW_Colour(6),
             Session().PressedColour(Session().ColRecv));  // the other receive window is still open
    QVERIFY(EditorTest::CloseFrame(Mail(2)));
    QVERIFY(!Session().MailWin[2]);
    QCOMPARE(Session().WinSW_Colour(6), Session().ColRecv);

    main_->BWin_MailSend_Disp();
    QCOMPARE(Session().WinSW_Colour(5), Session().PressedColour(Session().ColSend));
    QVERIFY(EditorTest::CloseFrame(Mail(0)));
    QCOMPARE(Session().WinSW_Colour(5), Session().ColSend);
    QCOMPARE(Session().WinSW_Colour(6), Session().ColRecv);
#endif
}

void TestBuffersOnSim::statusWatchWithPoll() {
#ifdef PYL71_HAVE_SIM
    sim_->setByte(0x348, 0x80);  // mail already waiting in receive buffer 0
    const int beeps = BeepCount();
    main_->BWin_MailRecv_Disp();
    main_->MainSwArea()->setEnabled(true);  // as at the end of start-up
    main_->Timer1()->start();               // the 50 ms poll keeps the wrapper's copy fresh
    QVERIFY(PollsRan(*sim_, 8));
    QCOMPARE(BeepCount(), beeps);

    // Mail arrives in receive buffer 1: its window shows it and beeps once.
    sim_->setByte(0x500, 'M');
    sim_->setByte(0x34A, 0xC0);
    QTRY_COMPARE_WITH_TIMEOUT(Mail(2)->editor()->engine().shown(Pane::Ascii, 0), uint8_t('M'),
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(BeepCount(), beeps + 1, 5000);
    QVERIFY(PollsRan(*sim_, 8));
    QCOMPARE(BeepCount(), beeps + 1);
    QCOMPARE(Mail(1)->editor()->engine().shown(Pane::Ascii, 0),
             uint8_t(0));  // the other buffer's window stays as it was

    // Bit 7 goes off: shown again without a beep.
    sim_->setByte(0x501, 'N');
    sim_->setByte(0x34A, 0x40);
    QTRY_COMPARE_WITH_TIMEOUT(Mail(2)->editor()->engine().shown(Pane::Hex, 1), uint8_t('N'), 5000);
    QVERIFY(PollsRan(*sim_, 8));
    QCOMPARE(BeepCount(), beeps + 1);
#endif
}

void TestBuffersOnSim::hpbRefreshedAfterWhcr0Write() {
#ifdef PYL71_HAVE_SIM
    main_->BWin_HPB_Disp();
    main_->BWin_Reg16_Disp();
    PylHpbWin* hpb = Hpb();
    QVERIFY(hpb && Session().Reg16Win);
    QCOMPARE(hpb->editor()->engine().shown(Pane::Hex, 21), uint8_t(0));

    sim_->setWord(0x33C, 0x1234);  // WHCR0
    sim_->setByte(0x385, 0xAB);    // and new content the window has not read yet
    sim_->setByte(0x372, 0xCD);
    Session().Reg16Win->Reg16_Refresh();
    QCOMPARE(hpb->editor()->engine().shown(Pane::Hex, 21), uint8_t(0));

    // Double-click the WHCR0 line (line 17) of the 16-bit register window and write.
    QWidget* reg16 = Session().Reg16Win.data();
    const QPoint at(Twips::ToPx(400), Twips::ToPx(17 * 195 + 97));
    EditorTest::WhenModal([](QWidget* dialog) {
        if (auto* w = qobject_cast<PylWWin*>(dialog)) w->WriteButton()->click();
    });
    QTest::mousePress(reg16, Qt::LeftButton, {}, at);
    QTest::mouseRelease(reg16, Qt::LeftButton, {}, at);
    QTest::mouseDClick(reg16, Qt::LeftButton, {}, at);
    QTRY_COMPARE_WITH_TIMEOUT(hpb->editor()->engine().shown(Pane::Hex, 21), uint8_t(0xAB), 5000);
    QCOMPARE(hpb->editor()->engine().shown(Pane::Hex, 2), uint8_t(0xCD));
    QCOMPARE(sim_->word(0x33C), uint16_t(0x1234));
#endif
}

void TestBuffersOnSim::inTheFrame() {
#ifdef PYL71_HAVE_SIM
    for (int i = 0; i < 256; ++i) sim_->setByte(uint16_t(0x200 + i), uint8_t(0x20 + i % 0x60));
    main_->BWin_MailSend_Disp();
    main_->BWin_MailRecv_Disp();
    main_->BWin_HPB_Disp();
    // Each window stands at its start position (top, left in twips) and shows its sixteen or four
    // rows.
    QCOMPARE(Mail(0)->Frame()->pos(), Twips::Point(900, 1800));
    QCOMPARE(Mail(1)->Frame()->pos(), Twips::Point(1800, 3600));
    QCOMPARE(Mail(2)->Frame()->pos(), Twips::Point(2700, 5400));
    QCOMPARE(Hpb()->Frame()->pos(), Twips::Point(7020, 6435));
    QVERIFY(Mail(0)->height() >= Twips::ToPx(390 + 16 * 195));
    QVERIFY(Hpb()->height() >= Twips::ToPx(390 + 4 * 195));
    const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
    if (!dir.isEmpty()) main_->grab().save(dir + "/buffers-frame.png");
#endif
}

#ifdef PYL71_HAVE_SIM
QTEST_MAIN(TestBuffersOnSim)
#else
QTEST_MAIN(TestBuffersOnSim)
#endif
#include "tst_BuffersOnSim.moc"
