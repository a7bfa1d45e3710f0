/*
 * Paints the opening title card and the frame icon into images in code. TitleCard fills a 663 x
 * 332 RGB image with a dark band holding the program's name and version, then the board line and a
 * line of description. Below them a framed legend pairs each of the four pointer images with its
 * translated text. EditorIconImage paints a 32 x 32 transparent chip with four pins on each side
 * and "71" on its body.
 */
#include "TitleCard.h"

#include "Fonts.h"
#include "Pointers.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

QImage TitleCard() {
    QImage img(663, 332, QImage::Format_RGB32);
    img.fill(QColor(224, 255, 224));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // A dark green band behind the name.
    p.fillRect(QRect(0, 0, 663, 96), QColor(0, 96, 64));
    p.fillRect(QRect(0, 96, 663, 4), QColor(0, 160, 96));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(50);
    name.setBold(true);
    name.setItalic(true);
    p.setFont(name);
    // The name is drawn twice: first in dark green, 3 px right and down, as a shadow, then in
    // white over it.
    p.setPen(QColor(0, 40, 24));
    p.drawText(QPoint(27, 68), QStringLiteral("PYLeditor71J"));
    p.setPen(QColor(255, 255, 255));
    p.drawText(QPoint(24, 65), QStringLiteral("PYLeditor71J"));

    QFont ver(QStringLiteral("DejaVu Sans"));
    ver.setPixelSize(20);
    ver.setBold(true);
    p.setFont(ver);
    p.setPen(QColor(255, 255, 160));
    // The version is right-aligned in the box from x 480 to 640 px.
    p.drawText(QRect(480, 40, 160, 30), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Ver1.00"));

    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(18);
    sub.setBold(true);
    p.setFont(sub);
    p.setPen(QColor(0, 64, 32));
    p.drawText(QPoint(26, 130), QStringLiteral("for PYL-71USB-QRS"));

    QFont jp = Font_MsGothic(11.25, false);
    // Setting a pixel size overrides the point size the font was made with.
    jp.setPixelSize(16);
    jp.setBold(false);
    p.setFont(jp);
    p.setPen(Qt::black);
    p.drawText(QPoint(26, 166),
               QCoreApplication::translate(
                   "TitleCard", "このシステムは、ＨＺＰ７１内部のメモリをエディットできます。"));

    // Legend of the pointers, two columns of two.
    p.setPen(QColor(0, 96, 64));
    p.drawRect(QRect(16, 186, 630, 132));
    const struct {
        Pointer pointer;
        const char* text;
    } legend[] = {
        {Pointer::Click, QT_TRANSLATE_NOOP("TitleCard", "左クリックで操作できます。")},
        {Pointer::DblClick, QT_TRANSLATE_NOOP("TitleCard", "左ダブル・クリックで操作できます。")},
        {Pointer::Ascii, QT_TRANSLATE_NOOP("TitleCard", "アスキー文字入力が可能です。")},
        {Pointer::Hex, QT_TRANSLATE_NOOP("TitleCard", "１６進データ入力が可能です。")},
    };
    jp.setPixelSize(14);
    p.setFont(jp);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < 4; ++i) {
        // Two columns 310 px apart and two rows 56 px apart: i = 0..3 gives (32,200), (342,200),
        // (32,256) and (342,256).
        const int x = 32 + (i % 2) * 310;
        const int y = 200 + (i / 2) * 56;
        // Each pointer sits on a white square that reaches 2 px beyond a 32 x 32 area on every
        // side; its text starts 44 px to the right.
        p.fillRect(QRect(x - 2, y - 2, 36, 36), Qt::white);
        p.drawImage(QPoint(x, y), PointerImage(legend[i].pointer));
        p.setPen(Qt::black);
        p.drawText(QRect(x + 44, y, 260, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   QCoreApplication::translate("TitleCard", legend[i].text));
    }
    // The painter is ended before the image is returned.
    p.end();
    return img;
}

QImage EditorIconImage() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Pins on both sides of a dark chip body.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(192, 192, 192));
    for (int i = 0; i < 4; ++i) {
        // The pins are 4 x 3 px, at y 6, 12, 18 and 24, against each side.
        p.drawRect(1, 6 + i * 6, 4, 3);
        p.drawRect(27, 6 + i * 6, 4, 3);
    }
    p.setBrush(QColor(0, 96, 64));
    // With no pen, the body spans x 5 to 26 and meets the inner ends of the pins.
    p.drawRect(5, 3, 22, 26);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(5, 3, 22, 26), Qt::AlignCenter, QStringLiteral("71"));
    p.end();
    return img;
}
