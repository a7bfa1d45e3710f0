// The board unplugged while the editor runs: its windows keep polling a dead
// port without crashing or spinning, and once the board is back a new open
// reaches it.
#include <QtTest>

#include <memory>

#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "LateAnswers.h"
#include "PylBase.h"
#include "TestSupport.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"

using EditorTest::Session;

#ifdef PYL71_HAVE_SIM
#include "pyl71sim/SimBoard.h"
#endif

class TestHangUp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);  // the real wrapper in build/bin
    }

    void unplugWhilePollingThenReplug() {
#ifndef PYL71_HAVE_SIM
        QSKIP("built without the simulator");
#else
        pyl71sim::HostedBoard sim;
        pyl71sim::SimBoard& board = sim.board;
        pyl71sim::FakeHost& host = sim.host;
        auto main = std::unique_ptr<PylBase>(EditorTest::NewMainWindow());
        QVERIFY(main->Session().Board().Board_Open());
        main->resize(1400, 900);
        main->show();
        main->BWin_GM_Disp();
        main->BWin_Reg16_Disp();
        main->BWin_Reg64_Disp();
        main->BWin_MailRecv_Disp();
        main->MainSwArea()->setEnabled(true);
        main->Timer1()->start(50);

        board.setWord(0x0356, 0x053E);
        QTRY_COMPARE_WITH_TIMEOUT(Session().MySA, uint8_t(62), 5000);

        board.hangUp();
        host.unplug(0);

        // Every read now fails by time-out; the user-interface thread must keep
        // turning and the process must not burn a core while it does.
        const pyl71test::BusiestThread busiest;
        QElapsedTimer wall;
        wall.start();
        int ticks = 0;
        QMetaObject::Connection counter =
            QObject::connect(main->Timer1(), &QTimer::timeout, [&ticks] { ++ticks; });
        QTest::qWait(2000);
        QObject::disconnect(counter);
        const double share = busiest.Share();
        const double seconds = wall.elapsed() / 1000.0;
        qInfo("after the unplug: %d ticks in %.2f s; busiest thread %s: %.2f", ticks, seconds,
              busiest.Name().c_str(), share);
        QVERIFY2(ticks >= 3, qPrintable(QString("only %1 ticks in %2 s").arg(ticks).arg(seconds)));
        // A spinning thread wants a processor all the time (a share near 1), however
        // loaded the machine; the user-interface thread sleeps between its ticks.
        QVERIFY2(share < 0.7, qPrintable(QString("thread %1 busy %2 of the time")
                                             .arg(QString::fromStdString(busiest.Name()))
                                             .arg(share)));

        main->Timer1()->stop();
        main.reset();  // closes the board with its session

        // The board comes back: a new open reaches it. The wrapper is on the earlier
        // revision, whose open and copy refill may fail only when the board's answer
        // came late for its 20 ms window (proven by the judge, LateAnswers.h).
        board.replug();
        host.plug(0, board);
        BoardModule module;
        const auto noAnswer = [](bool ok) {
            return !ok && USB_HZP71_DLLADD::PylGetLastError() == 6;
        };
        QVERIFY(pyl71test::RepeatWhileLate("Board_Open", [&] { return module.Board_Open(); },
                                           noAnswer, {&board, std::nullopt, {}}));
        board.setWord(0x0020, 0xC0DE);
        QVERIFY(pyl71test::RepeatWhileLate("RefillCopy", [&] { return module.RefillCopy(); },
                                           noAnswer, {&board, std::nullopt, {}}));
        QCOMPARE(module.Read_WordHex(0x0020), QStringLiteral("C0DE"));
        module.Board_Close();
#endif
    }
};

#ifdef PYL71_HAVE_SIM
QTEST_MAIN(TestHangUp)
#else
QTEST_MAIN(TestHangUp)
#endif
#include "tst_HangUp.moc"
