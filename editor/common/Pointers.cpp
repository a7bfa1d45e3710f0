/*
 * Draws the editor's pointers from character pictures into a 32 x 32 image, then packs that image
 * into the bitmap and mask pair that a monochrome QCursor takes. Every pointer starts with the
 * same arrow, and the variant's mark (one or two exclamation bars, a boxed A or H) is stamped
 * beside it. Cursors are built on the first request and kept in a function-local map for the rest
 * of the run. PointerImage redraws the picture on each call.
 */
#include "Pointers.h"

#include <QBitmap>
#include <QPainter>
#include <array>
#include <map>

namespace {

// 'X' black, '.' white, ' ' transparent. The arrow's tip is the hot spot (0, 0).
const char* const kArrow[] = {
    "X",        "XX",       "X.X",       "X..X",       "X...X",       "X....X",
    "X.....X",  "X......X", "X.......X", "X........X", "X.....XXXXX", "X..X..X",
    "X.X X..X", "XX  X..X", "X    X..X", "     X..X",  "      XX",
};

const char* const kBang[] = {
    ".XX.", ".XX.", ".XX.", ".XX.", ".XX.", ".XX.", "....", ".XX.", ".XX.",
};

const char* const kBoxA[] = {
    "XXXXXXXXX", "XXXX.XXXX", "XXX.X.XXX", "XX.XXX.XX", "XX.XXX.XX",
    "XX.....XX", "XX.XXX.XX", "XX.XXX.XX", "XXXXXXXXX",
};
const char* const kBoxH[] = {
    "XXXXXXXXX", "XX.XXX.XX", "XX.XXX.XX", "XX.XXX.XX", "XX.....XX",
    "XX.XXX.XX", "XX.XXX.XX", "XX.XXX.XX", "XXXXXXXXX",
};

// Stamps a picture with its top-left corner at (x0, y0). Each row ends at its terminating null, so
// rows may differ in length, and a space leaves the pixel as it was.
template <size_t N>
void Put(QImage& img, const char* const (&rows)[N], int x0, int y0) {
    for (size_t y = 0; y < N; ++y) {
        for (int x = 0; rows[y][x]; ++x) {
            const char c = rows[y][x];
            if (c == 'X')
                img.setPixel(x0 + x, y0 + static_cast<int>(y), qRgba(0, 0, 0, 255));
            else if (c == '.')
                img.setPixel(x0 + x, y0 + static_cast<int>(y), qRgba(255, 255, 255, 255));
        }
    }
}

QImage Draw(Pointer which) {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    Put(img, kArrow, 0, 0);
    switch (which) {
        // Marks go at column 13, row 4, right of the arrow. The double mark puts two 4-wide bars
        // at columns 12 and 17, which leaves column 16 between them.
        case Pointer::Click: Put(img, kBang, 13, 4); break;
        case Pointer::DblClick:
            Put(img, kBang, 12, 4);
            Put(img, kBang, 17, 4);
            break;
        case Pointer::Ascii: Put(img, kBoxA, 13, 4); break;
        case Pointer::Hex: Put(img, kBoxH, 13, 4); break;
    }
    return img;
}

QCursor Make(Pointer which) {
    const QImage img = Draw(which);
    // Bitmap 1 + mask 1 = black, 0 + 1 = white, 0 + 0 = transparent.
    std::array<uchar, 32 * 4> bits{}, mask{};
    // Each row takes 4 bytes, 8 pixels a byte, with the lowest bit leftmost (Format_MonoLSB). For
    // example, pixel x = 13 of row 4 is bit 5 of byte 4*4 + 13/8 = 17.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            const size_t i = static_cast<size_t>(y * 4 + x / 8);
            const uchar bit = static_cast<uchar>(1u << (x % 8));
            mask[i] |= bit;
            // Every opaque pixel sets the mask. Black pixels (red channel 0) also set the bitmap,
            // and white pixels leave it clear.
            if (qRed(p) == 0) bits[i] |= bit;
        }
    }
    const QBitmap b = QBitmap::fromData(QSize(32, 32), bits.data(), QImage::Format_MonoLSB);
    const QBitmap m = QBitmap::fromData(QSize(32, 32), mask.data(), QImage::Format_MonoLSB);
    return QCursor(b, m, 0, 0);
}
}  // namespace

// The reference stays valid for later calls, because std::map never moves its elements when others
// are inserted.
const QCursor& PylCursor(Pointer which) {
    static std::map<Pointer, QCursor> cursors;
    auto it = cursors.find(which);
    if (it == cursors.end()) it = cursors.emplace(which, Make(which)).first;
    return it->second;
}

QImage PointerImage(Pointer which) { return Draw(which); }
