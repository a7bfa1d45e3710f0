// The register hint window on the real main window: closing it with its close box
// only hides it, and the next opening shows the tab control and the picture of the
// page selected last, whether the user or another window selected it.
#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "HintPictures.h"
#include "PylBase.h"
#include "PylHint71Window.h"
#include "RegTables.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QtTest>

using EditorTest::Session;

class TestHintWindow : public QObject {
    Q_OBJECT
    PylBase* m_base = nullptr;
    EditorTest::FakeBoard m_board;

    PylHint71Window* Hint() { return qobject_cast<PylHint71Window*>(Session().PylHint71()); }

    void CloseByCloseBox() {
        Hint()->Frame()->close();
        QCoreApplication::processEvents();
    }

    // The window as the user sees it: frame, tab control and picture visible, the
    // tab control on `tab` and the picture of that page shown.
    void VerifyShowsPage(int tab) {
        PylHint71Window* hint = Hint();
        QVERIFY(Session().PylHint71Visible());
        QVERIFY(hint->isVisible());
        QVERIFY(hint->SelReg71->isVisible());
        QVERIFY(hint->TMDISP->isVisible());
        QCOMPARE(hint->SelReg71Tab(), tab);
        QCOMPARE(int(Session().HintTab), tab);
        QCOMPARE(hint->Shown(), views::HintPicture(tab).convertToFormat(hint->Shown().format()));
        // The picture is really painted in the window, not only held by the label.
        const QImage shot = hint->grab().toImage();
        const QPoint in = hint->TMDISP->geometry().topLeft() + QPoint(2, 2);
        QCOMPARE(shot.pixelColor(in), hint->Shown().pixelColor(2, 2));
    }

    void ClickTab(int tab) {
        QTest::mouseClick(Hint()->SelReg71, Qt::LeftButton, {},
                          Hint()->SelReg71->TabRect(tab).center());
    }

private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        m_board.Install();
        m_base = EditorTest::NewMainWindow();
        m_base->resize(Twips::Size(19300, 12000));
        m_base->show();
        Session().HintTab = 0;
        Session().PylHint71()->SetSelReg71Tab(0);
        m_base->RegHintSW_Click();
        QVERIFY(QTest::qWaitForWindowExposed(m_base));
    }
    void cleanupTestCase() { delete m_base; }

    void reopenShowsTheLastPage_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("tab");
        QTest::newRow("tab 9 chosen with the mouse, then closed") << "click" << 9;
        QTest::newRow("buffer window turns the closed window to tab 7") << "hidden" << 7;
        QTest::newRow("tab 16 chosen, closed, arranged") << "arrange" << 16;
    }
    void reopenShowsTheLastPage() {
        QFETCH(QString, how);
        QFETCH(int, tab);
        if (!Session().PylHint71Visible()) m_base->RegHintSW_Click();
        if (how != QLatin1String("hidden")) ClickTab(tab);
        CloseByCloseBox();
        QVERIFY(!Session().PylHint71Visible());
        QCOMPARE(Session().RegHintSW_Colour(), Session().ColHint);
        if (how == QLatin1String("hidden"))
            Hint()->SetSelReg71Tab(tab);  // what the buffer window does on focus
        if (how == QLatin1String("arrange")) m_base->BWin_Arrange();
        QVERIFY(!Session().PylHint71Visible());

        m_base->RegHintSW_Click();
        QCOMPARE(Session().RegHintSW_Colour(), Session().PressedColour(Session().ColHint));
        VerifyShowsPage(tab);
        QCOMPARE(QString::fromLatin1(HintTabCaption[static_cast<size_t>(tab)]),
                 QString::fromLatin1(views::HintPages()[static_cast<size_t>(tab)].caption));

        // The reopened window still answers the mouse.
        const int other = (tab + 4) % views::kHintPages;
        ClickTab(other);
        VerifyShowsPage(other);
    }

    void closingTwiceAndReopeningKeepsOneWindow() {
        QPointer<HintWindow> hint = Session().PylHint71();
        for (int i = 0; i < 2; ++i) {
            CloseByCloseBox();
            m_base->RegHintSW_Click();
        }
        QCOMPARE(Session().PylHint71(), hint.data());
        VerifyShowsPage(Session().HintTab);
        const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(Hint()->Frame()->grab().save(dir + QStringLiteral("/hint-reopened.png")));
    }

    // The reset values the pictures give are what the chip initialisation leaves,
    // and a register it does not write is not given one.
    void resetValuesAreWhatInitializeLeaves() {
        m_board.chip.fill(0xA5);
        Session().Board().Chip_RegInit();
        for (const views::HintRegister& reg : views::HintRegisters()) {
            for (int w = 0; w < reg.width / 16; ++w) {
                const uint16_t word = m_board.Word(static_cast<uint16_t>(reg.address + 2 * w));
                if (reg.reset < 0)
                    QVERIFY2(word == 0xA5A5, reg.name);
                else
                    QVERIFY2(word == ((reg.reset >> (16 * w)) & 0xFFFF), reg.name);
            }
        }
    }

    // Each register's facts agree with the register windows' rules, and every
    // placed field lies inside its register without overlapping another.
    void factsAgreeWithTheRegisterMap() {
        auto readOnly = [](const QString& name) {
            for (const Reg16Row& r : Reg16Table)
                if (QString::fromLatin1(r.name).trimmed() == name)
                    return r.rule == WriteRule::ReadOnly;
            for (const Reg64Row& r : Reg64Table)
                if (QString::fromLatin1(r.name).trimmed() == name)
                    return r.rule == WriteRule::ReadOnly;
            return false;
        };
        QCOMPARE(views::HintRegisters().size(), Reg16Table.size() + Reg64Table.size());
        for (const views::HintRegister& reg : views::HintRegisters()) {
            const QString name = QString::fromLatin1(reg.name);
            QCOMPARE(QString::fromLatin1(reg.access) == QLatin1String("R"), readOnly(name));
            uint64_t used = 0;
            for (const views::HintField& f : reg.fields) {
                if (f.hi < 0) continue;
                QVERIFY2(f.lo >= 0 && f.lo <= f.hi && f.hi < reg.width, f.name);
                const uint64_t bits =
                    (f.hi == 63 ? ~0ull : (1ull << (f.hi + 1)) - 1) & ~((1ull << f.lo) - 1);
                QVERIFY2((used & bits) == 0, f.name);
                used |= bits;
            }
        }
    }

    // The 18 pictures are saved as files that read back as the same pictures, and
    // no two pages are alike. With PYL71_SCREENSHOT_DIR=<folder> they stay there, to
    // be looked at together; otherwise they go to a temporary folder.
    void savePictures() {
        QTemporaryDir scratch;
        QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
        if (dir.isEmpty()) dir = scratch.path();
        QList<QImage> pages;
        for (int page = 0; page < views::kHintPages; ++page) {
            const QImage picture = views::HintPicture(page);
            QVERIFY(!picture.isNull());
            const QString file =
                dir + QStringLiteral("/hint-%1.png").arg(page, 2, 10, QLatin1Char('0'));
            QVERIFY(picture.save(file));
            QCOMPARE(QImage(file).convertToFormat(picture.format()), picture);
            for (const QImage& other : pages) QVERIFY2(other != picture, qPrintable(file));
            pages << picture;
        }
    }
};

QTEST_MAIN(TestHintWindow)
#include "tst_HintWindow.moc"
