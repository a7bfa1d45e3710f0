// The board module and a board that stops answering: which failures mean the
// link is gone (and what the library's link event adds), that the program
// hears of it once, that nothing more is sent
// to the board afterwards and that writes say they were not made. Also which
// board the open takes.
#include "BoardFailure.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"
#include "FakeFunctions.h"

#include <QtTest>
#include <thread>

namespace {
// A board behind the wrapper's functions: every call that reaches the board
// answers `result`, with `lastError` as the library's reason.
struct Board {
    int32_t result = 1;
    int32_t lastError = 0;
    int boardCalls = 0;  // calls that reach the board (not the wrapper's copy)
    int32_t count = 3;
    int32_t opened = -100;
    intptr_t openResult = 0x1000;
    int32_t linkEvent = 0;  // what PylLinkEvent answers, for the handle and for -1
    QByteArray linkText;
};
Board* g_board = nullptr;

struct Fake {
    static int32_t Reach(bool board) {
        if (!board) return 1;
        ++g_board->boardCalls;
        return g_board->result;
    }
    static int32_t F_WriteByte(intptr_t, int32_t, uint32_t) { return Reach(true); }
    static int32_t F_WriteWord(intptr_t, uint32_t, uint32_t) { return Reach(true); }
    static int32_t F_ReadByte(intptr_t, int32_t a, uint8_t* b) {
        *b = 0x5A;
        return Reach(a < 2 || a > 0x7FF);
    }
    static int32_t F_ReadWord(intptr_t, uint32_t a, uint16_t* w) {
        *w = static_cast<uint16_t>(0x1200 + a);
        return Reach(a == 0 || a > 0x7FE);
    }
    static int32_t F_Close(intptr_t) { return 1; }
    static intptr_t F_Open(int32_t index) {
        g_board->opened = index;
        return g_board->openResult;
    }
    static int32_t F_LinkEvent(intptr_t, char* text, uint32_t capacity) {
        qstrncpy(text, g_board->linkText.constData(), capacity);
        return g_board->linkEvent;
    }
    static int32_t F_Count() { return g_board->count; }
    static int32_t F_LastError() { return g_board->lastError; }
    static int32_t F_Version() { return 0x0100; }
};

const USB_HZP71_DLLADD::Functions kFunctions = EditorTest::FakeFunctions<Fake>();
}  // namespace

