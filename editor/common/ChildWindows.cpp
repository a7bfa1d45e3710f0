#include "ChildWindows.h"

#include "EditorState.h"
#include "PylBase.h"
#include "RegTables.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

ChildWindow::ChildWindow(QWidget* parent) : QWidget(parent) {}

QMdiSubWindow* ChildWindow::Frame() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void ChildWindow::SetOuterSizeTw(double width, double height) {
    const QSize outer = Twips::Size(width, height);
    if (QMdiSubWindow* f = Frame()) {
        f->setFixedSize(outer);
        // The window itself takes what the frame leaves inside its borders.
        const QMargins m = f->contentsMargins();
        setFixedSize(outer.shrunkBy(m));
    } else {
        setFixedSize(outer);
    }
}

void ChildWindow::SetClientSizeTw(double width, double height) {
    setFixedSize(Twips::Size(width, height));
    if (QMdiSubWindow* f = Frame()) {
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
        event->ignore();
        HideWindow();
        return;
    }
    event->accept();
}

namespace {

WindowKinds& Kinds() {
    static WindowKinds kinds = EditorWindowKinds();
    return kinds;
}

QPointer<HintWindow> g_hint;

}  // namespace

void SetWindowKindsForTest(WindowKinds kinds) {
    Kinds() = kinds.gm ? std::move(kinds) : EditorWindowKinds();
}

GmWindow* NewGmWindow() { return Kinds().gm(); }
HpbWindow* NewHpbWindow() { return Kinds().hpb(); }
Reg16Window* NewReg16Window() { return Kinds().reg16(); }
Reg64Window* NewReg64Window() { return Kinds().reg64(); }
MailWindow* NewMailWindow() { return Kinds().mail(); }
HintWindow* NewHintWindow() { return Kinds().hint(); }

QMdiSubWindow* FrameChild(ChildWindow* window) {
    PylBase* base = PylBase::Instance();
    if (!base) return nullptr;
    auto* frame =
        new QMdiSubWindow(nullptr, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowCloseButtonHint);
    frame->setWidget(window);
    if (!window->KeepOnClose()) frame->setAttribute(Qt::WA_DeleteOnClose);
    base->MdiArea()->addSubWindow(frame);
    // Fixed size until the window's Form_Setup gives its own.
    frame->adjustSize();
    frame->setFixedSize(frame->sizeHint());
    frame->hide();
    return frame;
}

HintWindow* PylHint71() {
    if (!g_hint) {
        HintWindow* w = NewHintWindow();
        FrameChild(w);
        w->Form_Setup();
        if (!w->Frame()) w->hide();
        g_hint = w;
    }
    return g_hint;
}

bool PylHint71Visible() {
    if (!g_hint) return false;
    if (QMdiSubWindow* f = g_hint->Frame()) return f->isVisible();
    return g_hint->isVisible();
}

double MainTopTw() {
    PylBase* base = PylBase::Instance();
    return base ? Twips::FromPx(base->frameGeometry().top()) : 0.0;
}

double MainLeftTw() {
    PylBase* base = PylBase::Instance();
    return base ? Twips::FromPx(base->frameGeometry().left()) : 0.0;
}
