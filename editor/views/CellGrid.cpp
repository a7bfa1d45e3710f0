/*
 * Paints a whole pane of text cells and printed text from plain records rather than child widgets.
 * Cells are added once, with twip positions turned into pixel rectangles offset by the border.
 * SetText and SetColour change a record and repaint only its rectangle, or queue that rectangle
 * while a batch is open. paintEvent fills the exposed area, draws all printed text and then each
 * cell that meets the area. Each distinct string is laid out once in a cache, which a font change
 * clears.
 */
#include "CellGrid.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include "Fonts.h"
#include "Twips.h"

namespace views {

namespace {
int Px(double twips) { return Twips::ToPx(twips); }
// Many changes at once are cheaper to repaint as one rectangle than to merge.
constexpr std::size_t kScatteredLimit = 24;
}  // namespace

CellGrid::CellGrid(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Safe to claim because paintEvent fills the whole exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetTextFont(Font_MoragoFix());
}

void CellGrid::SetBackground(const QColor& c) {
    background_ = c;
    update();
}

void CellGrid::SetSunkenBorder(bool on) {
    sunken_ = on;
    border_ = on ? 2 : 0;
    for (Cell& c : cells_) PlaceText(c);
    update();
}

void CellGrid::SetTextFont(const QFont& f) {
    setFont(f);
    // The cached layouts were prepared with the old font, so they are discarded.
    shaped_.clear();
    for (Cell& c : cells_) PlaceText(c);
    update();
}

QColor CellGrid::ButtonText() const { return palette().color(QPalette::ButtonText); }

QRect CellGrid::ToPixels(double left, double top, double width, double height) const {
    const int l = Px(left), t = Px(top);
    // Width and height come from the far edge minus the near edge, both converted, so adjoining
    // cells share an edge whichever way each end rounds.
    return QRect(l + border_, t + border_, Px(left + width) - l, Px(top + height) - t);
}

void CellGrid::PlaceText(Cell& c) const {
    if (c.align == Align::Left) {
        c.textX = 0;
        return;
    }
    const int w = QFontMetrics(font()).horizontalAdvance(c.text);
    // For example, a 40 px cell with 16 px of text gets textX 12. Text wider than the cell gets a
    // negative offset and spills out evenly on both sides.
    c.textX = (c.rect.width() - w) / 2;
}

int CellGrid::AddCell(double left, double top, double width, double height, Align align,
                      const QString& text) {
    Cell c{ToPixels(left, top, width, height), align, text, ButtonText(), 0};
    PlaceText(c);
    cells_.push_back(c);
    update(c.rect);
    // Cells are only ever appended, so the returned index stays valid for the pane's life.
    return static_cast<int>(cells_.size()) - 1;
}

void CellGrid::MoveCell(int i, double left, double top) {
    Cell& c = cells_[i];
    const QRect old = c.rect;
    // Zero size yields only the new corner; the cell keeps its old size.
    c.rect = ToPixels(left, top, 0, 0);
    c.rect.setSize(old.size());
    if (c.rect != old) {
        update(old);
        update(c.rect);
    }
}

void CellGrid::SetText(int i, const QString& text) {
    Cell& c = cells_[i];
    // Unchanged text neither repaints nor counts as a rewrite.
    if (c.text == text) return;
    const int oldLen = c.text.size();
    c.text = text;
    // Re-centring only on a length change relies on equal-length texts having equal width, as with
    // the default fixed-pitch font.
    if (c.align == Align::Centre && text.size() != oldLen) PlaceText(c);
    Dirty(c.rect);
}

void CellGrid::SetColour(int i, const QColor& colour) {
    Cell& c = cells_[i];
    if (c.colour == colour) return;
    c.colour = colour;
    Dirty(c.rect);
}

void CellGrid::Print(double x, double y, const QString& text) {
    const QPoint pos(Px(x) + border_, Px(y) + border_);
    printed_.push_back({pos, text, ButtonText()});
    const QFontMetrics fm(font());
    // Only the new text's area is repainted: its advance plus 1 px, by the font's height.
    update(QRect(pos, QSize(fm.horizontalAdvance(text) + 1, fm.height())));
}

void CellGrid::ClearPrinted() {
    printed_.clear();
    // The whole pane is repainted because printed text may lie anywhere.
    update();
}

void CellGrid::BeginBatch() { batching_ = true; }

void CellGrid::EndBatch() {
    batching_ = false;
    if (pending_.empty()) return;
    // Up to 24 queued rectangles are repainted one by one; with 25 or more, one rectangle bounding
    // all of them is repainted.
    if (pending_.size() <= kScatteredLimit) {
        for (const QRect& r : pending_) update(r);
    } else {
        QRect bound;
        for (const QRect& r : pending_) bound |= r;
        update(bound);
    }
    pending_.clear();
}

void CellGrid::Dirty(const QRect& r) {
    // Counted whether or not a batch is open.
    ++rewrites_;
    if (batching_)
        pending_.push_back(r);
    else
        update(r);
}

const QStaticText& CellGrid::Shaped(const QString& text) {
    auto it = shaped_.find(text);
    if (it == shaped_.end()) {
        // Past 4096 entries the whole cache is dropped, which bounds its size.
        if (shaped_.size() > 4096) shaped_.clear();
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font());
        it = shaped_.insert(text, st);
    }
    return *it;
}

void CellGrid::paintEvent(QPaintEvent* ev) {
    QPainter p(this);
    const QRect area = ev->rect();
    p.fillRect(area, background_);
    p.setFont(font());
    // Printed text is drawn before the cells, so cells cover it where they overlap.
    for (const Printed& t : printed_) {
        p.setPen(t.colour);
        p.drawStaticText(t.pos, Shaped(t.text));
    }
    QColor pen;
    for (const Cell& c : cells_) {
        if (!c.rect.intersects(area) || c.text.isEmpty()) continue;
        // The pen changes only when a cell's colour differs from the last one set. The first cell
        // always sets it, since a default QColor is invalid.
        if (c.colour != pen) {
            pen = c.colour;
            p.setPen(pen);
        }
        p.drawStaticText(c.rect.x() + c.textX, c.rect.y(), Shaped(c.text));
    }
    // The border is drawn last, over the background and any text at the edges.
    if (sunken_) {
        // The 3D border of a picture area: shadow and dark shadow top-left,
        // highlight and light bottom-right.
        const int w = width(), h = height();
        p.setPen(QColor(128, 128, 128));
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(QColor(64, 64, 64));
        p.drawLine(1, 1, w - 2, 1);
        p.drawLine(1, 1, 1, h - 2);
        p.setPen(QColor(255, 255, 255));
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
        p.setPen(QColor(224, 224, 224));
        p.drawLine(1, h - 2, w - 2, h - 2);
        p.drawLine(w - 2, 1, w - 2, h - 2);
    }
}

}  // namespace views