class TestLinkLost : public QObject {
    Q_OBJECT
    Board board_;
    int lostReports_ = 0;
    QStringList failures_;

private Q_SLOTS:
    // The silence is not these tests' subject: a second of it shows the same.
    void initTestCase() { qputenv("PYL71_TEST_LINK_LOST_SILENCE_MS", "1000"); }
    void init() {
        board_ = Board{};
        g_board = &board_;
        lostReports_ = 0;
        failures_.clear();
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(&kFunctions);
        SetLinkLostHandler([this] { ++lostReports_; });
        SetBoardFailedHandler([this](const QString&, const QString& text) { failures_ << text; });
        SetBoardChoice(0);
    }
    void cleanup() {
        SetLinkLostHandler({});
        SetBoardFailedHandler({});
        SetBoardChoice(0);
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);
        g_board = nullptr;
    }

    // The library's time-out without recovery and its failed link are the link
    // gone at the first call; other failures are not.
    void failuresThatLoseTheLink_data() {
        QTest::addColumn<int>("lastError");
        QTest::addColumn<bool>("lost");
        QTest::newRow("10 time-out, recovery failed") << 10 << true;
        QTest::newRow("11 link failed") << 11 << true;
        QTest::newRow("9 time-out, recovered") << 9 << false;
        QTest::newRow("4 argument") << 4 << false;
        QTest::newRow("6 no answer, once") << 6 << false;
    }
    void failuresThatLoseTheLink() {
        QFETCH(int, lastError);
        QFETCH(bool, lost);
        BoardModule module;
        QVERIFY(module.Board_Open());
        board_.result = 0;
        board_.lastError = lastError;
        QVERIFY(!module.Write_WordHex(0x20, QStringLiteral("1234")));
        QCOMPARE(module.LinkLost(), lost);
        QCOMPARE(lostReports_, lost ? 1 : 0);
    }

    // The library's link event: a closed or reset connection and an unplugged
    // board lose the link at the first failed call, with what and when kept;
    // events that concern an open, and none, leave the silence rule to decide.
    void linkEventsThatLoseTheLink_data() {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("lost");
        QTest::newRow("server closed") << 1 << true;
        QTest::newRow("reset") << 2 << true;
        QTest::newRow("unplugged") << 3 << true;
        QTest::newRow("none") << 0 << false;
        QTest::newRow("busy (an open's reason)") << 5 << false;
        QTest::newRow("not a handle") << -1 << false;
    }
    void linkEventsThatLoseTheLink() {
        QFETCH(int, event);
        QFETCH(bool, lost);
        BoardModule module;
        QVERIFY(module.Board_Open());
        board_.linkEvent = event;
        board_.linkText = "the server at 127.0.0.1:3001 closed the connection";
        QVERIFY(module.Write_WordHex(0x20, QStringLiteral("1234")));  // answered: nothing lost
        QVERIFY(!module.LinkLost());

        board_.result = 0;
        board_.lastError = 6;  // the earlier library's "no answer"
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        module.RefillCopy();
        QCOMPARE(module.LinkLost(), lost);
        QCOMPARE(lostReports_, lost ? 1 : 0);
        if (!lost) return;
        QCOMPARE(int(module.Loss().kind), event);
        QCOMPARE(module.Loss().detail, QString::fromLatin1(board_.linkText));
        QVERIFY(module.Loss().when >= before && module.Loss().when <= QDateTime::currentDateTime());
        module.Board_Close();
        QVERIFY(!module.Loss().when.isValid());
    }

    // An open that fails: text 3 as it stands, and the library's reason below
    // it when it gives one (the program that holds the port).
    void openFailureNamesTheReason_data() {
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("held") << QByteArray(
            "/dev/ttyACM0: held by another program (process 4242, pyl71)");
        QTest::newRow("no reason") << QByteArray();
    }
    void openFailureNamesTheReason() {
        QFETCH(QByteArray, reason);
        board_.openResult = -1;
        board_.linkEvent = reason.isEmpty() ? 0 : 5;
        board_.linkText = reason;
        BoardModule module;
        QVERIFY(!module.Board_Open());
        const QString expected = reason.isEmpty()
                                     ? BoardOpenText(3)
                                     : BoardOpenText(3) + QStringLiteral("\n\n") +
                                           OpenFailureReasonText(QString::fromLatin1(reason));
        QCOMPARE(failures_, QStringList{expected});
        QVERIFY(failures_[0].startsWith(BoardOpenText(3)));
    }

    // The earlier library says only "no answer" (6), which a slow answer gives
    // too: the link is lost once the board has answered nothing for a while.
    void silenceLosesTheLinkOnlyAfterAWhile() {
        BoardModule module;
        QVERIFY(module.Board_Open());
        board_.result = 0;
        board_.lastError = 6;
        for (int i = 0; i < 2 * kUnansweredCalls; ++i) module.RefillCopy();
        QVERIFY2(!module.LinkLost(), "lost at the first unanswered calls");

        // An answer in between starts the count again.
        std::this_thread::sleep_for(SilenceForLinkLost() + std::chrono::milliseconds(100));
        board_.result = 1;
        module.RefillCopy();
        board_.result = 0;
        module.RefillCopy();
        QVERIFY2(!module.LinkLost(), "an answer did not count");

        for (int i = 0; i < kUnansweredCalls; ++i) module.RefillCopy();
        std::this_thread::sleep_for(SilenceForLinkLost() + std::chrono::milliseconds(100));
        module.RefillCopy();
        QVERIFY(module.LinkLost());
        QCOMPARE(lostReports_, 1);
    }

    // Once lost: reported once, nothing more reaches the board, reads come from
    // the copy (the first word as last read), writes return false; a new open
    // starts afresh.
    void afterTheLossNothingIsSent() {
        BoardModule module;
        QVERIFY(module.Board_Open());
        QCOMPARE(module.Read_WordHex(0), QStringLiteral("1200"));
        board_.result = 0;
        board_.lastError = 11;
        module.RefillCopy();
        QVERIFY(module.LinkLost());
        const int calls = board_.boardCalls;

        QCOMPARE(module.Read_WordHex(0), QStringLiteral("1200"));
        QCOMPARE(module.Read_WordHex(0x356), QStringLiteral("1556"));  // from the copy
        QCOMPARE(module.Read_Byte(0x400), uint8_t(0x5A));
        QVERIFY(!module.Write_WordHex(0x20, QStringLiteral("1234")));
        QVERIFY(!module.Write_Byte(0x400, 0x41));
        module.Chip_MemClear();
        module.Chip_RegInit();
        QCOMPARE(board_.boardCalls, calls);
        QCOMPARE(lostReports_, 1);

        module.Board_Close();
        board_.result = 1;
        QVERIFY(module.Board_Open());
        QVERIFY(!module.LinkLost());
        QVERIFY(module.Write_WordHex(0x20, QStringLiteral("1234")));
    }

    // While the board answers, the writes say so and nothing is reported.
    void answeredWritesReportSuccess() {
        BoardModule module;
        QVERIFY(module.Board_Open());
        QVERIFY(module.Write_WordHex(0x20, QStringLiteral("FFFF")));
        QVERIFY(module.Write_Byte(0x400, 0x41));
        QVERIFY(!module.Write_WordHex(0x20, QStringLiteral("12G4")));  // not a word: not sent
        QCOMPARE(lostReports_, 0);
    }

    void boardChoice_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("opened");  // -100: none, "no board" reported
        QTest::newRow("default, the first") << 0 << 3 << 0;
        QTest::newRow("--board 2") << 2 << 3 << 2;
        QTest::newRow("--board past the list") << 3 << 3 << -100;
        QTest::newRow("--port: the last listed") << int(kLastListedBoard) << 3 << 2;
        QTest::newRow("too many to count: as asked") << 5 << -1 << 5;
    }
    void boardChoice() {
        QFETCH(int, choice);
        QFETCH(int, count);
        QFETCH(int, opened);
        board_.count = count;
        SetBoardChoice(choice);
        BoardModule module;
        QCOMPARE(module.Board_Open(), opened != -100);
        QCOMPARE(board_.opened, opened);
        QCOMPARE(failures_, opened == -100 ? QStringList{BoardOpenText(1)} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestLinkLost)
#include "tst_LinkLost.moc"
