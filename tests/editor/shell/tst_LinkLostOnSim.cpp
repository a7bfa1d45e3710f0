// A simulated board that goes away while the editor runs (silent, hung up, its
// port removed as an unplug does, or behind a network port whose server closes
// or resets the connection): the editor says so once, naming how when the
// library tells it, the bar keeps saying what was lost and since when instead of
// live values, and a write is refused with the same notice.
#include <QDir>
#include <QLabel>
#include <QtTest>

#include <memory>
#include <optional>

#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"

#ifdef PYL71_HAVE_SIM
#include "FaultRelay.h"
#include "Ser2net.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"
#endif

namespace {
// Counts the showings of the notice with the link-lost text.
class NoticeWatch : public QObject {
public:
    explicit NoticeWatch(QString text) : text_(std::move(text)) {
        PylJMsg::Get().installEventFilter(this);
    }
    ~NoticeWatch() override { PylJMsg::Get().removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && PylJMsg::Get().MSG2->text() == text_) ++shown;
        return false;
    }

private:
    QString text_;
};

// How the board goes away.
enum class Away { silent, hangUp, unplug, serverCloses, serverResets };
}  // namespace

class TestLinkLostOnSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The earlier library reports a board that stops answering only as silence;
        // its length is not what these rows test.
        qputenv("PYL71_TEST_LINK_LOST_SILENCE_MS", "1500");
        EditorTest::Init();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);  // the real wrapper in build/bin
    }
    void boardGoesAway_data() {
        QTest::addColumn<int>("away");
        QTest::addColumn<int>("kind");
        QTest::newRow("silent") << int(Away::silent) << int(LinkLossKind::silence);
        QTest::newRow("hung up") << int(Away::hangUp) << int(LinkLossKind::unplugged);
        QTest::newRow("port vanished") << int(Away::unplug) << int(LinkLossKind::unplugged);
        QTest::newRow("server closes") << int(Away::serverCloses) << int(LinkLossKind::closed);
        QTest::newRow("server resets") << int(Away::serverResets) << int(LinkLossKind::reset);
    }
    void boardGoesAway() {
#ifndef PYL71_HAVE_SIM
        QSKIP("built without the simulator");
#else
        QFETCH(int, away);
        QFETCH(int, kind);
        const Away how = static_cast<Away>(away);
        const bool network = how == Away::serverCloses || how == Away::serverResets;
        if (network && !pyl71test::Ser2net::Installed()) {
            if (pyl71test::ToolsRequired()) QFAIL("ser2net is not installed");
            QSKIP("ser2net is not installed");
        }
        // A USB board, or (network rows) a board behind ser2net and a relay that
        // can drop the connection, as the only board.
        pyl71sim::SimBoard& board = network ? netBoard_.emplace() : hosted_.emplace().board;
        std::optional<pyl71sim::FakeHost> noUsb;
        std::optional<pyl71test::Ser2net> server;
        std::optional<pyl71test::FaultRelay> relay;
        if (network) {
            noUsb.emplace().setEnvironment();
            server.emplace(board.path());
            QVERIFY(server->ready());
            relay.emplace(server->rawPort());
            qputenv("PYL71_PORTS", QByteArray::fromStdString(relay->Url("socket")));
        }
        auto main = std::unique_ptr<PylBase>(EditorTest::NewMainWindow());
        BoardModule& module = main->Session().Board();
        QVERIFY(module.Board_Open());
        main->resize(1400, 900);
        main->show();
        main->BWin_GM_Disp();
        main->BWin_Reg16_Disp();
        main->MainSwArea()->setEnabled(true);
        main->Timer1()->start(50);

        board.setWord(0x0356, 0x053E);  // SA 62, OWN 5
        QTRY_COMPARE_WITH_TIMEOUT(main->SaDisp()->text(), QStringLiteral("MySA.  =3EH(62)"), 10000);
        QVERIFY(!module.LinkLost());
        QVERIFY(main->SaDisp()->isVisible());
        QVERIFY(!main->LinkDisp()->isVisible());

        const QString notice = LinkLostText(static_cast<LinkLossKind>(kind));
        NoticeWatch notices(notice);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        switch (how) {
            case Away::silent: board.setSilent(true); break;
            case Away::hangUp: board.hangUp(); break;
            case Away::unplug:
                board.hangUp();
                hosted_->host.unplug(0);
                break;
            case Away::serverCloses: relay->Drop(false); break;
            case Away::serverResets: relay->Drop(true); break;
        }

        QTRY_VERIFY_WITH_TIMEOUT(module.LinkLost(), 30000);
        // How it was lost: only the library's link event tells anything but silence.
        QCOMPARE(int(module.Loss().kind), kind);
        QVERIFY(module.Loss().when >= before);
        QTRY_COMPARE_WITH_TIMEOUT(notices.shown, 1, 10000);
        // The bar: no station values, what was lost and since when instead (with the
        // library's words in its tip), no speed, a grey lamp.
        QVERIFY(main->LinkDisp()->isVisible());
        const QString time = module.Loss().when.toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(main->LinkDisp()->text(), PylBase::LinkDownText(module.Loss()));
        QVERIFY2(main->LinkDisp()->text().contains(time), qPrintable(main->LinkDisp()->text()));
        QCOMPARE(main->LinkDisp()->toolTip(), module.Loss().detail);
        QCOMPARE(module.Loss().detail.isEmpty(), how == Away::silent);
        QVERIFY(!main->SaDisp()->isVisible());
        QVERIFY(!main->OwnDisp()->isVisible());
        QVERIFY(!main->GmmDisp()->isVisible());
        QCOMPARE(main->BpsDisp()->text(), QStringLiteral("  BPS =------"));
        QVERIFY(main->MonLED()->isVisible());
        QCOMPARE(main->MonLED()->palette().color(QPalette::Window), QColor(96, 96, 96));
        if (how == Away::unplug) main->grab().save(QDir::temp().filePath("pyl71-link-lost.png"));

        // Said once: the poll goes on without a second notice, and the bar keeps it.
        int ticks = 0;
        const QMetaObject::Connection counter =
            QObject::connect(main->Timer1(), &QTimer::timeout, [&ticks] { ++ticks; });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 20000);
        QObject::disconnect(counter);
        QCOMPARE(notices.shown, 1);
        QVERIFY(main->LinkDisp()->isVisible());
        QVERIFY(main->LinkDisp()->text().contains(time));

        // A write from the write dialog's path is refused with the same notice.
        PylJMsg::Get().Msg_Close();
        bool noticeSeen = false;
        EditorTest::WhenModal<PylJMsg>([&noticeSeen, &notice](PylJMsg* shown) {
            noticeSeen = shown->MSG2->text() == notice;
            shown->Msg_Close();
        });
        QVERIFY(!Notice_WriteWord(main->Session(), 0x0020, QStringLiteral("1234")));
        QVERIFY(noticeSeen);
        QCOMPARE(notices.shown, 2);

        main->Timer1()->stop();
        main.reset();
        qunsetenv("PYL71_PORTS");
#endif
    }

    void cleanup() {
        EditorTest::CancelModalWaits();
        qunsetenv("PYL71_PORTS");
#ifdef PYL71_HAVE_SIM
        hosted_.reset();
        netBoard_.reset();
#endif
    }

private:
#ifdef PYL71_HAVE_SIM
    std::optional<pyl71sim::HostedBoard> hosted_;
    std::optional<pyl71sim::SimBoard> netBoard_;
#endif
};

QTEST_MAIN(TestLinkLostOnSim)
#include "tst_LinkLostOnSim.moc"
