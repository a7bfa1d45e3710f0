// The one conversion between twips and pixels, from the screen's logical DPI.
#include "Twips.h"

#include <QScreen>
#include <QtTest>

// One inch is 1440 twips, so a pixel is 1440/dpi twips and conversions round to whole pixels.
class TestTwips : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Resetting to 0 after each case lets later cases follow the real screen again.
    void cleanup() { Twips::SetDpiForTest(0); }

    // At 96 dpi a pixel is 15 twips: 735 gives 49, and 97.5 gives 6.5, which rounds to 7. At 120
    // dpi, 195 gives 16.25, which rounds to 16.
    void conversions_data() {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("twips");
        QTest::addColumn<int>("pixels");
        QTest::newRow("96 dpi: 15 twips a pixel") << 96.0 << 15.0 << 1;
        QTest::newRow("96 dpi: character cell width") << 96.0 << 90.0 << 6;
        QTest::newRow("96 dpi: character cell height") << 96.0 << 195.0 << 13;
        QTest::newRow("96 dpi: bar") << 96.0 << 735.0 << 49;
        QTest::newRow("96 dpi: half pixel rounds") << 96.0 << 97.5 << 7;
        QTest::newRow("120 dpi: 12 twips a pixel") << 120.0 << 195.0 << 16;
        QTest::newRow("144 dpi: 10 twips a pixel") << 144.0 << 9960.0 << 996;
    }
    void conversions() {
        QFETCH(double, dpi);
        QFETCH(double, twips);
        QFETCH(int, pixels);
        Twips::SetDpiForTest(dpi);
        QCOMPARE(Twips::PerPixel(), 1440.0 / dpi);
        QCOMPARE(Twips::ToPx(twips), pixels);
        // Twips go through unrounded pixels and back unchanged.
        QCOMPARE(Twips::FromPx(Twips::ToPxF(twips)), twips);
    }

    void rectangles() {
        Twips::SetDpiForTest(96);
        // At 15 twips a pixel: 1230, 360, 585 and 375 become 82, 24, 39 and 25.
        QCOMPARE(Twips::Rect(1230, 360, 585, 375), QRect(82, 24, 39, 25));
        QCOMPARE(Twips::Size(3120, 1935), QSize(208, 129));
        QCOMPARE(Twips::Point(10305, 0), QPoint(687, 0));
        // The floating variant keeps half pixels: 97.5 twips stays 6.5.
        QCOMPARE(Twips::RectF(0, 97.5, 90, 195), QRectF(0, 6.5, 6, 13));
    }

    // With 0 set, the primary screen's vertical logical DPI decides, so 1440 twips is that DPI in
    // pixels, rounded.
    void followsTheScreen() {
        // Without a set value the primary screen's logical DPI decides, whatever it is.
        Twips::SetDpiForTest(0);
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(Twips::PerPixel(), 1440.0 / screen->logicalDotsPerInchY());
        QCOMPARE(Twips::ToPx(1440), qRound(screen->logicalDotsPerInchY()));
    }
};

QTEST_MAIN(TestTwips)
#include "tst_Twips.moc"
