// The board access module through the whole real stack: wrapper, earlier-revision
// library, discovery and the serial link to a simulated board on a pty.
#include "EditorTestSupport.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"

#include <QtTest>

#ifdef PYL71_HAVE_SIM
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "pyl71sim/SimBoard.h"

namespace {
// Request code that the simulated board logs for each word write; the cases clear the log, run one
// chip operation and count this code.
constexpr uint8_t kWriteWord = 0x11;
}

// Built only when the simulator is available; each case opens a board module through the real
// wrapper and library.
class TestOnSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Sets the program folder, fonts, state and screen size, and swaps program end and OK
        // messages for recorders that the cases read back.
        EditorTest::Init();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);  // the real wrapper in build/bin
    }
    // Clears the recorded ends and messages before each case, so the expected counts of 0 or 1
    // belong to that case alone.
    void init() { EditorTest::ClearRecords(); }

    void earlierRevisionIsAcceptedAndTheChipIsReached() {
        // The simulated board lives for the whole case; `board` is inspected directly to see what
        // reached the chip.
        pyl71sim::HostedBoard sim;
        pyl71sim::SimBoard& board = sim.board;

        BoardModule module;
        // Opening must give a handle that is neither -1 nor 0, report library version 0x0100, and
        // not end the program.
        QVERIFY(module.Board_Open());
        QVERIFY(module.Handle() != -1 && module.Handle() != 0);
        QCOMPARE(USB_HZP71_DLLADD::PylGetVersion(), 0x0100);
        QCOMPARE(EditorTest::SysEndCount(), 0);

        // Clearing the request log first makes the count cover this one operation only.
        board.clearRequests();
        module.Chip_MemClear();
        // A memory clear sends 642 word writes; afterwards 0x0340 holds 0x1FFF while 0x0100 holds
        // zero.
        QCOMPARE(board.countRequests(kWriteWord), size_t(642));
        QCOMPARE(board.word(0x0340), uint16_t(0x1FFF));
        QCOMPARE(board.word(0x0100), uint16_t(0));

        board.clearRequests();
        module.Chip_RegInit();
        // Register initialisation sends 32 word writes.
        QCOMPARE(board.countRequests(kWriteWord), size_t(32));
        QCOMPARE(board.word(0x034C), uint16_t(0x0101));
        QCOMPARE(board.word(0x0356), uint16_t(0x01C0));

        // Reads come from the wrapper's copy, refreshed by a read of address 0.
        board.setWord(0x0010, 0xBEEF);
        // Reading address 0 refreshes the wrapper's copy, so the BEEF put straight on the board
        // becomes readable at 0x0010.
        module.Read_WordHex(0);
        QCOMPARE(module.Read_WordHex(0x0010), QStringLiteral("BEEF"));
        // The write reaches the board at once, but reads of the copy stay stale until address 0 is
        // read again.
        module.Write_WordHex(0x0010, QStringLiteral("1234"));
        QCOMPARE(board.word(0x0010), uint16_t(0x1234));
        QCOMPARE(module.Read_WordHex(0x0010),
                 QStringLiteral("BEEF"));  // until address 0 is read again
        module.Read_WordHex(0);
        QCOMPARE(module.Read_WordHex(0x0010), QStringLiteral("1234"));
        // A byte write to the odd address 0x0011 changes the high half of the little-endian word
        // at 0x0010: 0x1234 becomes 0xAA34.
        module.Write_Byte(0x0011, 0xAA);
        QCOMPARE(board.word(0x0010), uint16_t(0xAA34));
        module.Read_WordHex(0);
        QCOMPARE(module.Read_Byte(0x0011), uint8_t(0xAA));

        module.Board_Close();
    }

    // With the environment pointing at no board, opening fails, ends the program once and shows
    // text 1; the recorder joins title and text with '|'.
    void noBoardGivesText1() {
        pyl71sim::FakeHost host;
        host.setEnvironment();
        BoardModule module;
        QVERIFY(!module.Board_Open());
        QCOMPARE(EditorTest::SysEndCount(), 1);
        QCOMPARE(EditorTest::OkMessages(),
                 QStringList{QStringLiteral(" ご注意 |") + BoardOpenText(1)});
    }

    // This process takes an exclusive lock on the board's port before opening, so the lock holder
    // named in the message is this test's own pid.
    void busyPortGivesText3() {
        pyl71sim::HostedBoard sim;
        // Another program holds the port.
        const int fd = ::open(sim.board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        BoardModule module;
        QVERIFY(!module.Board_Open());
        ::close(fd);
        QCOMPARE(EditorTest::SysEndCount(), 1);
        // Text 3 as it stands, and below it the program that holds the port.
        const QStringList shown = EditorTest::OkMessages();
        QCOMPARE(shown.size(), 1);
        const QString head =
            QStringLiteral(" ご注意 |") + BoardOpenText(3) + QStringLiteral("\n\n");
        QVERIFY2(shown[0].startsWith(head), qPrintable(shown[0]));
        const QString holder = QStringLiteral("(process %1, ").arg(::getpid());
        QVERIFY2(shown[0].contains(OpenFailureReasonText(QString())) && shown[0].contains(holder),
                 qPrintable(shown[0]));
    }
};
#else
class TestOnSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void simulatorNotBuilt() { QSKIP("the board simulator is not part of this build"); }
};
#endif

#ifdef PYL71_HAVE_SIM
// The same entry point is used in both builds; which class was compiled decides the cases.
QTEST_MAIN(TestOnSim)
#else
QTEST_MAIN(TestOnSim)
#endif
#include "tst_OnSim.moc"
