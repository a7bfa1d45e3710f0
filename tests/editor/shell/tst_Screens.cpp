// The look of the frame and of the shell's dialogs: sizes, places and colours in
// the grabbed pictures. With PYL71_SCREENSHOT_DIR set, the pictures are saved there
// as PNG files to be looked at (run it under xvfb-run with QT_QPA_PLATFORM=xcb to
// see the window manager-free X rendering, or offscreen as in CTest).
#include "BarButton.h"
#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "TitleCard.h"
#include "Twips.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using EditorTest::Session;

using EditorTest::FakeBoard;

namespace {
void Save(const QImage& image, const QString& name) {
    const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
    if (!dir.isEmpty()) QVERIFY(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

QColor At(const QImage& image, const QPoint& p) { return image.pixelColor(p); }

// Centre of a control, in the coordinates of the grabbed ancestor.
QPoint CentreIn(const QWidget* w, const QWidget* ancestor) {
    return w->mapTo(ancestor, w->rect().center());
}
}  // namespace

class TestScreens : public QObject {
    Q_OBJECT
    FakeBoard m_board;
    PylBase* m_base = nullptr;

private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        m_board.Install();
        // A chip with a running network: station 5, own width 2, 12 Mbps, START, members 0-7.
        m_board.SetWord(0x356, 0x0205 | 0xC0);
        m_board.SetWord(0x366, 0x0100);
        m_board.SetWord(0x310, 0x00FF);
        for (int a = 0; a < 0x200; ++a)
            m_board.chip[static_cast<size_t>(a)] = static_cast<uint8_t>(a * 7);
        m_base = EditorTest::NewMainWindow();
        m_base->resize(Twips::Size(19300, 12000));
        m_base->move(0, 0);
        QVERIFY(EditorTest::StartUp(m_base, false));
        m_base->Timer1()->stop();
        m_base->Timer1_Timer();
        QTest::qWait(100);
    }
    void cleanupTestCase() { m_base->Timer1()->stop(); }

    void frame() {
        const QImage shot = m_base->grab().toImage();
        Save(shot, QStringLiteral("frame"));
        QWidget* bar = m_base->MainSwArea();
        QCOMPARE(bar->height(), Twips::ToPx(735));
        QCOMPARE(bar->mapTo(m_base, QPoint(0, 0)), QPoint(0, 0));
        // Buttons where the layout puts them, in their colours.
        const struct {
            BarButton* button;
            double left, top, width, height;
            QColor colour;
        } buttons[] = {
            {m_base->WinSW(0), 1230, 0, 2895, 315, QColor(255, 255, 255)},
            {m_base->WinSW(1), 1230, 360, 585, 375, QColor(207, 207, 207)},
            {m_base->WinSW(2), 1860, 360, 615, 375, QColor(255, 255, 255)},
            {m_base->WinSW(3), 2520, 360, 795, 375, QColor(207, 207, 207)},
            {m_base->WinSW(4), 3360, 360, 765, 375, QColor(207, 207, 207)},
            {m_base->WinSW(5), 4170, 0, 705, 735, QColor(224, 255, 255)},
            {m_base->WinSW(6), 4920, 0, 1005, 735, QColor(192, 255, 192)},
            {m_base->RegHintSW(), 8280, 0, 1095, 735, QColor(207, 207, 144)},
            {m_base->ResetSW(), 9600, 0, 1095, 735, QColor(128, 128, 255)},
            {m_base->VersionSW(), 10920, 0, 1005, 735, QColor(128, 128, 128)},
        };
        for (const auto& b : buttons) {
            QCOMPARE(b.button->geometry(), Twips::Rect(b.left, b.top, b.width, b.height));
            // A corner pixel inside the button, clear of its labels.
            QCOMPARE(At(shot, b.button->mapTo(m_base, QPoint(1, 1))), b.colour);
        }
        // The bar between the buttons is black; the lamp is lit by the members.
        QCOMPARE(At(shot, bar->mapTo(m_base, Twips::Point(7000, 700))), QColor(Qt::black));
        QVERIFY(!m_base->MonLED()->isHidden());
        QCOMPARE(At(shot, m_base->MonLED()->mapTo(m_base, QPoint(2, 2))), QColor(0, 255, 0));
        QCOMPARE(m_base->SaDisp()->text(), QStringLiteral("MySA.  =05H( 5)"));
        QCOMPARE(m_base->BpsDisp()->text(), QStringLiteral("  BPS =12Mbps"));
        // The MDI area is black where no window lies.
        const QPoint farCorner = m_base->MdiArea()->mapTo(
            m_base, QPoint(m_base->MdiArea()->width() - 30, m_base->MdiArea()->height() - 30));
        QCOMPARE(At(shot, farCorner), QColor(Qt::black));
    }

    void writeDialog() {
        PylWWin& w = PylWWin::Get();
        w.Wdata = QStringLiteral("01C0");
        w.DNAME = QStringLiteral("BCR   : 15- 0");
        w.DADR = QStringLiteral("Address = 356h");
        w.SetTopLeftTw(3000, 3000);
        w.Form_Setup();
        w.show();
        QTest::qWait(50);
        const QImage shot = w.grab().toImage();
        Save(shot, QStringLiteral("write-dialog"));
        w.hide();
        QCOMPARE(shot.size(), Twips::Size(3120, 1935));
        QCOMPARE(At(shot, QPoint(3, 3)), QColor(224, 224, 224));
        QCOMPARE(At(shot, CentreIn(w.WriteButton(), &w) + QPoint(-80, 0)), QColor(128, 128, 128));
        QCOMPARE(w.WriteButton()->geometry(), Twips::Rect(90, 1380, 2925, 435));
        QCOMPARE(w.CancelButton()->geometry(), Twips::Rect(150, 690, 1215, 375));
        // The digit area is white with the red bar under the first digit.
        const QWidget* dwin = w.DigitLabel(0)->parentWidget();
        QCOMPARE(dwin->geometry(), Twips::Rect(2100, 620, 620, 315));
        QCOMPARE(At(shot, dwin->mapTo(&w, QPoint(dwin->width() - 2, 1))), QColor(Qt::white));
    }

    void question() {
        PylMsgBox& box = PylMsgBox::Get();
        box.setWindowTitle(QStringLiteral(" 選択してください "));
        box.Title1->setText(QStringLiteral("　アプリケーションの初期化を行いますか？　"));
        box.Title2->setText(QStringLiteral(" (HZP71のレジスタとメモリを初期化します) "));
        QImage shot;
        EditorTest::WhenModal([&](QWidget* w) {
            shot = w->grab().toImage();
            QTest::mouseClick(box.No, Qt::LeftButton);
        });
        box.MsgDisp(&m_base->Session());
        Save(shot, QStringLiteral("question"));
        QCOMPARE(shot.size(), Twips::Size(7410, 1740));
        QCOMPARE(At(shot, QPoint(3, 3)), QColor(224, 224, 224));
        QCOMPARE(box.Yes->geometry(), Twips::Rect(1650, 1080, 1185, 465));
        QCOMPARE(box.No->geometry(), Twips::Rect(4350, 1080, 1215, 465));
        // Some black text in each line.
        for (QLabel* line : {box.Title1, box.Title2}) {
            int dark = 0;
            const QRect r(line->mapTo(&box, QPoint(0, 0)), line->size());
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    dark += At(shot, QPoint(x, y)).lightness() < 80;
            QVERIFY(dark > 50);
        }
    }

    void notice() {
        QImage shot;
        EditorTest::WhenModal([&](QWidget* w) {
            shot = w->grab().toImage();
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));
        });
        Notice_Show(QStringLiteral("自己エリア外　ライトプロテクト"), &m_base->Session());
        Save(shot, QStringLiteral("notice"));
        QCOMPARE(shot.size(), Twips::Size(4455, 990));
        QCOMPARE(At(shot, QPoint(2, 2)), QColor(255, 255, 0));
    }

    void openingWindow() {
        QImage shot;
        EditorTest::WhenModal([&](QWidget* w) {
            shot = w->grab().toImage();
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));
        });
        PylOpning::Get().ShowModal(&m_base->Session());
        Save(shot, QStringLiteral("opening"));
        QCOMPARE(shot.size(), Twips::Size(9960, 5010));
        QCOMPARE(TitleCard().size(), QSize(663, 332));
        // Beyond the picture the window's own green shows.
        QCOMPARE(At(shot, QPoint(shot.width() - 1, shot.height() - 1)), QColor(224, 255, 224));
    }

    // Every window open at once (after the other cases, whose pictures show the
    // start-up windows only): the picture compared across changes of the code.
    void frameWithAllWindows() {
        m_base->BWin_HPB_Disp();
        m_base->BWin_MailSend_Disp();
        m_base->BWin_MailRecv_Disp();
        m_base->BWin_Arrange();
        m_base->Timer1_Timer();
        QTest::qWait(100);
        const QImage shot = m_base->grab().toImage();
        Save(shot, QStringLiteral("frame-all-windows"));
        const QList<QMdiSubWindow*> frames = m_base->MdiArea()->subWindowList();
        int visible = 0;
        for (QMdiSubWindow* f : frames) visible += f->isVisible();
        QCOMPARE(visible, 8);  // GM, HPB, Reg16, Reg64, three mail buffers, hint
        for (int i = 1; i <= 4; ++i) QCOMPARE(m_base->WinSW(i)->Colour(), RGB(207, 207, 207));
        QCOMPARE(m_base->WinSW(5)->Colour(), RGB(176, 207, 207));
        QCOMPARE(m_base->WinSW(6)->Colour(), RGB(144, 207, 144));
    }
};

QTEST_MAIN(TestScreens)
#include "tst_Screens.moc"
