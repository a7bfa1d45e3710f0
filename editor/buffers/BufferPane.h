#pragma once
// One pane of a buffer editor (AsciiWin or HexWin): a picture area that keeps
// what is drawn on it in its own image and shows that image again on every
// paint request. The engine decides what each cell shows; the pane draws cells
// into the image when told and draws the blinking bar on top.

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "BufferEngine.h"

namespace buffers {

class BufferPane : public QWidget {
    Q_OBJECT
public:
    BufferPane(Pane kind, const BufferEngine& engine, QWidget* parent);

    Pane kind() const { return kind_; }
    void setBackground(const QColor& colour);
    QColor background() const { return background_; }
    // Size in twips; the image follows.
    void setTwipGeometry(int left, int top, int width, int height);

    void PaintAll();               // clear and draw every cell
    void PaintCell(int position);  // fill the cell's box and draw it again
    void UpdateBar();              // the bar moved, appeared or vanished

    const QPixmap& image() const { return image_; }
    QRect barRect() const;  // in pixels, where the bar is drawn when visible

signals:
    void focusEntered(buffers::Pane pane);
    void focusLeft(buffers::Pane pane);
    void pressed(buffers::Pane pane, int xTwips, int yTwips);
    void moved(buffers::Pane pane, int xTwips, int yTwips);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect cellBox(int position) const;  // in pixels; the hex box leaves out the space
    void DrawCellText(QPainter& painter, int position);

    Pane kind_;
    const BufferEngine& engine_;
    QColor background_ = Qt::white;
    QPixmap image_;
    QRect shownBar_;  // where the bar was last drawn, empty when hidden
};

}  // namespace buffers
