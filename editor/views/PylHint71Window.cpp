/*
 * Shows the register hint pictures in a window with an 18-tab selector laid out three to a row.
 * HintTabControl paints the tabs, turns a click into a tab index and emits Click. The window then
 * stores that index in Session().HintTab and shows the matching picture. Pictures are decoded from
 * the stored JPEG and turned into pixmaps the first time each tab is shown. On show and on every
 * paint, the tab and picture are brought back in line with Session().HintTab.
 */
#include "PylHint71Window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "EditorSession.h"
#include "Fonts.h"
#include "HintPictures.h"
#include "RegTables.h"
#include "Twips.h"

namespace views {

namespace {
// The size of each tab in twips.
constexpr double kTabW = 2800, kTabH = 360;
}

HintTabControl::HintTabControl(QWidget* parent) : QWidget(parent) {
    setFont(Font_MoragoB(9.75, true));
}

// Three tabs to a row. Tab 7 lies in column 1, row 2, at 2800 and 720 twips.
QRect HintTabControl::TabRect(int tab) const {
    return Twips::Rect(kTabW * (tab % 3), kTabH * (tab / 3), kTabW, kTabH);
}

// Indexes outside 0..kTabs-1 are ignored. Click is emitted even when the tab is already current,
// so a repeat click still reaches the window.
void HintTabControl::SetTab(int tab) {
    if (tab < 0 || tab >= kTabs) return;
    if (tab != tab_) {
        tab_ = tab;
        update();
    }
    emit Click(tab_);
}

// A press outside every tab rectangle does nothing.
void HintTabControl::mousePressEvent(QMouseEvent* ev) {
    for (int t = 0; t < kTabs; ++t) {
        if (TabRect(t).contains(ev->position().toPoint())) {
            SetTab(t);
            return;
        }
    }
}

void HintTabControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor face(224, 224, 224);
    p.fillRect(rect(), face);
    for (int t = 0; t < kTabs; ++t) {
        const QRect r = TabRect(t).adjusted(1, 1, -2, -1);
        const bool current = t == tab_;
        p.fillRect(r, current ? QColor(255, 255, 192) : face);
        p.setPen(Qt::white);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(128, 128, 128));
        p.drawLine(r.topRight(), r.bottomRight());
        // The current tab has no bottom line and a yellow face, so it looks joined to the picture
        // below.
        if (!current) p.drawLine(r.bottomLeft(), r.bottomRight());
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter, QString::fromLatin1(HintTabCaption[static_cast<size_t>(t)]));
    }
}

}  // namespace views

PylHint71Window::PylHint71Window(EditorSession& session, QWidget* parent)
    : HintWindow(session, parent) {
    setWindowTitle(QCoreApplication::translate("PylHint71", " Register Hint for HZP71"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    // The title label lies under the tab control, black on black.
    SLABEL71 = new QLabel(QCoreApplication::translate("PylHint71", "Register Hint HZP71"), this);
    SLABEL71->setGeometry(Twips::Rect(2400, 150, 2895, 225));
    SLABEL71->setFont(Font_MoragoB(10.5, true));
    QPalette lp = SLABEL71->palette();
    lp.setColor(QPalette::WindowText, Qt::black);
    SLABEL71->setPalette(lp);

    SelReg71 = new views::HintTabControl(this);
    SelReg71->setGeometry(Twips::Rect(0, 0, 8400, 8115));

    TMDISP = new QLabel(this);
    TMDISP->setGeometry(Twips::Rect(35, 2175, 7560, 5895));
    QPalette tp = TMDISP->palette();
    tp.setColor(QPalette::Window, Qt::white);
    TMDISP->setPalette(tp);
    TMDISP->setAutoFillBackground(true);
    TMDISP->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Tab 0's picture is shown from the start. showEvent later switches to the tab kept in the
    // session.
    ShowPicture(0);

    connect(SelReg71, &views::HintTabControl::Click, this, [this] { SelReg71_Click(); });
}

void PylHint71Window::Form_Setup() { SetClientSizeTw(8400, 8115); }

// Before hiding, paints the session's hint switch in the ColHint colour.
void PylHint71Window::Form_Unload() {
    Session().RegHintSW_Paint(Session().ColHint);
    HideWindow();
}

// Decodes the JPEG only the first time a tab is asked for, and keeps the pixmap for later calls.
const QPixmap& PylHint71Window::BMAP(int i) {
    QPixmap& pm = bmap_[static_cast<size_t>(i)];
    if (pm.isNull()) pm = QPixmap::fromImage(views::HintPicture(i));
    return pm;
}

// Showing the tab already shown does nothing, so the pixmap is not set again on each paint.
void PylHint71Window::ShowPicture(int tab) {
    if (tab < 0 || tab >= views::HintTabControl::kTabs || tab == shownTab_) return;
    shownTab_ = tab;
    TMDISP->setPixmap(BMAP(tab));
}

QImage PylHint71Window::Shown() const { return TMDISP->pixmap().toImage(); }

// The session keeps the tab, so the window reopens on the same page.
void PylHint71Window::SelReg71_Click() {
    Session().HintTab = static_cast<int16_t>(SelReg71->Tab());
    ShowPicture(Session().HintTab);
}

void PylHint71Window::SetSelReg71Tab(int tab) { SelReg71->SetTab(tab); }

int PylHint71Window::SelReg71Tab() const { return SelReg71->Tab(); }

// Setting the tab emits Click, which shows the picture before the window appears.
void PylHint71Window::showEvent(QShowEvent* ev) {
    SetSelReg71Tab(Session().HintTab);
    HintWindow::showEvent(ev);
}

void PylHint71Window::paintEvent(QPaintEvent* ev) {
    // Every drawing of the window shows the page of Session().HintTab.
    if (SelReg71->Tab() != Session().HintTab) SelReg71->SetTab(Session().HintTab);
    // Also covers a tab change made in the session without a Click from the tab control.
    ShowPicture(Session().HintTab);
    HintWindow::paintEvent(ev);
}
