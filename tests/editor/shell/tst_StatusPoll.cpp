// The status panel and the 50 ms poll: captions, own-area mask, GMM indicator and
// the MON lamp, against a fake wrapper.
#include "EditorTestSupport.h"
#include "PylBase.h"
#include "StatusLogic.h"

#include <QLabel>
#include <QtTest>

using EditorTest::Session;

using EditorTest::FakeBoard;
using Call = FakeBoard::Call;
using Mask = std::array<uint8_t, 8>;
// Registering the eight-byte mask lets it be used as a QTest data column.
Q_DECLARE_METATYPE(Mask)

class TestStatusPoll : public QObject {
    Q_OBJECT
    FakeBoard m_board;
    // Created once in initTestCase and shared by every case, so init must reset what a previous
    // case left behind.
    PylBase* m_base = nullptr;

    // Packs station and speed code into the low byte of 0x356 and the own width into the high
    // byte; station 9, speed 0xC0, own 1 gives 0x01C9.
    void SetBcr(int sa, int speedCode, int own) {
        m_board.SetWord(0x356, static_cast<uint16_t>(sa | speedCode | (own << 8)));
    }
    // Member blocks are one bit each across the eight bytes from 0x310; block 59 sets bit 3 of
    // byte 0x317, and block 15 sets bit 7 of 0x311.
    void SetMfrBlock(int block) {
        m_board.chip[0x310 + static_cast<size_t>(block / 8)] |=
            static_cast<uint8_t>(1u << (block % 8));
    }
    // The lamp counts as lit when MonLED is shown.
    bool LampLit() const { return !m_base->MonLED()->isHidden(); }
    // The MON caption's text colour, which is black while the lamp is lit and white otherwise.
    QColor MonTextColour() const {
        return m_base->MonLEDs()->palette().color(QPalette::WindowText);
    }

private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        m_board.Install();
        m_base = EditorTest::NewMainWindow();
    }
    void cleanupTestCase() { delete m_base; }
    // Zeroing the chip, the call log and the remembered values, then refreshing, gives each case
    // the all-zero first-tick picture.
    void init() {
        m_board.chip.fill(0);
        m_board.calls.clear();
        m_base->ResetRemembered();
        m_base->Status_Refresh();
    }

    // Bit_OffMask clears one bit; Dec_Str right-aligns in two columns; the captions show hex then
    // decimal, e.g. 45 is 2DH(45).
    void pureHelpers() {
        QCOMPARE(Bit_OffMask(0), uint8_t(0xFE));
        QCOMPARE(Bit_OffMask(1), uint8_t(0xFD));
        QCOMPARE(Bit_OffMask(7), uint8_t(0x7F));
        QCOMPARE(Dec_Str(0), QStringLiteral(" 0"));
        QCOMPARE(Dec_Str(9), QStringLiteral(" 9"));
        QCOMPARE(Dec_Str(10), QStringLiteral("10"));
        QCOMPARE(Dec_Str(63), QStringLiteral("63"));
        QCOMPARE(SaCaption(5), QStringLiteral("MySA.  =05H( 5)"));
        QCOMPARE(SaCaption(45), QStringLiteral("MySA.  =2DH(45)"));
        QCOMPARE(OwnCaption(0x3F), QStringLiteral("MyOwn.=3FH(63)"));
    }

    // A cleared bit marks a block in the own area: `own` blocks from `sa`, at least one, never
    // past 63. For sa 9 and own 3, blocks 9-11 clear bits 1-3 of byte 1, giving 0xF1.
    void ownAreaMask_data() {
        QTest::addColumn<int>("sa");
        QTest::addColumn<int>("own");
        QTest::addColumn<Mask>("mask");
        QTest::newRow("own 0: the block itself")
            << 0 << 0 << Mask{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        QTest::newRow("sa 9, own 3")
            << 9 << 3 << Mask{0xFF, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        QTest::newRow("sa 60, own 10: cut at 63")
            << 60 << 10 << Mask{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
        QTest::newRow("sa 0, own 63") << 0 << 63 << Mask{0, 0, 0, 0, 0, 0, 0, 0x80};
        QTest::newRow("sa 63, own 63")
            << 63 << 63 << Mask{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    }
    void ownAreaMask() {
        QFETCH(int, sa);
        QFETCH(int, own);
        QFETCH(Mask, mask);
        QCOMPARE(OwnAreaMask(static_cast<uint8_t>(sa), static_cast<uint8_t>(own)), mask);
    }

    // With everything zero, speed code 0 reads as EXC, and the GMM indicator stays hidden while
    // the station caption shows.
    void firstTickPaintsEverything() {
        QCOMPARE(m_base->SaDisp()->text(), QStringLiteral("MySA.  =00H( 0)"));
        QCOMPARE(m_base->OwnDisp()->text(), QStringLiteral("MyOwn.=00H( 0)"));
        QCOMPARE(m_base->BpsDisp()->text(), QStringLiteral("  BPS = EXC  "));
        QVERIFY(m_base->GmmDisp()->isHidden());
        QVERIFY(!m_base->SaDisp()->isHidden());
        QVERIFY(!LampLit());
    }

    // Only word reads occur: address 0 first, because that refreshes the copy the later reads of
    // 0x356, 0x366 and the four member words come from.
    void readsAddressZeroFirstThenTheCopy() {
        m_board.calls.clear();
        m_base->Status_Refresh();
        std::vector<uint32_t> addresses;
        for (const Call& c : m_board.calls) {
            QCOMPARE(c.kind, Call::ReadWord);
            addresses.push_back(c.address);
        }
        QCOMPARE(addresses,
                 (std::vector<uint32_t>{0x000, 0x356, 0x366, 0x310, 0x312, 0x314, 0x316}));
    }

    void captions_data() {
        QTest::addColumn<int>("sa");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("own");
        QTest::addColumn<QString>("saText");
        QTest::addColumn<QString>("ownText");
        QTest::addColumn<QString>("bpsText");
        QTest::newRow("station 9, 12 Mbps") << 9 << 0xC0 << 1 << "MySA.  =09H( 9)"
                                            << "MyOwn.=01H( 1)"
                                            << "  BPS =12Mbps";
        QTest::newRow("station 10, 6 Mbps") << 10 << 0x80 << 0x20 << "MySA.  =0AH(10)"
                                            << "MyOwn.=20H(32)"
                                            << "  BPS = 6Mbps";
        QTest::newRow("station 45, 3 Mbps") << 45 << 0x40 << 63 << "MySA.  =2DH(45)"
                                            << "MyOwn.=3FH(63)"
                                            << "  BPS = 3Mbps";
    }
    void captions() {
        QFETCH(int, sa);
        QFETCH(int, speed);
        QFETCH(int, own);
        QFETCH(QString, saText);
        QFETCH(QString, ownText);
        QFETCH(QString, bpsText);
        // Speed code 0xC0 reads as 12 Mbps, 0x80 as 6 and 0x40 as 3, ORed into the top of the
        // station byte.
        SetBcr(sa, speed, own);
        m_board.chip[0x357] |= 0xC0;  // bits 14-15 of BCR are not part of the width
        m_base->Status_Refresh();
        QCOMPARE(m_base->SaDisp()->text(), saText);
        QCOMPARE(m_base->OwnDisp()->text(), ownText);
        QCOMPARE(m_base->BpsDisp()->text(), bpsText);
        QCOMPARE(int(Session().MySA), sa);
        QCOMPARE(int(Session().MyOwn), own);
        // The mask the panel keeps is the same one the pure helper gives for the read station and
        // width.
        QCOMPARE(m_base->OwnMask(),
                 OwnAreaMask(static_cast<uint8_t>(sa), static_cast<uint8_t>(own)));
    }

    // An all-ones word still gives station and width of 63, since each is six bits, and the speed
    // bits 0xC0 read as 12 Mbps.
    void allOnesReadShowsAsSuch() {
        m_board.SetWord(0x356, 0xFFFF);
        m_base->Status_Refresh();
        QCOMPARE(m_base->SaDisp()->text(), QStringLiteral("MySA.  =3FH(63)"));
        QCOMPARE(m_base->OwnDisp()->text(), QStringLiteral("MyOwn.=3FH(63)"));
        QCOMPARE(m_base->BpsDisp()->text(), QStringLiteral("  BPS =12Mbps"));
    }

    // Bit 15 of 0x366 sets GmmNow and swaps station and width for the GMM indicator; clearing it
    // brings the earlier 05H caption back.
    void gmmHidesStationAndWidth() {
        SetBcr(5, 0xC0, 2);
        m_base->Status_Refresh();
        m_board.SetWord(0x366, 0x8000);
        m_base->Status_Refresh();
        QVERIFY(Session().GmmNow);
        QVERIFY(!m_base->GmmDisp()->isHidden());
        QVERIFY(m_base->SaDisp()->isHidden());
        QVERIFY(m_base->OwnDisp()->isHidden());
        m_board.SetWord(0x366, 0x0000);
        m_base->Status_Refresh();
        QVERIFY(!Session().GmmNow);
        QVERIFY(m_base->GmmDisp()->isHidden());
        QCOMPARE(m_base->SaDisp()->text(), QStringLiteral("MySA.  =05H( 5)"));
        QVERIFY(!m_base->SaDisp()->isHidden());
        QVERIFY(!m_base->OwnDisp()->isHidden());
    }

    // 0x0100 at 0x366 sets NetStart only: GMM stays off and the station caption is left unchanged.
    void startBitOnlyPublishes() {
        const QString sa = m_base->SaDisp()->text();
        m_board.SetWord(0x366, 0x0100);
        m_base->Status_Refresh();
        QVERIFY(Session().NetStart);
        QVERIFY(!Session().GmmNow);
        QVERIFY(m_base->GmmDisp()->isHidden());
        QCOMPARE(m_base->SaDisp()->text(), sa);
        m_board.SetWord(0x366, 0x0000);
        m_base->Status_Refresh();
        QVERIFY(!Session().NetStart);
    }

    // The lamp lights when a member bit is set outside the own area; there is no wrap, so block 0
    // lights for sa 60 with own 10.
    void monLamp_data() {
        QTest::addColumn<int>("sa");
        QTest::addColumn<int>("own");
        QTest::addColumn<QList<int>>("members");
        QTest::addColumn<bool>("lit");
        QTest::newRow("no member") << 0 << 0 << QList<int>{} << false;
        QTest::newRow("own block only") << 3 << 0 << QList<int>{3} << false;
        QTest::newRow("other station") << 3 << 0 << QList<int>{3, 4} << true;
        QTest::newRow("sa 60 own 10: block 59 lights")
            << 60 << 10 << QList<int>{59, 60, 63} << true;
        QTest::newRow("sa 60 own 10: own blocks only")
            << 60 << 10 << QList<int>{60, 61, 62, 63} << false;
        QTest::newRow("sa 60 own 10: block 0 lights") << 60 << 10 << QList<int>{0} << true;
        QTest::newRow("high byte of a word") << 0 << 1 << QList<int>{15} << true;
    }
    // The speed code is 0 here; only the station, width and member bits matter to the lamp.
    void monLamp() {
        QFETCH(int, sa);
        QFETCH(int, own);
        QFETCH(QList<int>, members);
        QFETCH(bool, lit);
        SetBcr(sa, 0, own);
        for (int b : members) SetMfrBlock(b);
        m_base->Status_Refresh();
        QCOMPARE(LampLit(), lit);
        QCOMPARE(MonTextColour(), lit ? QColor(Qt::black) : QColor(Qt::white));
        // The lamp goes out when the members leave.
        for (size_t i = 0; i < 8; ++i) m_board.chip[0x310 + i] = 0;
        m_base->Status_Refresh();
        QVERIFY(!LampLit());
        QCOMPARE(MonTextColour(), QColor(Qt::white));
    }
};

QTEST_MAIN(TestStatusPoll)
#include "tst_StatusPoll.moc"
