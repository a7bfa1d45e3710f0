// One painter for a whole pane of text cells.
//
// A pane of the memory and register views holds hundreds of one-line labels
// (1,024 in the global memory window alone). Instead of a widget per label,
// the pane keeps the cells as plain records and paints them itself; a change
// of a cell's text or colour repaints only that cell's rectangle. Text that
// is "printed" on the pane (headings, row labels) is kept and drawn again on
// every repaint, under the cells.
//
// All positions are in twips, 15 to a pixel at 96 dpi, inside the pane's
// border. The pane takes no mouse input: pointer events go to the window
// below it, which does its own hit testing.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <vector>

namespace views {

class CellGrid : public QWidget {
    Q_OBJECT
public:
    enum class Align { Left, Centre };

    explicit CellGrid(QWidget* parent = nullptr);

    // Pane appearance.
    void SetBackground(const QColor& c);
    void SetSunkenBorder(bool on);
    void SetTextFont(const QFont& f);
    // Default text colour ("button text"), used by new cells and printed text.
    QColor ButtonText() const;

    // Cells.
    int AddCell(double left, double top, double width, double height, Align align,
                const QString& text);
    int CellCount() const { return static_cast<int>(cells_.size()); }
    void MoveCell(int i, double left, double top);
    void SetText(int i, const QString& text);
    void SetColour(int i, const QColor& colour);
    QString Text(int i) const { return cells_[i].text; }
    QColor Colour(int i) const { return cells_[i].colour; }
    QRect CellRect(int i) const { return cells_[i].rect; }  // pixels, in the pane

    // Printed text: the top-left corner of the text at (x, y) twips.
    void Print(double x, double y, const QString& text);
    void ClearPrinted();
    QString PrintedText(int i) const { return printed_.at(static_cast<size_t>(i)).text; }

    // Between BeginBatch and EndBatch, changes are collected and repainted
    // together: a few scattered cells as their own rectangles, many at once
    // as the rectangle that bounds them.
    void BeginBatch();
    void EndBatch();

    // Number of cell changes (text or colour) that asked for a repaint.
    quint64 Rewrites() const { return rewrites_; }

protected:
    void paintEvent(QPaintEvent* ev) override;

private:
    struct Cell {
        QRect rect;  // pixels
        Align align;
        QString text;
        QColor colour;
        int textX;  // pixel offset of the text inside rect
    };
    struct Printed {
        QPoint pos;
        QString text;
        QColor colour;
    };

    QRect ToPixels(double left, double top, double width, double height) const;
    const QStaticText& Shaped(const QString& text);
    void PlaceText(Cell& c) const;
    void Dirty(const QRect& r);

    std::vector<Cell> cells_;
    std::vector<Printed> printed_;
    // Laid-out texts: a pane shows few distinct strings ("00".."FF", one
    // character, bit patterns), so each is shaped once, not on every paint.
    QHash<QString, QStaticText> shaped_;
    QColor background_{255, 255, 255};
    bool sunken_ = false;
    int border_ = 0;  // pixels
    bool batching_ = false;
    std::vector<QRect> pending_;
    quint64 rewrites_ = 0;
};

// A label array of the views: index i names cell first + i of a grid.
class CellArray {
public:
    CellArray() = default;
    CellArray(CellGrid* grid, int first, int count) : grid_(grid), first_(first), count_(count) {}
    int Count() const { return count_; }
    void SetText(int i, const QString& s) { grid_->SetText(first_ + i, s); }
    void SetColour(int i, const QColor& c) { grid_->SetColour(first_ + i, c); }
    void Move(int i, double left, double top) { grid_->MoveCell(first_ + i, left, top); }
    QString Text(int i) const { return grid_->Text(first_ + i); }
    QColor Colour(int i) const { return grid_->Colour(first_ + i); }
    QRect Rect(int i) const { return grid_->CellRect(first_ + i); }
    CellGrid* Grid() const { return grid_; }

private:
    CellGrid* grid_ = nullptr;
    int first_ = 0;
    int count_ = 0;
};

}  // namespace views
