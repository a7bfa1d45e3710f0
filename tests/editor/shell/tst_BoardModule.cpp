// The board access module against a fake wrapper: the start-up decisions, the
// order of the clearing and initialising writes, address folding and the
// formatting helpers.
#include "EditorTestSupport.h"
#include "ProgramFolder.h"
#include "USB_HZP71_Board.h"
#include "USB_HZP71_DLLADD.h"

#include <QTemporaryDir>
#include <QtTest>

using EditorTest::FakeBoard;
using Call = FakeBoard::Call;

class TestBoardModule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }
    // Runs before every test function and data row; the tests compare SysEndCount and OkMessages
    // with absolute values, so they rely on this reset between rows.
    void init() { EditorTest::ClearRecords(); }

    // The accepted rows are exactly the versions whose second-lowest hex digit is 1. For example,
    // 0x0100, 0x01FF and 0x1100 pass, while 0x0200, 0x0300, 0x00FF and 0 are refused with text 0.
    void openDecisions_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("count");
        QTest::addColumn<qintptr>("openResult");
        QTest::addColumn<int>("text");  // -1 = accepted
        QTest::newRow("earlier revision 0x0100") << 0x0100 << 1 << qintptr(0x1234) << -1;
        QTest::newRow("0x01FF") << 0x01FF << 1 << qintptr(0x1234) << -1;
        QTest::newRow("0x1100: third digit 1") << 0x1100 << 1 << qintptr(0x1234) << -1;
        QTest::newRow("current revision 0x0300") << 0x0300 << 1 << qintptr(0x1234) << 0;
        QTest::newRow("0x0200") << 0x0200 << 1 << qintptr(0x1234) << 0;
        QTest::newRow("below 0x100") << 0x00FF << 1 << qintptr(0x1234) << 0;
        QTest::newRow("no library version (0)") << 0 << 1 << qintptr(0x1234) << 0;
        // With no board found the module refuses with text 1 and never calls Open.
        QTest::newRow("no board") << 0x0100 << 0 << qintptr(0x1234) << 1;
        // Only a count of zero refuses, so a negative count is treated as present.
        QTest::newRow("too many boards (-1) passes") << 0x0100 << -1 << qintptr(0x1234) << -1;
        // An open result of -1 gives text 3. This check comes after the version and the count have
        // passed, which is why Open is called here but not for texts 0 and 1.
        QTest::newRow("port busy: open fails") << 0x0100 << 1 << qintptr(-1) << 3;
        // The handle is wider than 32 bits and must come back unchanged from Handle(), so the
        // module keeps it as a pointer-sized value.
        QTest::newRow("64-bit handle kept whole") << 0x0100 << 1 << qintptr(0x7FFF12345678) << -1;
    }
    void openDecisions() {
        QFETCH(int, version);
        QFETCH(int, count);
        QFETCH(qintptr, openResult);
        QFETCH(int, text);
        FakeBoard board;
        board.version = version;
        board.count = count;
        board.openResult = openResult;
        board.Install();
        BoardModule module;

        const bool opened = module.Board_Open();
        // On acceptance the fake's first Open call must carry 0 in its address field, and no end
        // or message may have been recorded.
        if (text < 0) {
            QVERIFY(opened);
            QCOMPARE(module.Handle(), openResult);
            QCOMPARE(EditorTest::SysEndCount(), 0);
            QVERIFY(EditorTest::OkMessages().isEmpty());
            QCOMPARE(board.CallsOf(Call::Open).at(0).address, 0u);
        } else {
            // A refusal ends the program once and shows one message: the literal heading and
            // separator followed by the text for that index.
            QVERIFY(!opened);
            QCOMPARE(EditorTest::SysEndCount(), 1);
            QCOMPARE(EditorTest::OkMessages(),
                     QStringList{QStringLiteral(" ご注意 |") + BoardOpenText(text)});
        }
        // Nothing is opened after a refusal.
        if (text == 0 || text == 1) QCOMPARE(board.CountCalls(Call::Open), size_t(0));
        // IsOpen follows the decision: true only for the accepted rows.
        QCOMPARE(module.IsOpen(), text < 0);
    }

    // Whoever ends the module's hold on the board (Board_Close, the module
    // going, a move onto a module holding another board) closes it exactly once.
    void theOpenBoardIsClosedOnce() {
        FakeBoard board;
        board.Install();
        // Collects the address field of each Close call, which is the handle that was closed, then
        // clears the log so that each block checks only its own closes.
        auto closed = [&board] {
            std::vector<uint32_t> handles;
            for (const Call& c : board.CallsOf(Call::Close)) handles.push_back(c.address);
            board.calls.clear();
            return handles;
        };
        { BoardModule never; }
        QVERIFY(closed().empty());

        {
            BoardModule module;
            QVERIFY(module.Board_Open());
        }
        // 0x1000 is the fake's handle when openResult is left alone; the destructor closed it
        // once.
        QCOMPARE(closed(), std::vector<uint32_t>{0x1000});

        {
            BoardModule module;
            QVERIFY(module.Board_Open());
            // Board_Close closes the board and sets the handle to -1, so the destructor at the end
            // of the block adds no second close.
            module.Board_Close();
            QCOMPARE(module.Handle(), intptr_t(-1));
        }
        QCOMPARE(closed(), std::vector<uint32_t>{0x1000});

        {
            BoardModule first;
            QVERIFY(first.Board_Open());
            // Move construction leaves first not open, so first's destructor closes nothing.
            BoardModule second(std::move(first));
            QVERIFY(!first.IsOpen());
            QCOMPARE(second.Handle(), intptr_t(0x1000));
            board.openResult = 0x2000;
            BoardModule third;
            QVERIFY(third.Board_Open());
            // The move assignment closes 0x2000, third's own board, before it takes over 0x1000
            // from second.
            third = std::move(second);  // third's own board is closed first
            QCOMPARE(closed(), std::vector<uint32_t>{0x2000});
            QCOMPARE(third.Handle(), intptr_t(0x1000));
        }
        // At the end of the block only third still holds 0x1000; first and second hold nothing, so
        // exactly one close is recorded.
        QCOMPARE(closed(), std::vector<uint32_t>{0x1000});
    }

    // Index 2 has no text and yields an empty string; Board_Open uses only indices 0, 1 and 3.
    void openTexts() {
        QCOMPARE(BoardOpenText(0),
                 QStringLiteral(
                     "ＤＬＬのバージョンが不適切です。Ｖｅｒ １．ｘｘ を使用してください。！"));
        QCOMPARE(
            BoardOpenText(1),
            QStringLiteral("ＨＺＰ７１搭載ボードを、ＵＳＢスロットに発見できませんでした。！"));
        QCOMPARE(BoardOpenText(2), QString());
        QCOMPARE(BoardOpenText(3), QStringLiteral("ＨＺＰ７１搭載ボードのＵＳＢスロットが、正常にオ"
                                                  "ープンできない状態にあります。！"));
    }

    // With the function table cleared and the program folder pointing at an empty directory,
    // Board_Open finds no wrapper library. It ends once, and its single message names both the
    // file and the folder.
    void missingWrapperNamesTheFileAndEnds() {
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);
        QTemporaryDir empty;
        SetProgramFolder(empty.path());
        BoardModule module;
        QVERIFY(!module.Board_Open());
        QVERIFY(!module.IsOpen());
        // The folder is restored before the checks. A failing QCOMPARE returns at once, and it
        // would otherwise leave later tests pointing at the deleted directory.
        SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
        QCOMPARE(EditorTest::SysEndCount(), 1);
        QCOMPARE(EditorTest::OkMessages().size(), 1);
        QVERIFY(EditorTest::OkMessages().first().contains(QStringLiteral("libUSB_HZP71.so")));
        QVERIFY(EditorTest::OkMessages().first().contains(empty.path()));
    }

    void memClearWritesInOrder() {
        FakeBoard board;
        board.Install();
        BoardModule module;
        // Every word starts as 0xABAB, so any word the clear skips still reads 0xABAB afterwards.
        board.chip.fill(0xAB);
        module.Chip_MemClear();
        const auto writes = board.CallsOf(Call::WriteWord);
        // The expected count is 642 = 1 (0x0366 first) + 384 words for 0x0000..0x02FE + 256 words
        // for 0x0400..0x05FE + 1 (0x0340 last).
        QCOMPARE(writes.size(), size_t(642));
        QCOMPARE(writes.front().address, 0x0366u);
        QCOMPARE(writes.front().value, 0u);
        size_t i = 1;
        for (uint32_t a = 0x0000; a <= 0x02FE; a += 2, ++i) QCOMPARE(writes[i].address, a);
        for (uint32_t a = 0x0400; a <= 0x05FE; a += 2, ++i) QCOMPARE(writes[i].address, a);
        QCOMPARE(writes.back().address, 0x0340u);
        QCOMPARE(writes.back().value, 0x1FFFu);
        // Every write except the last (0x0340 = 0x1FFF) sends zero.
        for (size_t k = 0; k + 1 < writes.size(); ++k) QCOMPARE(writes[k].value, 0u);
        QCOMPARE(board.Word(0x0342), uint16_t(0xABAB));  // MSRR untouched
    }

    void regInitOrder() {
        FakeBoard board;
        board.Install();
        BoardModule module;
        module.Chip_RegInit();
        // The expected order is: 0x366 cleared, set to 0x8000, 0x356 set, and 0x366 cleared again.
        // Then come 16 zeros for 0x320..0x33E, 0x340 = 0x1FFF, four zeros for 0x344..0x34A, 0x34C
        // = 0x0101, and six more zeros to 0x344. That makes 32 writes.
        std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {0x366, 0}, {0x366, 0x8000}, {0x356, 0x01C0}, {0x366, 0}};
        for (uint32_t a = 0x320; a <= 0x33E; a += 2) expected.push_back({a, 0});
        expected.push_back({0x340, 0x1FFF});
        for (uint32_t a : {0x344u, 0x346u, 0x348u, 0x34Au}) expected.push_back({a, 0});
        expected.push_back({0x34C, 0x0101});
        for (int k = 0; k < 6; ++k) expected.push_back({0x344, 0});
        std::vector<std::pair<uint32_t, uint32_t>> actual;
        for (const Call& c : board.CallsOf(Call::WriteWord)) actual.push_back({c.address, c.value});
        QCOMPARE(actual.size(), expected.size());
        QVERIFY(actual == expected);
        QCOMPARE(board.calls.size(), expected.size());  // writes only, nothing read
    }

    void readWordUsesTheCopyAndFolds() {
        FakeBoard board;
        board.Install();
        BoardModule module;
        board.SetWord(0x0010, 0x001A);
        // Read_WordHex answers from a copy held by the module. Reading address 0 is what loads
        // that copy, so 0x0010 reads 0000 before the load and 001A after it.
        QCOMPARE(module.Read_WordHex(0x0010), QStringLiteral("0000"));  // copy not loaded yet
        QCOMPARE(module.Read_WordHex(0), QStringLiteral("0000"));
        QCOMPARE(module.Read_WordHex(0x0010), QStringLiteral("001A"));
        board.SetWord(0x0356, 0xBEEF);
        // The board changed after the load, so address 0 is read again to refresh the copy.
        module.Read_WordHex(0);
        // The address is passed by reference and folded in place by clearing the top bit: 0x8356
        // becomes 0x0356.
        int16_t address = static_cast<int16_t>(0x8356);  // negative: folded into 0x0356
        QCOMPARE(module.Read_WordHex(address), QStringLiteral("BEEF"));
        QCOMPARE(address, int16_t(0x0356));
    }

    // One to four hex digits in either case are accepted. Five digits, a non-hex character, an
    // empty text or a sign send nothing.
    void writesFoldAndConvert_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sent");  // -1: nothing sent
        QTest::newRow("FFFF") << "FFFF" << 0xFFFF;
        QTest::newRow("1a") << "1a" << 0x1A;
        QTest::newRow("one digit") << "7" << 7;
        QTest::newRow("five digits") << "12345" << -1;
        QTest::newRow("not hex") << "12G4" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("sign") << "-1" << -1;
    }
    void writesFoldAndConvert() {
        QFETCH(QString, text);
        QFETCH(int, sent);
        FakeBoard board;
        board.Install();
        BoardModule module;
        int16_t address = static_cast<int16_t>(0x8020);
        module.Write_WordHex(address, text);
        // The address is folded from 0x8020 to 0x0020 in every row, including the rows where
        // nothing is sent.
        QCOMPARE(address, int16_t(0x0020));
        const auto writes = board.CallsOf(Call::WriteWord);
        if (sent < 0) {
            QVERIFY(writes.empty());
        } else {
            QCOMPARE(writes.size(), size_t(1));
            QCOMPARE(writes[0].address, 0x20u);
            QCOMPARE(writes[0].value, static_cast<uint32_t>(sent));
        }
    }

    void byteAccess() {
        FakeBoard board;
        board.Install();
        BoardModule module;
        board.SetWord(0x0200, 0x4142);
        QCOMPARE(module.Read_Byte(0x0201), uint8_t(0));  // copy not loaded
        QCOMPARE(module.Read_Byte(0), uint8_t(0));       // loads the copy
        // An odd address reads the high byte of its word: 0x0201 gives 0x41 from 0x4142, while
        // 0x0200 would give 0x42.
        QCOMPARE(module.Read_Byte(0x0201), uint8_t(0x41));

        // The board's word changes after the copy was taken: the byte write
        // keeps the board's other byte, not the copy's.
        board.SetWord(0x0200, 0x4177);
        int16_t address = static_cast<int16_t>(0x8201);
        uint8_t value = 0x5A;
        module.Write_Byte(address, value);
        QCOMPARE(address, int16_t(0x0201));
        const auto writes = board.CallsOf(Call::WriteByte);
        QCOMPARE(writes.size(), size_t(1));
        QCOMPARE(writes[0].address, 0x0201u);
        QCOMPARE(writes[0].value, 0x5Au);
        // Replacing the high byte of the board's 0x4177 with 0x5A gives 0x5A77. Using the copy's
        // low byte 0x42 would have given 0x5A42 instead.
        QCOMPARE(board.Word(0x0200), uint16_t(0x5A77));
        QCOMPARE(module.Read_Byte(0x0200), uint8_t(0x42));  // the copy is left as it was
    }

    // Hex2 gives two uppercase digits, and Bin8 splits eight bits into two groups of four around
    // an underscore. Hex3 pads to three digits and turns anything outside 0..4095 into FFF: both
    // 0x1234 and -1 become FFF. FoldAddress clears the top bit, so -1 becomes 0x7FFF.
    void formatting() {
        QCOMPARE(Hex2_Str(0x05), QStringLiteral("05"));
        QCOMPARE(Hex2_Str(0xA0), QStringLiteral("A0"));
        QCOMPARE(Hex2_Str(0xFF), QStringLiteral("FF"));
        QCOMPARE(Bin8_Str(0xA5), QStringLiteral("1010_0101"));
        QCOMPARE(Bin8_Str(0x00), QStringLiteral("0000_0000"));
        QCOMPARE(Bin8_Str(0x80), QStringLiteral("1000_0000"));
        QCOMPARE(Hex3_Str(5), QStringLiteral("005"));
        QCOMPARE(Hex3_Str(0xAB), QStringLiteral("0AB"));
        QCOMPARE(Hex3_Str(0x100), QStringLiteral("100"));
        QCOMPARE(Hex3_Str(4095), QStringLiteral("FFF"));
        QCOMPARE(Hex3_Str(0x1234), QStringLiteral("FFF"));
        QCOMPARE(Hex3_Str(-1), QStringLiteral("FFF"));
        QCOMPARE(FoldAddress(-1), int16_t(0x7FFF));
        QCOMPARE(FoldAddress(0x123), int16_t(0x123));
    }
};

QTEST_MAIN(TestBoardModule)
#include "tst_BoardModule.moc"
