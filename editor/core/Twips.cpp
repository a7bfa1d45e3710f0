/*
 * Converts twips to pixels through one cached factor, 1440 divided by the logical DPI. Every
 * conversion reads PerPixel, so SetDpiForTest, which clears the cache, changes all later results.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace Twips {
namespace {
double g_perPixel = 0.0;
double g_testDpi = 0.0;
}  // namespace

double PerPixel() {
    if (g_perPixel > 0.0) return g_perPixel;
    double dpi = g_testDpi;
    if (dpi <= 0.0) {
        QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
        dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        if (!(dpi > 0.0)) dpi = 96.0;
        // Without a GUI application or screen, the 96-dpi factor is returned but not cached, so
        // the real screen is read once it exists.
        if (!screen) return 1440.0 / dpi;  // no screen yet: do not remember
    }
    g_perPixel = 1440.0 / dpi;
    return g_perPixel;
}

void SetDpiForTest(double dpi) {
    g_testDpi = dpi;
    g_perPixel = 0.0;
}

double ToPxF(double twips) { return twips / PerPixel(); }
int ToPx(double twips) { return static_cast<int>(std::lround(twips / PerPixel())); }
double FromPx(double pixels) { return pixels * PerPixel(); }

QPoint Point(double left, double top) { return {ToPx(left), ToPx(top)}; }
QSize Size(double width, double height) { return {ToPx(width), ToPx(height)}; }
// Each value is rounded on its own: at 15 twips a pixel, left 10 and width 10 give 1 and 1, while
// the right edge at 20 would round to 1 by itself.
QRect Rect(double left, double top, double width, double height) {
    return {ToPx(left), ToPx(top), ToPx(width), ToPx(height)};
}
QRectF RectF(double left, double top, double width, double height) {
    return {ToPxF(left), ToPxF(top), ToPxF(width), ToPxF(height)};
}
}  // namespace Twips

Twips::ScreenSize Twips::PrimaryScreen() {
    ScreenSize size;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        size.height = static_cast<float>(FromPx(s->geometry().height()));
        size.width = static_cast<int32_t>(std::lround(FromPx(s->geometry().width())));
    }
    return size;
}
