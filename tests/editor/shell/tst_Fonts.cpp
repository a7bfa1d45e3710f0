// The bitmap faces: loaded from the program folder and really used for drawing
// (not replaced by a fallback face), with the sizes the layouts rest on.
#include "EditorTestSupport.h"
#include "Fonts.h"
#include "GlyphRuns.h"
#include "ProgramFolder.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The dark pixels of one character drawn alone in face f, as bytes (one per
// pixel of its cell); empty when it draws nothing.
QByteArray GlyphInk(const QFont& f, QChar c) {
    const QFontMetrics metrics(f);
    QImage img(metrics.maxWidth() * 2 + 4, metrics.height() + 4, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(2, 2 + metrics.ascent(), QString(c));
    p.end();
    QByteArray ink(img.width() * img.height(), '\0');
    bool any = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                ink[y * img.width() + x] = 1;
                any = true;
            }
    return any ? ink : QByteArray();
}
}  // namespace

class TestFonts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { EditorTest::Init(); }

    void facesAreLoaded() { QVERIFY(Fonts_Installed()); }

    void fixedFaceDrawsAsciiAndHalfWidthKatakana() {
        const QFont f = Font_MoragoFix(9.75);
        QCOMPARE(DrawingFamilies(f, QStringLiteral("Adr. +0 ~ 1F0 GM Ascii Dump")),
                 QStringList{"MoragoFix"});
        QCOMPARE(DrawingFamilies(f, QStringLiteral("\uFF61\uFF71\uFF9F")),
                 QStringList{"MoragoFix"});
    }

    void fixedFaceCellIsSixByThirteenPixels() {
        const QFontMetrics m(Font_MoragoFix(9.75));
        QCOMPARE(m.horizontalAdvance(QLatin1Char('W')), 6);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("0123456789ABCDEF")), 16 * 6);
        QCOMPARE(m.height(), 13);
    }

    // A full stop is a 2 x 2 dot, not a cross that reads as "+" in a row of them.
    void fullStopIsASquareDot() {
        const QFont f = Font_MoragoFix(9.75);
        QImage img(6, 13, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(0, QFontMetrics(f).ascent(), QStringLiteral("."));
        p.end();
        QRect ink;
        int count = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) {
                    ink |= QRect(x, y, 1, 1);
                    ++count;
                }
        QCOMPARE(count, 4);
        QCOMPARE(ink.size(), QSize(2, 2));
        QVERIFY(ink.bottom() >= QFontMetrics(f).ascent() - 1);  // on the base line
    }

    // Every printable ASCII and half-width katakana glyph of both faces leaves ink,
    // and no three draw the same (the glyphs a face lacks would draw nothing, or
    // one and the same box). With PYL71_SCREENSHOT_DIR=<folder> the sheet of them
    // all is saved there, to be looked at.
    void glyphSheet() {
        const QString dir = qEnvironmentVariable("PYL71_SCREENSHOT_DIR");
        const QList<QFont> faces = {Font_MoragoFix(9.75), Font_MoragoFix(9.75, true),
                                    Font_MoragoB(9.75, true), Font_MoragoB(10.5, true),
                                    Font_MoragoB(13.5, true)};
        QImage sheet(4 * (96 + 63) * 9 / 4, faces.size() * 2 * 22 + 8, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        p.setPen(Qt::black);
        int y = 4;
        for (const QFont& f : faces) {
            QString ascii, kana;
            for (char16_t c = 0x20; c < 0x7F; ++c) ascii += QChar(c);
            for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) kana += QChar(c);
            p.setFont(f);
            p.drawText(4, y + QFontMetrics(f).ascent(), ascii);
            p.drawText(4, y + 22 + QFontMetrics(f).ascent(),
                       kana + QStringLiteral(" ....++++ Val.  00 .A.B"));
            y += 44;
            QHash<QByteArray, QString> alike;  // a glyph's ink -> the characters that drew it
            for (const QString& row : {ascii, kana})
                for (const QChar c : row) {
                    if (c == QLatin1Char(' ')) continue;
                    const QByteArray ink = GlyphInk(f, c);
                    QVERIFY2(!ink.isEmpty(), qPrintable(QStringLiteral("%1 U+%2 draws nothing")
                                                            .arg(f.family())
                                                            .arg(c.unicode(), 4, 16)));
                    QString& same = alike[ink];
                    same += c;
                    QVERIFY2(same.size() < 3, qPrintable(f.family() + " draws alike: " + same));
                }
        }
        p.end();
        if (!dir.isEmpty()) QVERIFY(sheet.save(dir + QStringLiteral("/glyph-sheet.png")));
    }

    void boldFaceHasItsStrikes_data() {
        QTest::addColumn<double>("points");
        QTest::addColumn<int>("pixels");
        QTest::newRow("9.75 pt") << 9.75 << 13;
        QTest::newRow("10.5 pt") << 10.5 << 14;
        QTest::newRow("13.5 pt") << 13.5 << 18;
    }
    void boldFaceHasItsStrikes() {
        QFETCH(double, points);
        QFETCH(int, pixels);
        const QFont f = Font_MoragoB(points, true);
        QCOMPARE(DrawingFamilies(f, QStringLiteral("Global Memory / Register")),
                 QStringList{"Morago_b"});
        QCOMPARE(QFontMetrics(f).height(), pixels);
    }

    // "ＭＳ ゴシック" is drawn by the editor's own Japanese bitmap face, bold and
    // regular, full-width glyphs in 14 px cells and half-width ones in 7 px.
    void japaneseBitmapFaceDrawsMsGothic_data() {
        QTest::addColumn<bool>("bold");
        QTest::newRow("bold (dialogs)") << true;
        QTest::newRow("regular (title card)") << false;
    }
    void japaneseBitmapFaceDrawsMsGothic() {
        QFETCH(bool, bold);
        const QFont f = Font_MsGothic(11.25, bold);
        const QString text = QStringLiteral("ご注意ＧＭＭ中 (HZP71のレジスタ) ｱｲｳ？。");
        // Qt keeps a substituted family name in lower case.
        QCOMPARE(DrawingFamilies(f, text).join(',').toLower(),
                 QString::fromLatin1(JapaneseBitmapFamily).toLower());
        const QRawFont raw = GlyphRuns(f, text).value(0).rawFont();
        QCOMPARE(raw.pixelSize(), 14.0);
        QCOMPARE(raw.weight() >= QFont::Bold, bold);
        const QFontMetrics m(f);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("注")), 14);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("ＧＭＭ中")), 4 * 14);
        QCOMPARE(m.horizontalAdvance(QStringLiteral("HZP71 ｱ")), 7 * 7);
    }

    // A glyph the bitmap face lacks comes from another face of the system that
    // has it (the system's choice among its Japanese faces), not from a box.
    void glyphsTheBitmapFaceLacksFallBack() {
        const QString lacking = QStringLiteral("髙");  // not in JIS X 0208
        const QList<QGlyphRun> runs = GlyphRuns(Font_MsGothic(11.25, true), lacking);
        QCOMPARE(runs.size(), 1);
        const QRawFont raw = runs.first().rawFont();
        QVERIFY(raw.familyName().compare(QLatin1String(JapaneseBitmapFamily),
                                         Qt::CaseInsensitive) != 0);
        QVERIFY2(raw.supportsCharacter(lacking.at(0)), qPrintable(raw.familyName()));
    }

    void missingFontFileIsReported() {
        Fonts_Remove();
        QTemporaryDir empty;
        SetProgramFolder(empty.path());
        QVERIFY(!Fonts_Install());
        QVERIFY(!Fonts_Installed());
        SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
        QVERIFY(Fonts_Install());
    }

    void secondFileMissingRemovesTheFirst() {
        Fonts_Remove();
        QTemporaryDir dir;
        QVERIFY(
            QFile::copy(QStringLiteral(PYL71_BIN_DIR "/MORAFIX.FON"), dir.filePath("MORAFIX.FON")));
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
