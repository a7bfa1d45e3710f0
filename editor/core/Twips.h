// Twips: the editor's one unit of geometry (1/1440 inch). Every position and size
// of the editor's windows is written in twips and turned into pixels here, from
// the logical DPI of the screen (15 twips to a pixel at 96 dpi).
#pragma once
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <cstdint>

namespace Twips {
// Twips per pixel of the primary screen (15 at 96 dpi). Read once from the
// screen's logical DPI when the first conversion runs after QApplication exists.
double PerPixel();
// For tests: pretend a screen of this logical DPI (0 = read the screen again).
void SetDpiForTest(double dpi);

double ToPxF(double twips);    // exact, for painting at fractional positions
int ToPx(double twips);        // rounded to the nearest pixel
double FromPx(double pixels);  // pixels -> twips

QPoint Point(double left, double top);
QSize Size(double width, double height);
QRect Rect(double left, double top, double width, double height);
QRectF RectF(double left, double top, double width, double height);

// The primary screen's size in twips (0 without a screen).
struct ScreenSize {
    float height = 0.0f;
    int32_t width = 0;
};
ScreenSize PrimaryScreen();
}  // namespace Twips
