/*
 * Connects a board module, a buffer engine and two panes. ModuleBoard forwards byte reads and
 * writes to the board module, and refuses writes while the link is lost. BufferEditor builds the
 * engine and both panes, passes pane focus and mouse signals to the engine, and turns the engine's
 * observer calls into pane repaints. It also draws heading text onto the window's surface pixmap.
 * Key and input-method events reaching either pane or the window are filtered into engine key
 * calls.
 */
#include "BufferEditor.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include "DialogLook.h"
#include "Fonts.h"
#include "KeyCodes.h"
#include "PylJMsg.h"
#include "Twips.h"

namespace buffers {

uint8_t ModuleBoard::Read_Byte(int address) { return module_.Read_Byte(address); }
void ModuleBoard::Write_Byte(int address, uint8_t value) {
    // With the board's link lost the byte is refused, and the user is told so.
    if (module_.LinkLost()) {
        Notice_Show(LinkLostText(module_.Loss().kind));
        return;
    }
    module_.Write_Byte(address, value);
}
// The engine takes standard strings, so the module's QString answer is converted here.
std::string ModuleBoard::Read_WordHex(int address) {
    return module_.Read_WordHex(address).toStdString();
}

// board_ is declared before engine_, so it already exists when the engine is handed a reference to
// it.
BufferEditor::BufferEditor(QWidget* window, GridParams grid, BoardModule& board)
    : QObject(window),
      window_(window),
      board_(board),
      engine_(std::make_unique<BufferEngine>(grid, board_, [] { Sys_Beep(); })) {
    ascii_ = new BufferPane(Pane::Ascii, *engine_, window);
    hex_ = new BufferPane(Pane::Hex, *engine_, window);
    // Tab from the hex pane goes to the ASCII pane.
    QWidget::setTabOrder(hex_, ascii_);
    // Set only after both panes exist, because each observer call goes straight to a pane.
    engine_->setObserver(this);
    for (BufferPane* p : {ascii_, hex_}) {
        p->installEventFilter(this);
        connect(p, &BufferPane::focusEntered, this, [this](Pane kind) {
            engine_->FocusIn(kind);
            emit focusEntered(kind);
        });
        connect(p, &BufferPane::focusLeft, this, [this](Pane kind) { engine_->FocusOut(kind); });
        connect(p, &BufferPane::pressed, this,
                [this](Pane kind, int x, int y) { engine_->MouseDown(kind, x, y); });
        connect(p, &BufferPane::moved, this, &BufferEditor::mouseMoved);
    }
    // Keys that reach the window rather than a pane still go to the engine.
    window->installEventFilter(this);
}

BufferEditor::~BufferEditor() {
    // The panes draw from the engine: they go before it does.
    engine_->setObserver(nullptr);
    window_->removeEventFilter(this);
    for (BufferPane* p : {ascii_, hex_}) {
        p->removeEventFilter(this);
        // Disconnecting first means no signal a pane emits while it is deleted reaches the engine
        // through these lambdas.
        p->disconnect(this);
        delete p;
    }
}

void BufferEditor::panePainted(Pane kind) { pane(kind)->PaintAll(); }
void BufferEditor::cellRedrawn(Pane kind, int position) { pane(kind)->PaintCell(position); }
void BufferEditor::barsChanged() {
    ascii_->UpdateBar();
    hex_->UpdateBar();
}

void BufferEditor::ClearSurface(const QColor& colour, QSize size) {
    surface_ = QPixmap(size);
    surface_.fill(colour);
    window_->update();
}

// Characters advance by a fixed cell width, not by their glyph width. The baseline is the top plus
// the font ascent, so the text's top edge sits at yTwips.
void BufferEditor::DrawText(double xTwips, double yTwips, const QString& text) {
    QPainter painter(&surface_);
    painter.setFont(Font_MoragoFix());
    painter.setPen(Qt::black);
    const int baseline = Twips::ToPx(yTwips) + painter.fontMetrics().ascent();
    const int step = Twips::ToPx(layout::kCellW);
    int x = Twips::ToPx(xTwips);
    for (const char32_t c : text.toUcs4()) {
        painter.drawText(x, baseline, QString::fromUcs4(&c, 1));
        x += step;
    }
    window_->update();
}

bool BufferEditor::eventFilter(QObject* watched, QEvent* event) {
    // Events for any other watched object pass through untouched.
    if (watched != ascii_ && watched != hex_ && watched != window_) return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab and Shift+Tab move the focus between the panes.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
        // KeyDown always comes before the characters. Shift+A, for example, gives KeyDown and then
        // KeyPress('A').
        engine_->KeyDown(VirtualKey(*key));
        // Delete moves like Left and types nothing; the other keys type what they carry.
        if (key->key() != Qt::Key_Delete)
            for (const char32_t c : key->text().toUcs4()) engine_->KeyPress(c);
        // Consumed, so the pane and window never handle the key themselves.
        return true;
    }
    if (event->type() == QEvent::InputMethod) {
        auto* im = static_cast<QInputMethodEvent*>(event);
        // Only committed text is typed; preedit text is ignored.
        for (const char32_t c : im->commitString().toUcs4()) engine_->KeyPress(c);
        im->accept();
        return true;
    }
    return false;
}

}  // namespace buffers
