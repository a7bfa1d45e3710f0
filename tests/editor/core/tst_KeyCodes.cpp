// The editor's one key-code table: Qt keys as the virtual-key numbers the
// windows' key handlers use.
#include "KeyCodes.h"

#include <QtTest>

// Each row gives a Qt key, whether it came from the keypad, and the virtual-key code the one
// translation table must return for it.
class TestKeyCodes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void translation_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keypad");
        QTest::addColumn<int>("code");
        // Without the keypad flag, digits and letters keep Qt's own key value (Qt::Key_7 is 55,
        // Qt::Key_A is 65); the next row shows the flag changes the code for the same key.
        QTest::newRow("digit") << int(Qt::Key_7) << false << 55;
        QTest::newRow("keypad digit") << int(Qt::Key_7) << true << 103;
        QTest::newRow("letter A") << int(Qt::Key_A) << false << 65;
        QTest::newRow("letter Z") << int(Qt::Key_Z) << false << 90;
        QTest::newRow("F1") << int(Qt::Key_F1) << false << int(vk::F1);
        QTest::newRow("F2") << int(Qt::Key_F2) << false << int(vk::F2);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true << int(vk::Return);
        QTest::newRow("Return") << int(Qt::Key_Return) << false << 13;
        // Backtab, which Qt sends for Shift+Tab, must give the same code as Tab.
        QTest::newRow("Backtab as Tab") << int(Qt::Key_Backtab) << false << 9;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << false << 8;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false << 27;
        QTest::newRow("Home") << int(Qt::Key_Home) << false << 36;
        QTest::newRow("arrow Down") << int(Qt::Key_Down) << false << 40;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << false << 46;
        // A key the table lacks translates to 0.
        QTest::newRow("key without a code") << int(Qt::Key_Percent) << false << 0;
    }
    void translation() {
        QFETCH(int, key);
        QFETCH(bool, keypad);
        QFETCH(int, code);
        // Both overloads must agree with the row; in the event form the keypad flag travels only
        // as Qt::KeypadModifier.
        QCOMPARE(VirtualKey(key, keypad), code);
        const QKeyEvent event(QEvent::KeyPress, key, keypad ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(VirtualKey(event), code);
    }
};

QTEST_GUILESS_MAIN(TestKeyCodes)
#include "tst_KeyCodes.moc"
