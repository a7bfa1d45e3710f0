/*
 * Builds, once, the description of the 18 pages of the register hint window, and turns each page
 * into a drawn picture. BuildPages fills HintPage, HintRegister and HintField values, and
 * HintPages keeps them in a static vector. DrawPage draws one page: a title band, then for each
 * register a header line and one 16-bit box line per word, drawn by DrawBitLine. After that comes
 * a legend of every field that has a meaning. HintPictureJpeg encodes a drawing as JPEG once per
 * page and keeps it, and HintPicture decodes that stored data, so the window shows the encoded
 * result and not the raw drawing.
 */
#include "HintPictures.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdio>

namespace views {

namespace {

// Builds a register with no fields. The diagram then shows 16 white boxes per word with no names.
HintRegister Plain(const char* name, int address, int width, const char* access = "",
                   const char* note = nullptr) {
    return HintRegister{name, address, width, access, note, {}};
}

// The index of a page in the result is its page number and tab, so the order of the 18 push_back
// calls sets which tab shows which register.
std::vector<HintPage> BuildPages() {
    std::vector<HintPage> pages;

    pages.push_back({"SCR",
                     {{"SCR", 0x366, 16, "", nullptr,
                       {{15, 15, "GMM", "R/W", "global memory monitor"},
                        {8, 8, "START", "R/W", "1: starts the network, 0: stops it"},
                        {-1, -1, "RUN", "", "phase bit"},
                        {-1, -1, "CALL", "", "phase bit"},
                        {-1, -1, "BRK", "", "phase bit"},
                        {-1, -1, "LF", "", "flag"},
                        {-1, -1, "SNF", "", "flag"},
                        {-1, -1, "OC", "", "flag"},
                        {-1, -1, "ST6-ST0", "", "time field"}}}}});

    pages.push_back({"BCR",
                     {{"BCR", 0x356, 16, "", "written only while the chip is in GMM",
                       {{15, 15, "LFS", "", "long-frame select"},
                        {13, 8, "OWN", "R/W", "own-area width in 8-byte blocks"},
                        {7, 6, "BPS", "R/W", "speed: 3 = 12 Mbps, 2 = 6 Mbps, 1 = 3 Mbps, 0 = EXC/4"},
                        {5, 0, "SA", "R/W", "station address"}}}}});

    pages.push_back({"FSR/NFSR",
                     {Plain("FSR", 0x354, 16, "R", "read only"), Plain("NFSR", 0x352, 16)}});
    pages.push_back({"SSR", {Plain("SSR", 0x364, 16)}});
    pages.push_back({"INT0CR/INT1CR", {Plain("INT0CR", 0x358, 16), Plain("INT1CR", 0x35A, 16)}});
    pages.push_back({"INT0SR/INT1SR", {Plain("INT0SR", 0x360, 16), Plain("INT1SR", 0x362, 16)}});
    pages.push_back({"IT0CR/IT1CR", {Plain("IT0CR", 0x35C, 16), Plain("IT1CR", 0x35E, 16)}});
    pages.push_back({"RHCR0,1 / WHCR0,1",
                     {Plain("RHCR0", 0x338, 16), Plain("RHCR1", 0x33A, 16),
                      Plain("WHCR0", 0x33C, 16), Plain("WHCR1", 0x33E, 16)}});

    pages.push_back({"MSCR",
                     {{"MSCR", 0x346, 16, "", nullptr,
                       {{14, 14, "SBS", "R", "send buffer status (watched by the Send window)"}}}}});
    pages.push_back({"MESR", {Plain("MESR", 0x344, 16)}});
    pages.push_back({"MSLR/MSRR",
                     {Plain("MSLR", 0x340, 16, "", "set to 1FFFh by Initialize"),
                      Plain("MSRR", 0x342, 16, "R", "read only")}});

    // Each MR register gets its own copy of these two fields, so one register's legend lists them
    // twice in all, once under MR0CR and once under MR1CR.
    const std::vector<HintField> receiveBits = {
        {7, 7, "RB7", "R", "receive buffer status; the Receive window beeps when set"},
        {6, 6, "RB6", "R", "receive buffer status"}};
    pages.push_back({"MR0CR/MR1CR",
                     {{"MR0CR", 0x348, 16, "", "bits 7-6: status of mail receive buffer 0", receiveBits},
                      {"MR1CR", 0x34A, 16, "", "bits 7-6: status of mail receive buffer 1", receiveBits}}});

    pages.push_back({"UTCR", {Plain("UTCR", 0x34E, 16)}});
    pages.push_back({"QCR", {Plain("QCR", 0x350, 16)}});
    pages.push_back({"CCTR/RFR",
                     {Plain("CCTR", 0x34C, 16, "", "set to 0101h by Initialize"),
                      Plain("RFR", 0x300, 64, "R", "read only")}});
    pages.push_back({"LFR/LGR",
                     {Plain("LFR", 0x308, 64, "R", "read only"), Plain("LGR", 0x320, 64)}});

    // The 64 one-bit fields all carry the name "M" and no meaning. DrawBitLine adds the bit number
    // to each box, and the legend leaves them out.
    HintRegister mfr{"MFR", 0x310, 64, "R",
                     "read only; bit n: member flag of block n (8 bytes at 8n)", {}};
    // Pushing from bit 63 down puts the fields in the same left-to-right order as the boxes. The
    // drawing itself looks fields up by bit, not by position.
    for (int n = 63; n >= 0; --n) mfr.fields.push_back({n, n, "M", "", nullptr});
    pages.push_back({"MFR/MGR", {mfr, Plain("MGR", 0x328, 64)}});

    pages.push_back({"DRFR/DRCR",
                     {Plain("DRFR", 0x318, 64, "R", "read only"), Plain("DRCR", 0x330, 64)}});
    return pages;
}

// Fixes the size in pixels rather than points, so the pictures come out the same whatever the
// screen's resolution.
QFont PixelFont(int px, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// Gives at least three upper-case hex digits with zero padding, so 0x35A becomes "35A" and 0x8
// becomes "008".
QString Hex3(int v) { return QStringLiteral("%1").arg(v, 3, 16, QLatin1Char('0')).toUpper(); }

constexpr int kLabelW = 44;   // word address or bit range left of the boxes
constexpr int kBoxW = 28;
constexpr int kBoxH = 18;
const QColor kInk(0, 0, 0);
const QColor kFieldFill(255, 255, 208);
const QColor kEmptyFill(240, 240, 240);

// One line of 16 bits, bit `top` leftmost. Returns the height used.
int DrawBitLine(QPainter& p, int x0, int y, const HintRegister& reg, int top, const QString& label,
                bool withAccess) {
    // Registers with at least one placed field get grey boxes marked "-" for unnamed bits.
    // Registers with none stay all white, with no marks.
    const bool anyPlaced = [&] {
        for (const HintField& f : reg.fields)
            if (f.hi >= 0) return true;
        return false;
    }();

    p.setFont(PixelFont(9));
    p.setPen(kInk);
    // The row of bit numbers above the boxes, from `top` down to top-15.
    for (int i = 0; i < 16; ++i) {
        const int bit = top - i;
        p.drawText(QRect(x0 + kLabelW + i * kBoxW, y, kBoxW, 10), Qt::AlignCenter,
                   QString::number(bit));
    }
    const int by = y + 11;
    p.setFont(PixelFont(10, true));
    p.drawText(QRect(x0, by, kLabelW - 4, kBoxH), Qt::AlignRight | Qt::AlignVCenter, label);

    // Moves i by the width of each box drawn, so a multi-bit field becomes one wide box instead of
    // several.
    for (int i = 0; i < 16;) {
        const int bit = top - i;
        const HintField* field = nullptr;
        // No break here: if placed fields overlap, the last one in the list that covers the bit
        // wins.
        for (const HintField& f : reg.fields)
            if (f.hi >= 0 && bit <= f.hi && bit >= f.lo) field = &f;
        int span = 1;
        // The span is cut to this line's bits. For BCR's OWN (13..8) with top=15, at i=2:
        // min(13,13)-max(0,8)+1 = 6 boxes. A field that runs past the line's low end stops at
        // top-15.
        if (field)
            span = std::min(bit, field->hi) - std::max(top - 15, field->lo) + 1;
        const QRect box(x0 + kLabelW + i * kBoxW, by, span * kBoxW, kBoxH);
        p.fillRect(box, field ? kFieldFill : (anyPlaced ? kEmptyFill : QColor(Qt::white)));
        p.setPen(kInk);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        if (field) {
            QString name = QString::fromLatin1(field->name);
            // Turns the bare name "M" of a one-bit field into "M63", "M62" and so on, from the bit
            // number.
            if (field->hi == field->lo && field->name[0] == 'M' && field->name[1] == 0)
                name += QString::number(bit);   // one flag per bit
            // Tries sizes 10, 9, 8 and 7 pixels until the name fits within the box less 3 pixels.
            // If even 7 is too wide, the text is cut with an ellipsis.
            int px = 10;
            while (px > 7 && QFontMetrics(PixelFont(px, true)).horizontalAdvance(name) > box.width() - 3) --px;
            p.setFont(PixelFont(px, true));
            p.drawText(box, Qt::AlignCenter,
                       QFontMetrics(p.font()).elidedText(name, Qt::ElideRight, box.width() - 2));
            if (withAccess && *field->access) {
                p.setFont(PixelFont(9));
                p.drawText(QRect(box.x(), by + kBoxH, box.width(), 10), Qt::AlignCenter,
                           QString::fromLatin1(field->access));
            }
        } else if (anyPlaced) {
            p.setFont(PixelFont(9));
            p.drawText(box, Qt::AlignCenter, QStringLiteral("-"));
        }
        i += span;
    }
    // 40 pixels with an access row under the boxes, 32 without. DrawPage adds this to y after each
    // word line.
    return 11 + kBoxH + (withAccess ? 11 : 3);
}

// Expects page to be an index into HintPages(). The legend keeps pointers into that static vector,
// which lives as long as the program.
void DrawPage(QImage& img, int page) {
    const HintPage& pg = HintPages()[page];
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(img.rect(), Qt::white);

    // Title band.
    p.fillRect(QRect(0, 0, img.width(), 26), QColor(0, 0, 128));
    p.setPen(Qt::white);
    p.setFont(PixelFont(15, true));
    p.drawText(QRect(8, 0, img.width() - 16, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromLatin1(pg.caption));
    p.setFont(PixelFont(10));
    p.drawText(QRect(8, 0, img.width() - 16, 26), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("HZP71 register hint  %1/18").arg(page + 1));

    const int x0 = 6;
    // Drawing starts below the 26-pixel title band. Each item adds its own height to y, so items
    // too tall for the picture height are clipped.
    int y = 32;
    std::vector<const HintField*> legend;
    std::vector<const HintRegister*> legendOwner;
    for (const HintRegister& reg : pg.registers) {
        // Header: name, address, width, access, note.
        p.setPen(kInk);
        p.setFont(PixelFont(12, true));
        // Builds a header such as "BCR   356h   16 bit", with "   R" added when the register as a
        // whole has an access.
        QString head = QStringLiteral("%1   %2h   %3 bit").arg(QString::fromLatin1(reg.name))
                           .arg(Hex3(reg.address)).arg(reg.width);
        if (*reg.access) head += QStringLiteral("   %1").arg(QString::fromLatin1(reg.access));
        p.drawText(QPoint(x0, y + 11), head);
        if (reg.note) {
            const int w = QFontMetrics(p.font()).horizontalAdvance(head);
            p.setFont(PixelFont(10));
            p.drawText(QPoint(x0 + w + 12, y + 11), QString::fromLatin1(reg.note));
        }
        y += 15;

        // The access row under the boxes is drawn only if some placed field states an access. An
        // access on an unplaced field alone does not turn it on.
        bool anyAccess = false;
        for (const HintField& f : reg.fields) {
            if (*f.access && f.hi >= 0) anyAccess = true;
            if (f.meaning) {
                legend.push_back(&f);
                legendOwner.push_back(&reg);
            }
        }
        // Words are drawn highest first. For MFR at 310h, word 3 is labelled "316h" and shows bits
        // 63..48, and word 0 is "310h" with bits 15..0.
        for (int word = reg.width / 16 - 1; word >= 0; --word) {
            const QString label = reg.width == 16 ? QStringLiteral("15-0") : Hex3(reg.address + 2 * word) + "h";
            y += DrawBitLine(p, x0, y, reg, 16 * word + 15, label, anyAccess);
        }
        y += 5;
    }

    // Fields and what they mean.
    if (!legend.empty()) {
        p.setPen(QColor(0, 0, 128));
        p.drawLine(x0, y, img.width() - x0, y);
        y += 4;
        p.setPen(kInk);
        for (std::size_t i = 0; i < legend.size(); ++i) {
            const HintField& f = *legend[i];
            QString bits;
            // Unplaced fields show "bit ?", one-bit fields "bit 15", and wider ones "bit 13-8".
            if (f.hi < 0)
                bits = QStringLiteral("bit ?");
            else if (f.hi == f.lo)
                bits = QStringLiteral("bit %1").arg(f.hi);
            else
                bits = QStringLiteral("bit %1-%2").arg(f.hi).arg(f.lo);
            p.setFont(PixelFont(10, true));
            // The register name comes before the field name only on pages with more than one
            // register, where field names could otherwise be mixed up.
            const QString who = pg.registers.size() > 1
                                    ? QString::fromLatin1(legendOwner[i]->name) + " " : QString();
            p.drawText(QRect(x0, y, 96, 13), Qt::AlignLeft | Qt::AlignVCenter,
                       who + QString::fromLatin1(f.name));
            p.setFont(PixelFont(10));
            p.drawText(QRect(x0 + 96, y, 60, 13), Qt::AlignLeft | Qt::AlignVCenter, bits);
            p.drawText(QRect(x0 + 156, y, 28, 13), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromLatin1(f.access));
            p.drawText(QRect(x0 + 184, y, img.width() - x0 - 190, 13), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromLatin1(f.meaning));
            y += 13;
        }
        // The footnote about "bit ?" is drawn once, under the legend, and only if some listed
        // field is unplaced.
        bool unplaced = false;
        for (const HintField* f : legend) unplaced |= f->hi < 0;
        if (unplaced) {
            p.setFont(PixelFont(9));
            p.drawText(QRect(x0, y + 2, img.width() - 2 * x0, 12), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("bit ?: the editor does not use the position of this field"));
        }
    }
    // Ends painting on the image before the caller uses it.
    p.end();
}

}  // namespace

const std::vector<HintPage>& HintPages() {
    // Built on the first call and shared after that. The references and pointers handed out stay
    // valid for the rest of the program.
    static const std::vector<HintPage> pages = BuildPages();
    return pages;
}

// Page 17, the last, is one pixel wider than the others. All pages are 393 pixels high.
QSize HintPictureSize(int page) { return QSize(page == 17 ? 505 : 504, 393); }

QImage DrawHintPicture(int page) {
    QImage img(HintPictureSize(page), QImage::Format_RGB32);
    DrawPage(img, page);
    return img;
}

// Each page's JPEG is made on first request and kept in a static slot. std::array::at throws
// std::out_of_range for a page outside 0..17.
const QByteArray& HintPictureJpeg(int page) {
    static std::array<QByteArray, kHintPages> stored;
    QByteArray& data = stored.at(static_cast<std::size_t>(page));
    // An empty slot means not yet encoded. If encoding gives no data, the slot stays empty and the
    // next call tries again.
    if (data.isEmpty()) {
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        QImageWriter writer(&buf, "jpg");
        writer.setQuality(92);
        writer.write(DrawHintPicture(page));
    }
    return data;
}

// Decodes the stored JPEG on every call, so callers that want to avoid repeated decoding keep the
// result themselves.
QImage HintPicture(int page) { return QImage::fromData(HintPictureJpeg(page), "JPG"); }

}  // namespace views
