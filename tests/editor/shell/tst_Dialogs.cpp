// The write dialog, the confirmation question, the notice and the opening window.
#include "DialogLook.h"
#include "EditorTestSupport.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "Twips.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using EditorTest::Session;

namespace {
// Opens the write dialog modally with the value, runs keys inside it, returns after it closed.
void RunWriteDialog(const QString& value, std::function<void(PylWWin&)> inside) {
    // The dialog is a single shared instance, so each run sets every text it shows before
    // Form_Setup.
    PylWWin& w = PylWWin::Get();
    w.Wdata = value;
    w.DNAME = QStringLiteral("SCR   : 15- 0");
    w.DADR = QStringLiteral("Address = 366h");
    w.Form_Setup();
    // The callback is registered before ShowModal because ShowModal does not return until the
    // dialog has closed. Every caller here ends its callback by closing the dialog with Write,
    // Cancel, Escape, Return or Enter.
    EditorTest::WhenModal([inside](QWidget* modal) { inside(*static_cast<PylWWin*>(modal)); });
    w.ShowModal();
}

void Keys(QWidget* target, const QList<int>& keys) {
    // The test data stores keys as int, so each value is cast back to Qt::Key before it is
    // clicked.
    for (int k : keys) QTest::keyClick(target, static_cast<Qt::Key>(k));
}
}  // namespace

