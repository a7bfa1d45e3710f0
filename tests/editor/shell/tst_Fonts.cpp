// The two bitmap faces: loaded from the program folder and really used for
// drawing (not replaced by a fallback face), with the sizes the layouts rest on.
#include "EditorTestSupport.h"
#include "Fonts.h"
#include "ProgramFolder.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>

namespace {
// The families of the faces that actually drew each glyph run of the text.
QStringList DrawingFamilies(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families << run.rawFont().familyName();
    families.removeDuplicates();
    return families;
}
}  // namespace

class TestFonts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }

    void facesAreLoaded() { QVERIFY(Fonts_Installed()); }

    void fixedFaceDrawsAsciiAndHalfWidthKatakana()
    {
        const QFont f = Font_MoragoFix(9.75);
        QCOMPARE(DrawingFamilies(f, QStringLiteral("Adr. +0 ~ 1F0 GM Ascii Dump")), QStringList{"MoragoFix"});
        QCOMPARE(DrawingFamilies(f, QStringLiteral("\uFF61\uFF71\uFF9F")), QStringList{"MoragoFix"});
    }

    void fixedFaceCellIsSixByThirteenPixels()
    {
        const QFontMetrics m(Font_MoragoFix(9.75));
        QCOMPARE(m.horizontalAdvance(QLatin1Char('W')), 6);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("0123456789ABCDEF")), 16 * 6);
        QCOMPARE(m.height(), 13);
    }

    void boldFaceHasItsStrikes_data()
    {
        QTest::addColumn<double>("points");
        QTest::addColumn<int>("pixels");
        QTest::newRow("9.75 pt") << 9.75 << 13;
        QTest::newRow("10.5 pt") << 10.5 << 14;
        QTest::newRow("13.5 pt") << 13.5 << 18;
    }
    void boldFaceHasItsStrikes()
    {
        QFETCH(double, points);
        QFETCH(int, pixels);
        const QFont f = Font_MoragoB(points, true);
        QCOMPARE(DrawingFamilies(f, QStringLiteral("Global Memory / Register")), QStringList{"Morago_b"});
        QCOMPARE(QFontMetrics(f).height(), pixels);
    }

    void japaneseFaceStandsInForMsGothic()
    {
        const QStringList families = DrawingFamilies(Font_MsGothic(11.25, true), QStringLiteral("ご注意ＧＭＭ中"));
        QCOMPARE(families.size(), 1);
        QVERIFY2(families.first().contains(QStringLiteral("IPA"), Qt::CaseInsensitive), qPrintable(families.first()));
    }

    void missingFontFileIsReported()
    {
        Fonts_Remove();
        QTemporaryDir empty;
        SetProgramFolder(empty.path());
        QVERIFY(!Fonts_Install());
        QVERIFY(!Fonts_Installed());
        SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
        QVERIFY(Fonts_Install());
    }

    void secondFileMissingRemovesTheFirst()
    {
        Fonts_Remove();
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(PYL71_BIN_DIR "/MORAFIX.FON"), dir.filePath("MORAFIX.FON")));
        SetProgramFolder(dir.path());
        QVERIFY(!Fonts_Install());
        QVERIFY(!Fonts_Installed());
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("MoragoFix")));
        SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
        QVERIFY(Fonts_Install());
    }
};

QTEST_MAIN(TestFonts)
#include "tst_Fonts.moc"
