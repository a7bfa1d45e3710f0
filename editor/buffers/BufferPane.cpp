/*
 * Shows one side of the buffer, either ASCII or hex. Cell text is drawn into an off-screen pixmap,
 * image_, when the engine asks for a full or single-cell repaint. paintEvent copies the exposed
 * part of that pixmap and overlays the bar rectangle the engine currently shows. Focus, press and
 * move events become signals, with positions converted to twips.
 */
#include "BufferPane.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "Fonts.h"
#include "Pointers.h"
#include "Twips.h"

namespace buffers {

BufferPane::BufferPane(Pane kind, const BufferEngine& engine, QWidget* parent)
    : QWidget(parent), kind_(kind), engine_(engine) {
    // StrongFocus allows both tab and click focus. The input-method attribute lets composed text
    // arrive. Opaque painting is valid because paintEvent covers every exposed pixel from image_.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(kind == Pane::Ascii ? QStringLiteral("AsciiWin") : QStringLiteral("HexWin"));
    setCursor(PylCursor(kind == Pane::Ascii ? Pointer::Ascii : Pointer::Hex));
}

void BufferPane::setBackground(const QColor& colour) {
    background_ = colour;
    // Fills the whole pixmap, so any drawn text is gone until the next PaintAll.
    if (!image_.isNull()) image_.fill(background_);
    update();
}

void BufferPane::setTwipGeometry(int left, int top, int width, int height) {
    setGeometry(Twips::ToPx(left), Twips::ToPx(top), Twips::ToPx(width), Twips::ToPx(height));
    // The old image is copied to the top-left of a pixmap of the new size. Growing keeps the drawn
    // cells; shrinking crops them.
    QPixmap fresh(size());
    fresh.fill(background_);
    if (!image_.isNull()) {
        QPainter p(&fresh);
        p.drawPixmap(0, 0, image_);
    }
    image_ = fresh;
    update();
}

QRect BufferPane::cellBox(int position) const {
    const GridParams& g = engine_.grid();
    // With rowLength 16, position 37 is column 5, row 2. A hex cell starts at 5·kHexColW and is
    // two cells wide.
    const int column = position % g.rowLength;
    const int row = position / g.rowLength;
    const int x = column * (kind_ == Pane::Ascii ? layout::kCellW : layout::kHexColW);
    const int w = kind_ == Pane::Ascii ? layout::kCellW : 2 * layout::kCellW;
    const int y = row * layout::kCellH;
    return QRect(Twips::ToPx(x), Twips::ToPx(y), Twips::ToPx(w), Twips::ToPx(layout::kCellH));
}

void BufferPane::DrawCellText(QPainter& painter, int position) {
    const QRect box = cellBox(position);
    const int baseline = box.top() + painter.fontMetrics().ascent();
    const int step = Twips::ToPx(layout::kCellW);
    const std::u32string text = engine_.cellText(kind_, position);
    // One character per cell, whatever the advance of the face that draws it.
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        painter.drawText(box.left() + static_cast<int>(i) * step, baseline,
                         QString::fromUcs4(&c, 1));
    }
}

void BufferPane::PaintAll() {
    // Clears first, then draws every position of the grid.
    image_.fill(background_);
    QPainter painter(&image_);
    painter.setFont(Font_MoragoFix());
    painter.setPen(Qt::black);
    for (int p = 0; p < engine_.grid().positions(); ++p) DrawCellText(painter, p);
    painter.end();
    update();
}

void BufferPane::PaintCell(int position) {
    const QRect box = cellBox(position);
    QPainter painter(&image_);
    // Only this cell's box is cleared and repainted.
    painter.fillRect(box, background_);
    painter.setFont(Font_MoragoFix());
    painter.setPen(Qt::black);
    DrawCellText(painter, position);
    painter.end();
    update(box);
}

QRect BufferPane::barRect() const {
    const bool ascii = kind_ == Pane::Ascii;
    const int x = ascii ? engine_.asciiCellX() : engine_.hexCellX();
    const double top = engine_.cellY() + layout::kBarTop;
    const int w = ascii ? layout::kAsciiBarW : layout::kHexBarW;
    // The height is at least one pixel, so a bar thinner than a pixel still shows.
    return QRect(Twips::ToPx(x), Twips::ToPx(top), Twips::ToPx(w),
                 std::max(1, Twips::ToPx(layout::kBarH)));
}

void BufferPane::UpdateBar() {
    const QRect now = engine_.barVisible(kind_) ? barRect() : QRect();
    // Nothing to repaint when the bar has not moved.
    if (now == shownBar_) return;
    // The old rectangle is repainted from image_, which erases the old bar; the new one is painted
    // with the bar. An empty rectangle means the bar is hidden.
    if (!shownBar_.isNull()) update(shownBar_);
    if (!now.isNull()) update(now);
    shownBar_ = now;
}

void BufferPane::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawPixmap(event->rect(), image_, event->rect());
    // The bar is drawn over the image on every paint and never into image_, so moving it needs no
    // cell repaint.
    if (!shownBar_.isNull()) painter.fillRect(shownBar_, QColor(255, 0, 0));
}

void BufferPane::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emit focusEntered(kind_);
}

void BufferPane::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    emit focusLeft(kind_);
}

void BufferPane::mousePressEvent(QMouseEvent* event) {
    // Pixel positions are converted to twips and rounded to the nearest whole twip.
    const QPointF at = event->position();
    emit pressed(kind_, static_cast<int>(std::lround(Twips::FromPx(at.x()))),
                 static_cast<int>(std::lround(Twips::FromPx(at.y()))));
}

// The press did the work; the release belongs to the pane all the same.
void BufferPane::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void BufferPane::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    emit moved(kind_, static_cast<int>(std::lround(Twips::FromPx(at.x()))),
               static_cast<int>(std::lround(Twips::FromPx(at.y()))));
}

}  // namespace buffers
