// The Japanese texts of the question and the notice fit their labels, drawn with
// the face the labels really use: nothing of a text is cut off at either end.
#include "DialogLook.h"
#include "EditorTestSupport.h"
#include "Fonts.h"
#include "GlyphRuns.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "Twips.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Columns of the label's rectangle in the grabbed dialog that hold text ink.
QPair<int, int> InkColumns(const QImage& shot, const QRect& r) {
    int first = -1, last = -1;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (qGray(shot.pixel(x, y)) < 64) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}
}  // namespace

class TestTextFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }

    void everyTextFitsItsLabel_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        const QStringList title1 = {
            QStringLiteral("　アプリケーションの初期化を行いますか？　"),
            QStringLiteral(
                "ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。　　"),
            QStringLiteral(" ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?"),
            QStringLiteral(" ボードのハードウエア・リセットを本当に行いますか？。"),
        };
        const QStringList title2 = {
            QStringLiteral(" (HZP71のレジスタとメモリを初期化します) "),
            QStringLiteral(" （現在稼動中である場合は、ネットワークが停止します）"),
        };
        const QStringList notices = {
            QStringLiteral("このレジスタは、リード専用です"),
            QStringLiteral("ＧＭＭ中以外はライトプロテクト"),
            QStringLiteral("ＧＭＭ中　ライトプロテクト"),
            QStringLiteral("自己エリア外　ライトプロテクト"),
        };
        for (const QString& t : title1)
            QTest::newRow(qPrintable("Title1 " + t.trimmed().left(8))) << "Title1" << t;
        for (const QString& t : title2)
            QTest::newRow(qPrintable("Title2 " + t.trimmed().left(8))) << "Title2" << t;
        QTest::newRow("MSG1") << "MSG1" << QStringLiteral("ご注意");
        for (const QString& t : notices)
            QTest::newRow(qPrintable("MSG2 " + t.left(8))) << "MSG2" << t;
    }
    void everyTextFitsItsLabel() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        PylMsgBox& box = PylMsgBox::Get();
        PylJMsg& notice = PylJMsg::Get();
        QLabel* l = label == "Title1"   ? box.Title1
                    : label == "Title2" ? box.Title2
                    : label == "MSG1"   ? notice.MSG1
                                        : notice.MSG2;
        auto* fit = qobject_cast<FitLabel*>(l);
        QVERIFY(fit);
        l->setText(text);
        // The notice's heading label reaches past the window; only what lies inside counts.
        const int width = std::min(l->contentsRect().width(), l->window()->width() - l->x());
        const TextFit f = FitText(l->font(), text, width);
        QVERIFY2(f.fits, qPrintable(text));
        QVERIFY(QFontMetrics(FittedFont(l->font(), f)).horizontalAdvance(f.text) <= width);
        QCOMPARE(f.text.trimmed(), text.trimmed());  // only blanks around the text may go
        QVERIFY(f.letterSpacing <= 0 && f.letterSpacing >= -kMaxTighten);
        QCOMPARE(DrawingFamilies(FittedFont(l->font(), f), f.text).join(',').toLower(),
                 QString::fromLatin1(JapaneseBitmapFamily).toLower());
    }

    void fitRule_data() {
        QTest::addColumn<int>("width");  // in full-width characters of the face
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<bool>("fits");
        const QString core = QStringLiteral("レジスタを初期化");  // 8 characters
        const QString padded = QStringLiteral("　") + core + QStringLiteral("　");
        QTest::newRow("fits as it is") << 10 << padded << padded << 0 << true;
        QTest::newRow("blanks around it dropped") << 8 << padded << core << 0 << true;
        QTest::newRow("tightened by a pixel") << 7 << core << core << -2 << true;
        QTest::newRow("too wide: left as it is") << 5 << padded << padded << 0 << false;
    }
    void fitRule() {
        QFETCH(int, width);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(int, spacing);
        QFETCH(bool, fits);
        const QFont font = PylMsgBox::Get().Title1->font();
        const int cell = QFontMetrics(font).horizontalAdvance(QStringLiteral("レ"));
        QCOMPARE(cell, 14);
        // 7 cells hold 8 characters moved 2 px closer (8 x 12 = 96 <= 98), not 1 px (104).
        const TextFit f = FitText(font, text, width * cell);
        QCOMPARE(f.text, shown);
        QCOMPARE(f.letterSpacing, spacing);
        QCOMPARE(f.fits, fits);
    }

    // The reset question on the screen: its first line is whole, with blank
    // background at both ends of its label.
    void resetQuestionIsNotCut() {
        PylBase base;
        base.show();
        QImage shot;
        QRect title1;
        EditorTest::WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<PylMsgBox*>(w);
            if (!box) return;
            shot = box->grab().toImage();
            title1 = box->Title1->geometry();
            QTest::mouseClick(box->No, Qt::LeftButton);
        });
        base.ResetSW_DblClick();
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
        if (!dir.isEmpty()) QVERIFY(shot.save(dir + QStringLiteral("/reset-question.png")));
        const auto [first, last] = InkColumns(shot, title1);
        QVERIFY(first > title1.left() + 1);
        QVERIFY(last < title1.right() - 1);
        // Centred: the margins differ by less than a character cell (the ink of
        // "。" sits at the left of its cell).
        QVERIFY(std::abs((first - title1.left()) - (title1.right() - last)) < 14);
    }
};

QTEST_MAIN(TestTextFit)
#include "tst_TextFit.moc"
