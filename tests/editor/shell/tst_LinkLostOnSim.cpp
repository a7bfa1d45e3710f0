// A simulated board that goes away while the editor runs (hung up, or hung up
// and its port removed as an unplug does): the editor says so once, the bar
// stops showing live values, and a write is refused with the same notice.
#include <QLabel>
#include <QtTest>

#include <memory>

#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"

#ifdef PYL71_HAVE_SIM
#include "pyl71sim/SimBoard.h"
#endif

namespace {
// Counts the showings of the notice with the link-lost text.
class NoticeWatch : public QObject {
public:
    NoticeWatch() { PylJMsg::Get().installEventFilter(this); }
    ~NoticeWatch() override { PylJMsg::Get().removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && PylJMsg::Get().MSG2->text() == LinkLostText()) ++shown;
        return false;
    }
};
}  // namespace

class TestLinkLostOnSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The earlier library reports a dead link only as silence; its length is not
        // what these rows test.
        qputenv("PYL71_TEST_LINK_LOST_SILENCE_MS", "1500");
        EditorTest::Init();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);  // the real wrapper in build/bin
    }
    void cleanup() { EditorTest::CancelModalWaits(); }

    void boardGoesAway_data() {
        QTest::addColumn<bool>("portRemoved");
        QTest::newRow("hung up") << false;
        QTest::newRow("port vanished") << true;
    }
    void boardGoesAway() {
#ifndef PYL71_HAVE_SIM
        QSKIP("built without the simulator");
#else
        QFETCH(bool, portRemoved);
        pyl71sim::HostedBoard sim;
        auto main = std::unique_ptr<PylBase>(EditorTest::NewMainWindow());
        BoardModule& module = main->Session().Board();
        QVERIFY(module.Board_Open());
        main->resize(1400, 900);
        main->show();
        main->BWin_GM_Disp();
        main->BWin_Reg16_Disp();
        main->MainSwArea()->setEnabled(true);
        main->Timer1()->start(50);

        sim.board.setWord(0x0356, 0x053E);  // SA 62, OWN 5
        QTRY_COMPARE_WITH_TIMEOUT(main->SaDisp()->text(), QStringLiteral("MySA.  =3EH(62)"), 10000);
        QVERIFY(!module.LinkLost());
        QVERIFY(main->SaDisp()->isVisible());
        QVERIFY(!main->LinkDisp()->isVisible());

        NoticeWatch notices;
        sim.board.hangUp();
        if (portRemoved) sim.host.unplug(0);

        QTRY_VERIFY_WITH_TIMEOUT(module.LinkLost(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(notices.shown, 1, 10000);
        // The bar: no station values, the link's state instead, no speed, a grey lamp.
        QVERIFY(main->LinkDisp()->isVisible());
        QCOMPARE(main->LinkDisp()->text(), QStringLiteral("ボード応答なし"));
        QVERIFY(!main->SaDisp()->isVisible());
        QVERIFY(!main->OwnDisp()->isVisible());
        QVERIFY(!main->GmmDisp()->isVisible());
        QCOMPARE(main->BpsDisp()->text(), QStringLiteral("  BPS =------"));
        QVERIFY(main->MonLED()->isVisible());
        QCOMPARE(main->MonLED()->palette().color(QPalette::Window), QColor(96, 96, 96));

        // Said once: the poll goes on without a second notice.
        int ticks = 0;
        const QMetaObject::Connection counter =
            QObject::connect(main->Timer1(), &QTimer::timeout, [&ticks] { ++ticks; });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 20000);
        QObject::disconnect(counter);
        QCOMPARE(notices.shown, 1);

        // A write from the write dialog's path is refused with the same notice.
        PylJMsg::Get().Msg_Close();
        bool noticeSeen = false;
        EditorTest::WhenModal<PylJMsg>([&noticeSeen](PylJMsg* notice) {
            noticeSeen = notice->MSG2->text() == LinkLostText();
            notice->Msg_Close();
        });
        QVERIFY(!Notice_WriteWord(main->Session(), 0x0020, QStringLiteral("1234")));
        QVERIFY(noticeSeen);
        QCOMPARE(notices.shown, 2);

        main->Timer1()->stop();
        main.reset();
#endif
    }
};

QTEST_MAIN(TestLinkLostOnSim)
#include "tst_LinkLostOnSim.moc"
