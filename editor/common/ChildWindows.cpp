/*
 * Places, sizes, focuses and hides a child window through its MDI frame when it has one, and
 * through the window itself otherwise, converting twips at each step. Closing runs Form_Unload,
 * then either keeps the window and only hides it, or lets the close go ahead.
 */
#include "ChildWindows.h"

#include "Twips.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

ChildWindow::ChildWindow(EditorSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session) {}

QMdiSubWindow* ChildWindow::Frame() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void ChildWindow::SetOuterSizeTw(double width, double height) {
    const QSize outer = Twips::Size(width, height);
    if (QMdiSubWindow* f = Frame()) {
        f->setFixedSize(outer);
        // The window itself takes what the frame leaves inside its borders.
        const QMargins m = f->contentsMargins();
        // shrunkBy subtracts left plus right and top plus bottom, so a 300 × 120 pixel frame with
        // margins 4, 30, 4, 4 leaves 292 × 86 for the window.
        setFixedSize(outer.shrunkBy(m));
    } else {
        setFixedSize(outer);
    }
}

void ChildWindow::SetClientSizeTw(double width, double height) {
    setFixedSize(Twips::Size(width, height));
    if (QMdiSubWindow* f = Frame()) {
        // The frame's size may already be fixed; lifting its limits lets adjustSize fit it around
        // the new client size before it is fixed again.
        f->setMinimumSize(0, 0);
        f->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        f->adjustSize();
        f->setFixedSize(f->sizeHint());
    }
}

double ChildWindow::TopTw() const {
    const QWidget* w = Frame() ? static_cast<const QWidget*>(Frame()) : this;
    return Twips::FromPx(w->pos().y());
}

double ChildWindow::LeftTw() const {
    const QWidget* w = Frame() ? static_cast<const QWidget*>(Frame()) : this;
    return Twips::FromPx(w->pos().x());
}

void ChildWindow::MoveTw(double top, double left) {
    QWidget* w = Frame() ? static_cast<QWidget*>(Frame()) : this;
    w->move(Twips::Point(left, top));
}

void ChildWindow::FocusWindow() {
    if (QMdiSubWindow* f = Frame()) {
        // A window hidden inside its frame would leave an empty frame on the screen.
        if (isHidden()) show();
        f->show();
        f->raise();
        if (QMdiArea* area = f->mdiArea()) area->setActiveSubWindow(f);
    } else {
        show();
        raise();
        activateWindow();
    }
    setFocus(Qt::OtherFocusReason);
}

void ChildWindow::HideWindow() {
    if (QMdiSubWindow* f = Frame())
        f->hide();
    else
        hide();
}

void ChildWindow::closeEvent(QCloseEvent* event) {
    Form_Unload();
    if (KeepOnClose()) {
        // Ignoring the event keeps the frame and window alive; accepting lets the frame close,
        // which deletes both when FrameChild gave it WA_DeleteOnClose.
        event->ignore();
        HideWindow();
        return;
    }
    event->accept();
}
