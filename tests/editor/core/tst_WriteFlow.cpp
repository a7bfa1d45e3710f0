// The editing of one chip word without widgets: the write dialog's place and the
// order of dialog, notice and write.
#include "WriteFlow.h"

#include <QStringList>
#include <QtTest>

class TestWriteFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dialogTop_data() {
        QTest::addColumn<double>("below");
        QTest::addColumn<double>("expected");
        // Screen 12000 twips high, dialog 2340 twips: the flip starts past 9300.
        QTest::newRow("high on the screen: below the item") << 3000.0 << 3000.0;
        QTest::newRow("at the limit: still below") << 9300.0 << 9300.0;
        QTest::newRow("past the limit: above the item") << 9301.0 << 9301.0 - 2340 - 270;
        QTest::newRow("off the screen: above the item") << 13000.0 << 13000.0 - 2340 - 270;
    }
    void dialogTop() {
        QFETCH(double, below);
        QFETCH(double, expected);
        QCOMPARE(WriteDialogTop(below, 12000, 2340), expected);
    }

    void steps_data() {
        QTest::addColumn<bool>("userWrites");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cancel: nothing written, marking still taken away")
            << false << QStringLiteral("protected") << QStringList{"ask 12AB", "after"};
        QTest::newRow("write without notice")
            << true << QString() << QStringList{"ask 12AB", "after", "write BEEF"};
        QTest::newRow("write with notice: the notice comes first")
            << true << QStringLiteral("protected")
            << QStringList{"ask 12AB", "after", "notice protected", "write BEEF"};
    }
    void steps() {
        QFETCH(bool, userWrites);
        QFETCH(QString, notice);
        QFETCH(QStringList, expected);
        QStringList log;
        WriteSteps s;
        s.ask = [&](QString& value) {
            log << QStringLiteral("ask ") + value;
            value = QStringLiteral("BEEF");
            return userWrites;
        };
        s.afterDialog = [&] { log << QStringLiteral("after"); };
        s.notice = [&] { return notice; };
        s.showNotice = [&](const QString& text) { log << QStringLiteral("notice ") + text; };
        s.write = [&](const QString& value) { log << QStringLiteral("write ") + value; };
        QCOMPARE(RunWriteSteps(QStringLiteral("12AB"), s), userWrites);
        QCOMPARE(log, expected);
    }

    void noticeIsDecidedAfterTheDialog() {
        // The status poll keeps running while the dialog is open: the notice must
        // follow the state at the moment of writing, not when the dialog opened.
        bool protectedNow = false;
        QStringList shown;
        WriteSteps s;
        s.ask = [&](QString&) {
            protectedNow = true;
            return true;
        };
        s.notice = [&] { return protectedNow ? QStringLiteral("protected") : QString(); };
        s.showNotice = [&](const QString& text) { shown << text; };
        QVERIFY(RunWriteSteps(QStringLiteral("0000"), s));
        QCOMPARE(shown, QStringList{QStringLiteral("protected")});
    }
};

QTEST_GUILESS_MAIN(TestWriteFlow)
#include "tst_WriteFlow.moc"
