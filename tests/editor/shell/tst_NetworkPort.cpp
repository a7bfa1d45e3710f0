// The editor on a board behind a real ser2net on loopback, named by its URL in
// PYL71_PORTS: the whole start-up and the status poll through the earlier
// revision of the library, and the program itself, given --port URL, reaching
// the address.
#include <QtTest>

#include <memory>

#include "EditorTestSupport.h"
#include "PylBase.h"
#include "USB_HZP71_DLLADD.h"

#ifdef PYL71_HAVE_SIM
#include "Ser2net.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"

namespace {
// True when a connection to 127.0.0.1:port is established (ser2net's end of it).
bool ConnectedTo(uint16_t port) { return pyl71test::LoopbackPortInState(port, "01"); }
}  // namespace
#endif

class TestNetworkPort : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);  // the real wrapper in build/bin
    }
    void init() { EditorTest::ClearRecords(); }
    void cleanup() { qunsetenv("PYL71_PORTS"); }

    void startUpAndPollThroughBothKindsOfPort_data() {
        QTest::addColumn<bool>("telnet");
        QTest::newRow("socket") << false;
        QTest::newRow("rfc2217") << true;
    }
    void startUpAndPollThroughBothKindsOfPort() {
#ifndef PYL71_HAVE_SIM
        QSKIP("built without the simulator");
#else
        QFETCH(bool, telnet);
        if (!pyl71test::Ser2net::Installed()) {
            if (pyl71test::ToolsRequired()) QFAIL("ser2net is not installed");
            QSKIP("ser2net is not installed");
        }
        pyl71sim::SimBoard board;
        pyl71sim::FakeHost host;  // no USB boards: the network port is the first board
        host.setEnvironment();
        pyl71test::Ser2net server(board.path());
        QVERIFY(server.ready());
        const std::string url = telnet ? server.rfc2217Url() : server.socketUrl();
        qputenv("PYL71_PORTS", QByteArray::fromStdString(url));

        board.setWord(0x0356, 0x053E);
        auto main = std::unique_ptr<PylBase>(EditorTest::NewMainWindow());
        QVERIFY(EditorTest::StartUp(main.get(), false));
        QCOMPARE(EditorTest::SysEndCount(), 0);
        // The status poll reads the chip through the network port.
        QTRY_COMPARE_WITH_TIMEOUT(EditorTest::Session().MySA, uint8_t(62), 20000);
        board.setWord(0x0356, 0x0521);
        QTRY_COMPARE_WITH_TIMEOUT(EditorTest::Session().MySA, uint8_t(33), 20000);
#endif
    }

    // The program as a user starts it, with --port URL: it reaches the address
    // and holds the connection while it waits at its first question.
    void programReachesTheAddress() {
#ifndef PYL71_HAVE_SIM
        QSKIP("built without the simulator");
#else
        if (!pyl71test::Ser2net::Installed()) {
            if (pyl71test::ToolsRequired()) QFAIL("ser2net is not installed");
            QSKIP("ser2net is not installed");
        }
        pyl71sim::SimBoard board;
        pyl71sim::FakeHost host;
        host.setEnvironment();
        pyl71test::Ser2net server(board.path());
        QVERIFY(server.ready());
        QVERIFY(!ConnectedTo(server.telnetPort()));
        pyl71test::Child editor({PYL71_BIN_DIR "/PylEditor71J", "--port", server.rfc2217Url()},
                                {{"QT_QPA_PLATFORM", std::string("offscreen")}});
        QVERIFY(editor.started());
        QVERIFY(pyl71test::WaitFor([&] { return ConnectedTo(server.telnetPort()); }, 60000));
#endif
    }
};

QTEST_MAIN(TestNetworkPort)
#include "tst_NetworkPort.moc"
