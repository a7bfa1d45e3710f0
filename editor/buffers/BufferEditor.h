#pragma once
// The part of a buffer editor window that is the same for every kind: the two
// panes on the window, the engine behind them, the board calls, and the keys the
// window sees before its panes. The window kinds add their grid, geometry,
// heading, colours and what happens on set-up, tick and close.

#include <QObject>
#include <QPixmap>
#include <QString>

#include <memory>

#include "BufferEngine.h"
#include "BufferPane.h"
#include "USB_HZP71_Board.h"

class QKeyEvent;
class QWidget;

namespace buffers {

// The board access module of the editor as the engine's board.
class ModuleBoard : public BufferBoard {
public:
    explicit ModuleBoard(BoardModule& module) : module_(module) {}
    uint8_t Read_Byte(int address) override;
    void Write_Byte(int address, uint8_t value) override;
    std::string Read_WordHex(int address) override;

private:
    BoardModule& module_;
};

class BufferEditor : public QObject, public BufferObserver {
    Q_OBJECT
public:
    BufferEditor(QWidget* window, GridParams grid, BoardModule& board);
    ~BufferEditor() override;

    BufferEngine& engine() { return *engine_; }
    BufferPane* AsciiWin() const { return ascii_; }
    BufferPane* HexWin() const { return hex_; }

    // The window's own surface, on which the heading and the labels are drawn.
    QPixmap& surface() { return surface_; }
    void ClearSurface(const QColor& colour, QSize size);
    // Draws text with its top-left corner at (x, y) twips, one character per cell.
    void DrawText(double xTwips, double yTwips, const QString& text);

    // BufferObserver
    void panePainted(Pane pane) override;
    void cellRedrawn(Pane pane, int position) override;
    void barsChanged() override;

signals:
    void focusEntered(buffers::Pane pane);
    void mouseMoved(buffers::Pane pane, int xTwips, int yTwips);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BufferPane* pane(Pane kind) const { return kind == Pane::Ascii ? ascii_ : hex_; }

    QWidget* window_;
    ModuleBoard board_;
    std::unique_ptr<BufferEngine> engine_;
    BufferPane* ascii_ = nullptr;  // children of the window, deleted with the editor
    BufferPane* hex_ = nullptr;
    QPixmap surface_;
};

}  // namespace buffers
