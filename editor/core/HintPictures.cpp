/*
 * Builds the register hint pages from the register tables and draws each page as a picture. Page
 * content comes from two lazily built static lists: registers from pyl71regs, and pages made by
 * matching each Reg16Table and Reg64Table row of a tab to a register by name. A page shows a
 * header per register, a bit grid, notes and a legend of field meanings. Pictures are encoded to
 * JPEG once per page and kept for the program's life.
 */
#include "HintPictures.h"

#include "RegTables.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace views {

namespace {

// What the chip's documentation pages say of each register, as far as the editor
// knows it, from the register description: the fields the editor reads or
// writes, the values the chip initialisation (Initialize) leaves, the read-only
// rule of the register windows, and the fields whose names are known but not
// their bits.
std::vector<HintRegister> BuildRegisters() {
    // Each register keeps its table order. Access is "R" only for read-only registers and
    // otherwise an empty string, which the page code tests through its first character.
    std::vector<HintRegister> regs;
    for (const pyl71regs::Register& r : pyl71regs::registers) {
        HintRegister reg{r.name,
                         r.address,
                         static_cast<int>(r.width),
                         r.longName,
                         r.access == pyl71regs::Access::readOnly ? "R" : "",
                         static_cast<long long>(r.reset),
                         {},
                         {r.notes.begin(), r.notes.end()}};
        for (const pyl71regs::Field& f : r.fields)
            reg.fields.push_back({f.hi, f.lo, f.name, f.access, f.meaning, f.perBit});
        regs.push_back(std::move(reg));
    }
    return regs;
}

// Facts that belong to a page as a whole, by tab.
std::vector<const char*> PageNotes(int tab) {
    const auto& notes = pyl71regs::hintTabs[static_cast<std::size_t>(tab)].notes;
    return {notes.begin(), notes.end()};
}

std::vector<HintPage> BuildPages() {
    std::vector<HintPage> pages;
    // Row names are padded, so they are trimmed before the linear search. A name with no match
    // yields one shared register named ?, 16 bits wide, with reset -1 and no fields.
    auto facts = [](const char* padded) -> const HintRegister& {
        const QString name = QString::fromLatin1(padded).trimmed();
        for (const HintRegister& r : HintRegisters())
            if (name == QLatin1String(r.name)) return r;
        static const HintRegister none{"?", 0, 16, nullptr, "", -1, {}, {}};
        return none;
    };
    // Registers appear on a page in table order, all 16-bit rows before all 64-bit rows of that
    // tab.
    for (int tab = 0; tab < kHintPages; ++tab) {
        HintPage page{HintTabCaption[static_cast<std::size_t>(tab)], {}, PageNotes(tab)};
        for (const Reg16Row& r : Reg16Table)
            if (r.hintTab == tab) page.registers.push_back(facts(r.name));
        for (const Reg64Row& r : Reg64Table)
            if (r.hintTab == tab) page.registers.push_back(facts(r.name));
        pages.push_back(std::move(page));
    }
    return pages;
}

QFont PixelFont(int px, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QString Hex3(int v) { return QStringLiteral("%1").arg(v, 3, 16, QLatin1Char('0')).toUpper(); }

// A negative reset means no value. Otherwise each 16-bit word is shown from the highest: a 64-bit
// reset of 0x0001000200030004 reads "reset: 0001 0002 0003 0004h".
QString ResetText(const HintRegister& reg) {
    if (reg.reset < 0) return QStringLiteral("reset: not set by Initialize");
    QStringList words;
    for (int w = reg.width / 16 - 1; w >= 0; --w)
        words << QStringLiteral("%1")
                     .arg((reg.reset >> (16 * w)) & 0xFFFF, 4, 16, QLatin1Char('0'))
                     .toUpper();
    return QStringLiteral("reset: ") + words.join(QLatin1Char(' ')) + QStringLiteral("h");
}

QString BitsText(const HintField& f) {
    if (f.hi == f.lo) return QStringLiteral("bit %1").arg(f.hi);
    return QStringLiteral("bit %1-%2").arg(f.hi).arg(f.lo);
}

// A per-bit field covers a range of numbered names: name P with bits 7..0 reads "P7-P0".
QString FieldName(const HintField& f) {
    if (f.perBit)
        return QStringLiteral("%1%2-%1%3").arg(QString::fromLatin1(f.name)).arg(f.hi).arg(f.lo);
    return QString::fromLatin1(f.name);
}

constexpr int kLabelW = 44;  // word address or bit range left of the boxes
constexpr int kBoxW = 28;
constexpr int kBoxH = 18;
const QColor kInk(0, 0, 0);
const QColor kTitle(0, 0, 128);
const QColor kFieldFill(255, 255, 208);
const QColor kEmptyFill(236, 236, 236);

// Draws text into a box, in the largest pixel size from `px` down to 7 that fits.
void DrawFitted(QPainter& p, const QRect& box, const QString& text, int px, bool bold) {
    // Shrinks one pixel at a time while the text is wider than the box less 2, stopping at 7. Text
    // still too wide at 7 is then cut with an ellipsis.
    while (px > 7 && QFontMetrics(PixelFont(px, bold)).horizontalAdvance(text) > box.width() - 2)
        --px;
    p.setFont(PixelFont(px, bold));
    p.drawText(box, Qt::AlignCenter,
               QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, box.width() - 1));
}

// One line of 16 bits, bit `top` leftmost. Returns the height used.
int DrawBitLine(QPainter& p, int x0, int y, const HintRegister& reg, int top,
                const QString& label) {
    // If any field is placed, the free boxes turn grey so gaps stand out; otherwise the line stays
    // white. The access row below the boxes adds height only when some placed field has access
    // text.
    bool anyPlaced = false, anyAccess = false;
    for (const HintField& f : reg.fields) {
        anyPlaced |= f.hi >= 0;
        anyAccess |= f.hi >= 0 && *f.access;
    }
    p.setPen(kInk);
    p.setFont(PixelFont(9));
    for (int i = 0; i < 16; ++i)
        p.drawText(QRect(x0 + kLabelW + i * kBoxW, y, kBoxW, 10), Qt::AlignCenter,
                   QString::number(top - i));
    const int by = y + 11;
    p.setFont(PixelFont(10, true));
    p.drawText(QRect(x0, by, kLabelW - 4, kBoxH), Qt::AlignRight | Qt::AlignVCenter, label);

    for (int i = 0; i < 16;) {
        const int bit = top - i;
        const HintField* field = nullptr;
        // When fields overlap, the last one in the list takes the bit.
        for (const HintField& f : reg.fields)
            if (f.hi >= 0 && bit <= f.hi && bit >= f.lo) field = &f;
        int span = 1;
        // A multi-bit field becomes one box, cut off at this line's lowest bit. On the line for
        // bits 31..16, a field with bits 35..20 starts at bit 31 and spans 12 boxes.
        if (field && !field->perBit)
            span = std::min(bit, field->hi) - std::max(top - 15, field->lo) + 1;
        const QRect box(x0 + kLabelW + i * kBoxW, by, span * kBoxW, kBoxH);
        p.fillRect(box, field ? kFieldFill : (anyPlaced ? kEmptyFill : QColor(Qt::white)));
        p.setPen(kInk);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        if (field) {
            const QString name = field->perBit
                                     ? QString::fromLatin1(field->name) + QString::number(bit)
                                     : QString::fromLatin1(field->name);
            DrawFitted(p, box, name, 10, true);
            if (*field->access) {
                p.setFont(PixelFont(9));
                p.drawText(QRect(box.x(), by + kBoxH, box.width(), 10), Qt::AlignCenter,
                           QString::fromLatin1(field->access));
            }
        }
        i += span;
    }
    // 11 for the bit numbers plus 18 for the boxes, then 12 with an access row or 4 without: 41 or
    // 33 pixels.
    return 11 + kBoxH + (anyAccess ? 12 : 4);
}

// A 64-bit register without known fields: its four words in one line, each with
// its bit range and address.
int DrawWordLine(QPainter& p, int x0, int y, const HintRegister& reg) {
    // Words go from 3 on the left to 0 on the right, each four boxes wide. For a register at 100h,
    // the leftmost box reads "word at 106h".
    constexpr int kWordW = 4 * kBoxW;
    for (int w = 3; w >= 0; --w) {
        const int x = x0 + kLabelW + (3 - w) * kWordW;
        p.setPen(kInk);
        p.setFont(PixelFont(9));
        p.drawText(QRect(x, y, kWordW, 10), Qt::AlignCenter,
                   QStringLiteral("bit %1-%2").arg(16 * w + 15).arg(16 * w));
        const QRect box(x, y + 11, kWordW, kBoxH);
        p.fillRect(box, Qt::white);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.setFont(PixelFont(10));
        p.drawText(box, Qt::AlignCenter,
                   QStringLiteral("word at %1h").arg(Hex3(reg.address + 2 * w)));
    }
    return 11 + kBoxH + 4;
}

// Lines of small text; returns the height used.
int DrawNotes(QPainter& p, int x, int y, int width, const std::vector<const char*>& notes) {
    p.setPen(kInk);
    p.setFont(PixelFont(10));
    const QFontMetrics m(p.font());
    for (const char* n : notes) {
        p.drawText(QRect(x, y, width, 12), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(QString::fromUtf8(n), Qt::ElideRight, width));
        y += 12;
    }
    // Every note takes 12 pixels, whether it fits or is cut off.
    return 12 * static_cast<int>(notes.size());
}

void DrawPage(QImage& img, int page) {
    const HintPage& pg = HintPages()[static_cast<std::size_t>(page)];
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The counter in the title band numbers pages from 1.
    p.fillRect(img.rect(), Qt::white);

    // Title band.
    p.fillRect(QRect(0, 0, img.width(), 24), kTitle);
    p.setPen(Qt::white);
    p.setFont(PixelFont(15, true));
    p.drawText(QRect(8, 0, img.width() - 16, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromLatin1(pg.caption));
    p.setFont(PixelFont(10));
    p.drawText(QRect(8, 0, img.width() - 16, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("HZP71 register hint  %1/18").arg(page + 1));

    const int x0 = 6;
    const int textW = img.width() - 2 * x0;
    int y = 29;
    for (const HintRegister& reg : pg.registers) {
        // Name, long name, address, width, access and reset value.
        p.setPen(kTitle);
        p.setFont(PixelFont(12, true));
        QString head = QString::fromLatin1(reg.name);
        if (reg.longName) head += QStringLiteral("  (%1)").arg(QString::fromLatin1(reg.longName));
        p.drawText(QRect(x0, y, textW, 14), Qt::AlignLeft | Qt::AlignVCenter, head);
        p.setPen(kInk);
        p.setFont(PixelFont(10));
        QString facts = QStringLiteral("%1h   %2 bit   ").arg(Hex3(reg.address)).arg(reg.width);
        if (*reg.access == 'R') facts += QStringLiteral("read only (R)   ");
        facts += ResetText(reg);
        p.drawText(QRect(x0, y, textW, 14), Qt::AlignRight | Qt::AlignVCenter, facts);
        y += 15;

        bool placed = false;
        for (const HintField& f : reg.fields) placed |= f.hi >= 0;
        // A 16-bit register gets one bit line. A 64-bit register with any placed field gets four
        // lines, highest word first, each labelled with its word address. A 64-bit register
        // without placed fields gets the single word line.
        if (reg.width == 16) {
            y += DrawBitLine(p, x0, y, reg, 15, QStringLiteral("15-0"));
        } else if (placed) {
            for (int word = 3; word >= 0; --word)
                y += DrawBitLine(p, x0, y, reg, 16 * word + 15, Hex3(reg.address + 2 * word) + "h");
        } else {
            y += DrawWordLine(p, x0, y, reg);
        }
        y += DrawNotes(p, x0 + 12, y, textW - 12, reg.notes);
        y += 4;
    }
    if (!pg.notes.empty()) y += DrawNotes(p, x0, y, textW, pg.notes) + 4;

    // The fields and what they mean; then the fields known only by name.
    std::vector<std::pair<const HintRegister*, const HintField*>> placedFields, namedOnly;
    // A field with hi below 0 has no known bits, so it goes only to the named-only list and never
    // into a grid.
    for (const HintRegister& reg : pg.registers)
        for (const HintField& f : reg.fields)
            (f.hi >= 0 ? placedFields : namedOnly).push_back({&reg, &f});
    // With no field at all there is no legend, only a grey line naming the registers, and the page
    // ends there.
    if (placedFields.empty() && namedOnly.empty()) {
        p.setPen(QColor(96, 96, 96));
        p.setFont(PixelFont(10));
        p.drawText(QRect(x0, y, textW, 12), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("No bit field of %1 is known to the editor.")
                       .arg(pg.registers.size() > 1 ? QStringLiteral("these registers")
                                                    : QStringLiteral("this register")));
        p.end();
        return;
    }
    p.setPen(kTitle);
    p.drawLine(x0, y, img.width() - x0, y);
    y += 3;
    const bool several = pg.registers.size() > 1;
    for (const auto& [reg, f] : placedFields) {
        p.setPen(kInk);
        p.setFont(PixelFont(10, true));
        // The register name goes before a field only when the page holds more than one register.
        const QString who = several ? QString::fromLatin1(reg->name) + " " : QString();
        p.drawText(QRect(x0, y, 100, 13), Qt::AlignLeft | Qt::AlignVCenter, who + FieldName(*f));
        p.setFont(PixelFont(10));
        p.drawText(QRect(x0 + 100, y, 62, 13), Qt::AlignLeft | Qt::AlignVCenter, BitsText(*f));
        p.drawText(QRect(x0 + 162, y, 28, 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(f->access));
        const int mx = x0 + 190;
        p.drawText(QRect(mx, y, img.width() - x0 - mx, 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(QString::fromLatin1(f->meaning),
                                                     Qt::ElideRight, img.width() - x0 - mx));
        y += 13;
    }
    if (!namedOnly.empty()) {
        y += 2;
        p.setPen(kInk);
        p.setFont(PixelFont(10, true));
        p.drawText(
            QRect(x0, y, textW, 13), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Named only (bit positions not given, so not placed in the grid):"));
        y += 13;
        // Fields of the same meaning share one line.
        p.setFont(PixelFont(10));
        // Groups keep the order in which each meaning first appears. Every field name with that
        // meaning joins its group's line.
        std::vector<std::pair<QString, QStringList>> groups;
        for (const auto& [reg, f] : namedOnly) {
            const QString meaning = QString::fromLatin1(f->meaning);
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const auto& g) { return g.first == meaning; });
            if (it == groups.end()) {
                groups.push_back({meaning, {}});
                it = groups.end() - 1;
            }
            it->second << FieldName(*f);
        }
        for (const auto& [meaning, names] : groups) {
            p.drawText(QRect(x0 + 12, y, textW - 12, 13), Qt::AlignLeft | Qt::AlignVCenter,
                       names.join(QStringLiteral(", ")) + QStringLiteral(": ") + meaning);
            y += 13;
        }
    }
    p.end();
}

}  // namespace

const std::vector<HintRegister>& HintRegisters() {
    // Built once on first use. BuildPages calls this, so the registers always exist before the
    // pages.
    static const std::vector<HintRegister> regs = BuildRegisters();
    return regs;
}

const std::vector<HintPage>& HintPages() {
    static const std::vector<HintPage> pages = BuildPages();
    return pages;
}

// Page 17 is one pixel wider than the others; every page is 393 high.
QSize HintPictureSize(int page) { return QSize(page == 17 ? 505 : 504, 393); }

QImage DrawHintPicture(int page) {
    QImage img(HintPictureSize(page), QImage::Format_RGB32);
    DrawPage(img, page);
    return img;
}

const QByteArray& HintPictureJpeg(int page) {
    static std::array<QByteArray, kHintPages> stored;
    QByteArray& data = stored.at(static_cast<std::size_t>(page));
    // An empty entry means not yet encoded, so each page is drawn and compressed at quality 92
    // only on its first request. If the writer produces nothing, the next call tries again. An
    // out-of-range page throws from at().
    if (data.isEmpty()) {
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        QImageWriter writer(&buf, "jpg");
        writer.setQuality(92);
        writer.write(DrawHintPicture(page));
    }
    return data;
}

// The picture is decoded from the stored JPEG on each call, so it carries the compression loss,
// not the exact drawing.
QImage HintPicture(int page) { return QImage::fromData(HintPictureJpeg(page), "JPG"); }

}  // namespace views