// The dialogs come from Get() as shared instances that keep state across tests. Each test
// therefore sets the fields it later reads, such as MsgAns or the timer interval.
class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }

    void writeDialogLook() {
        PylWWin& w = PylWWin::Get();
        QCOMPARE(w.windowTitle(), QStringLiteral("Write Window"));
        QCOMPARE(w.size(), Twips::Size(3120, 1935));
        QCOMPARE(w.WriteButton()->text(), QStringLiteral("Write"));
        QCOMPARE(w.CancelButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(w.WriteButton()->isDefault());
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        // The four digit labels sit 130 twips apart, starting at 50: 50, 180, 310 and 440.
        for (int i = 0; i < 4; ++i) QCOMPARE(w.DigitLabel(i)->x(), Twips::ToPx(i * 130 + 50));
    }

    void formSetupShowsTheGivenTexts() {
        PylWWin& w = PylWWin::Get();
        w.Wdata = QStringLiteral("12AB");
        w.DNAME = QStringLiteral("MB = 05h");
        w.DADR = QStringLiteral("Address = 02Ah");
        w.Form_Setup();
        QCOMPARE(w.Digits(), QStringLiteral("12AB"));
        // Form_Setup puts the cursor back on the first digit and shows DNAME and DADR as given.
        QCOMPARE(w.CursorPosition(), 0);
        QVERIFY(w.findChildren<QLabel*>().size() > 0);
        bool adr = false, reg = false;
        for (QLabel* l : w.findChildren<QLabel*>()) {
            adr |= l->text() == QStringLiteral("Address = 02Ah");
            reg |= l->text() == QStringLiteral("MB = 05h");
        }
        QVERIFY(adr && reg);
    }

    void keys_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("beeps");
        // The cursor stops at 3, so the fifth digit lands on position 3: 1234 becomes 1235.
        QTest::newRow("five digits: the fifth overwrites the fourth")
            << "0000" << QList<int>{Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5} << "1235"
            << 3 << 0;
        // keyClick sends lowercase letters here, and the digits show them in uppercase.
        QTest::newRow("lower and upper case a-f")
            << "0000" << QList<int>{Qt::Key_A, Qt::Key_F, Qt::Key_C} << "AFC0" << 3 << 0;
        QTest::newRow("backspace at 0 beeps")
            << "1234" << QList<int>{Qt::Key_Backspace} << "1234" << 0 << 1;
        QTest::newRow("right at 3 beeps")
            << "1234" << QList<int>{Qt::Key_End, Qt::Key_Right} << "1234" << 3 << 1;
        // Trace: End goes to 3, Delete to 2, Backspace to 1, and 9 is written at 1, giving 1934
        // with the cursor at 2. Delete and Backspace erase nothing.
        QTest::newRow("delete and backspace only move")
            << "1234" << QList<int>{Qt::Key_End, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_9}
            << "1934" << 2 << 0;
        // Up moves right and Down moves left: 0 to 1 to 2, back to 1, then 7 at 1 gives 1734.
        QTest::newRow("up and down")
            << "1234" << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_7} << "1734" << 2
            << 0;
        QTest::newRow("home") << "1234" << QList<int>{Qt::Key_End, Qt::Key_Home, Qt::Key_8}
                              << "8234" << 1 << 0;
        // Keys that are not hex digits or movement keys change nothing and do not beep.
        QTest::newRow("other keys do nothing")
            << "1234"
            << QList<int>{Qt::Key_G, Qt::Key_Space, Qt::Key_Tab, Qt::Key_F1, Qt::Key_Minus}
            << "1234" << 0 << 0;
        // Each refused move beeps: Left at 0 and Up at 3 give two beeps.
        QTest::newRow("left at 0 and up at 3")
            << "0000" << QList<int>{Qt::Key_Left, Qt::Key_End, Qt::Key_Up} << "0000" << 3 << 2;
    }
    void keys() {
        QFETCH(QString, start);
        QFETCH(QList<int>, keys);
        QFETCH(QString, digits);
        QFETCH(int, position);
        QFETCH(int, beeps);
        const int before = BeepCount();
        QString seen;
        int pos = -1;
        RunWriteDialog(start, [&](PylWWin& w) {
            // Keys go to the focused child when there is one; otherwise they go to the dialog
            // itself.
            Keys(w.focusWidget() ? w.focusWidget() : &w, keys);
            seen = w.Digits();
            pos = w.CursorPosition();
            QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Escape);
        });
        QCOMPARE(seen, digits);
        QCOMPARE(pos, position);
        QCOMPARE(BeepCount() - before, beeps);
        QVERIFY(!PylWWin::Get().WriteGo);
        // Escape cancels. WriteGo stays false, and Wdata keeps the given value even though the
        // digits were edited.
        QCOMPARE(PylWWin::Get().Wdata, start);  // cancel keeps the given value
    }

    void keypadDigits() {
        RunWriteDialog(QStringLiteral("0000"), [](PylWWin& w) {
            // Keypad digits are accepted like the main row, and keypad Enter writes: 4 and 2 give
            // 4200.
            QTest::keyClick(&w, Qt::Key_4, Qt::KeypadModifier);
            QTest::keyClick(&w, Qt::Key_2, Qt::KeypadModifier);
            QTest::keyClick(&w, Qt::Key_Enter, Qt::KeypadModifier);
        });
        QVERIFY(PylWWin::Get().WriteGo);
        QCOMPARE(PylWWin::Get().Wdata, QStringLiteral("4200"));
    }

    void enterWritesWhateverHasTheFocus() {
        RunWriteDialog(QStringLiteral("0000"), [](PylWWin& w) {
            w.CancelButton()->setFocus();
            QTest::keyClick(w.CancelButton(), Qt::Key_B);
            // Return writes even when the Cancel button has the focus, and the typed B still
            // reaches the first digit.
            QTest::keyClick(w.CancelButton(), Qt::Key_Return);
        });
        QVERIFY(PylWWin::Get().WriteGo);
        QCOMPARE(PylWWin::Get().Wdata, QStringLiteral("B000"));
    }

    void cancelButtonAndReopen() {
        RunWriteDialog(QStringLiteral("ABCD"), [](PylWWin& w) {
            QTest::keyClick(&w, Qt::Key_1);
            QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
        });
        QVERIFY(!PylWWin::Get().WriteGo);
        QCOMPARE(PylWWin::Get().Wdata, QStringLiteral("ABCD"));
        // Clicking Cancel hides the dialog and throws away the typed 1.
        QVERIFY(!PylWWin::Get().isVisible());
        // After a Write the caller gives the new value; the cursor starts at 0 again.
        int pos = -1;
        QString shown;
        RunWriteDialog(QStringLiteral("5678"), [&](PylWWin& w) {
            pos = w.CursorPosition();
            shown = w.Digits();
            QTest::mouseClick(w.WriteButton(), Qt::LeftButton);
        });
        QCOMPARE(pos, 0);
        QCOMPARE(shown, QStringLiteral("5678"));
        QVERIFY(PylWWin::Get().WriteGo);
    }

    void clickingADigitMovesTheCursor() {
        RunWriteDialog(QStringLiteral("0000"), [](PylWWin& w) {
            // Clicking the third label moves the cursor to index 2, so E gives 00E0.
            QTest::mouseClick(w.DigitLabel(2), Qt::LeftButton);
            QTest::keyClick(&w, Qt::Key_E);
            QTest::keyClick(&w, Qt::Key_Return);
        });
        QCOMPARE(PylWWin::Get().Wdata, QStringLiteral("00E0"));
    }

    void cursorBarBlinks() {
        PylWWin& w = PylWWin::Get();
        const bool first = w.CursorBarVisible();
        // Each wait allows up to 2000 ms for one flip, so the bar has to change in both directions
        // within that time.
        QTRY_VERIFY_WITH_TIMEOUT(w.CursorBarVisible() != first, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(w.CursorBarVisible() == first, 2000);
    }

    void questions_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title1");
        QTest::addColumn<QString>("title2");
        QTest::addColumn<bool>("yes");
        QTest::newRow("start-up, yes") << " 選択してください "
                                       << "　アプリケーションの初期化を行いますか？　"
                                       << " (HZP71のレジスタとメモリを初期化します) " << true;
        QTest::newRow("reset, no")
            << " 選択してください "
            << "ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。　　"
            << " （現在稼動中である場合は、ネットワークが停止します）" << false;
        QTest::newRow("quit, yes") << " PYLeditor71  "
                                   << " ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?"
                                   << "" << true;
    }
    void questions() {
        QFETCH(QString, caption);
        QFETCH(QString, title1);
        QFETCH(QString, title2);
        QFETCH(bool, yes);
        // MsgAns is preset to the opposite answer, so only the click can make the checks below
        // pass.
        PylMsgBox::Get().MsgAns = !yes;
        int title1Top = -1;
        QString seenCaption;
        EditorTest::WhenModal([&](QWidget* w) {
            auto* box = static_cast<PylMsgBox*>(w);
            seenCaption = box->windowTitle();
            title1Top = box->Title1->y();
            QVERIFY(box->Yes->isVisible() && box->No->isVisible());
            QTest::mouseClick(yes ? box->Yes : box->No, Qt::LeftButton);
        });
        QCOMPARE(MsgBox_Ask(caption, title1, title2), yes);
        QCOMPARE(PylMsgBox::Get().MsgAns, yes);
        QCOMPARE(seenCaption, caption);
        // Title1 starts at 450 twips when the second title is empty and at 180 twips otherwise.
        QCOMPARE(title1Top, Twips::ToPx(title2.isEmpty() ? 450 : 180));
    }

    void questionCannotBeEscaped() {
        PylMsgBox::Get().MsgAns = false;
        EditorTest::WhenModal([](QWidget* w) {
            auto* box = static_cast<PylMsgBox*>(w);
            // Neither Escape nor close() ends the question. Only Yes, pressed here with Space,
            // ends it, and the preset false shows that Yes set the answer.
            QTest::keyClick(box, Qt::Key_Escape);
            box->close();
            QVERIFY(box->isVisible());
            QTest::keyClick(box->Yes, Qt::Key_Space);
        });
        QVERIFY(MsgBox_Ask(QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("b")));
        QCOMPARE(PylMsgBox::Get().size(), Twips::Size(7410, 1740));
    }

    void noticeClosesOnClick_data() {
        QTest::addColumn<int>("target");  // 0 window, 1 MSG1, 2 MSG2
        QTest::newRow("window") << 0;
        QTest::newRow("heading") << 1;
        QTest::newRow("text") << 2;
    }
    void noticeClosesOnClick() {
        QFETCH(int, target);
        const int before = BeepCount();
        // Closed by the click, not by its 2000 ms timer (which never fires).
        int ticks = 0;
        // The connection is removed after the notice closes, because the lambda refers to a local
        // that goes away when the test returns.
        const QMetaObject::Connection counter =
            QObject::connect(PylJMsg::Get().Timer1, &QTimer::timeout, [&ticks] { ++ticks; });
        QString msg1, msg2;
        EditorTest::WhenModal([&](QWidget* w) {
            auto* n = static_cast<PylJMsg*>(w);
            msg1 = n->MSG1->text();
            msg2 = n->MSG2->text();
            // The window itself is clicked at (2, 2) because a click at the default point, the
            // window's centre, could land on a label instead.
            QWidget* where = target == 0   ? static_cast<QWidget*>(n)
                             : target == 1 ? n->MSG1
                                           : n->MSG2;
            QTest::mouseClick(where, Qt::LeftButton, {}, target == 0 ? QPoint(2, 2) : QPoint());
        });
        Notice_Show(QStringLiteral("このレジスタは、リード専用です"));
        QObject::disconnect(counter);
        QCOMPARE(ticks, 0);
        // Each notice beeps once, and the click also stops its timer.
        QCOMPARE(BeepCount() - before, 1);
        QCOMPARE(msg1, QStringLiteral("ご注意"));
        QCOMPARE(msg2, QStringLiteral("このレジスタは、リード専用です"));
        QVERIFY(!PylJMsg::Get().Timer1->isActive());
    }

    void noticeClosesByItselfAtTheWriteDialogsPlace() {
        // The notice opens at the write dialog's frame top-left, whatever that position is.
        PylWWin::Get().SetTopLeftTw(1500, 3000);
        QPoint at;
        EditorTest::WhenModal([&](QWidget* w) { at = w->pos(); }, 10000);
        QElapsedTimer t;
        t.start();
        Notice_Show(QStringLiteral("ＧＭＭ中　ライトプロテクト"));
        // The 1500 ms lower bound leaves room for timer slack below the 2000 ms interval.
        QVERIFY(t.elapsed() >= 1500);  // a 2000 ms timer, not a click
        QCOMPARE(at, PylWWin::Get().frameGeometry().topLeft());
        QCOMPARE(PylJMsg::Get().size(), Twips::Size(4455, 990));
        QVERIFY(PylJMsg::Get().windowFlags() & Qt::FramelessWindowHint);
    }

    void openingWindow() {
        // Its first Get() starts a 3000 ms timer.
        PylOpning& o = PylOpning::Get();  // first load: 3000 ms, running
        QCOMPARE(o.Timer1->interval(), 3000);
        QVERIFY(o.Timer1->isActive());
        QCOMPARE(o.size(), Twips::Size(9960, 5010));
        // Clicked away: its 3000 ms timer never fires.
        int ticks = 0;
        const QMetaObject::Connection counter =
            QObject::connect(o.Timer1, &QTimer::timeout, [&ticks] { ++ticks; });
        EditorTest::WhenModal(
            [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10)); });
        o.ShowModal();
        QObject::disconnect(counter);
        QCOMPARE(ticks, 0);
        // The click stops the timer, so no tick can arrive later.
        QVERIFY(!o.Timer1->isActive());
        QElapsedTimer t;
        // Its own tick closes it.
        o.Timer1->setInterval(300);
        o.Timer1->start();
        t.restart();
        o.ShowModal();
        // With a 300 ms interval the showing ends by itself; 250 ms leaves room for timer slack.
        QVERIFY(t.elapsed() >= 250);
        QVERIFY(!o.isVisible());

        // A stale tick cannot hide a later showing: clicked away before its
        // tick, the timer stops with the click, and the next showing stays
        // until it is clicked, well past the tick that was due.
        o.Timer1->start();
        EditorTest::WhenModal(
            [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10)); });
        o.ShowModal();
        QVERIFY(!o.Timer1->isActive());
        // The flag is held through a shared pointer so that the test and the copied callback read
        // and write the same value.
        auto shownAfterTick = std::make_shared<bool>(false);
        EditorTest::WhenModal([shownAfterTick](QWidget* w) {
            QTest::qWait(900);
            *shownAfterTick = w->isVisible();
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
        });
        o.ShowModal();
        QVERIFY(*shownAfterTick);
        QVERIFY(!o.isVisible());
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_Dialogs.moc"
