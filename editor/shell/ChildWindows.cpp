/*
 * Gives the editor's child windows their shared behaviour inside the main window's MDI area, and
 * builds each kind through a factory that can be swapped out. ChildWindow sizes, places, shows and
 * hides itself in twips. When it sits in a QMdiSubWindow frame it acts on that frame, and
 * otherwise on itself. Each New...Window call uses the factory set by the matching
 * Register...Window call, or a Placeholder when none is set; the placeholder only keeps the open
 * flags and bar button colours in step. FrameChild wraps a window in a hidden frame of fixed size,
 * and PylHint71 builds the single hint window whenever none exists and then keeps handing it back.
 */
#include "ChildWindows.h"

#include "EditorState.h"
#include "PylBase.h"
#include "RegTables.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVBoxLayout>

ChildWindow::ChildWindow(QWidget* parent) : QWidget(parent) {}

// The frame exists only after FrameChild has set this window into a QMdiSubWindow. Otherwise this
// is null, and every method below falls back to the window itself.
QMdiSubWindow* ChildWindow::Frame() const
{
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

// Outer size includes the frame's title bar and borders. For example, an outer size of 400×300 px
// with margins of 4 left, 4 right, 24 top and 4 bottom leaves the window 392×272 px.
void ChildWindow::SetOuterSizeTw(double width, double height)
{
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

// Here the size given is the window's own, and the frame grows around it. The frame's limits are
// cleared first because a frame still fixed at its old size would ignore adjustSize. The frame is
// then fixed again at its new size hint.
void ChildWindow::SetClientSizeTw(double width, double height)
{
    setFixedSize(Twips::Size(width, height));
    if (QMdiSubWindow* f = Frame()) {
        f->setMinimumSize(0, 0);
        f->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        f->adjustSize();
        f->setFixedSize(f->sizeHint());
    }
}

// Reads the frame's position inside the MDI area when framed, so the number matches what MoveTw
// sets.
double ChildWindow::TopTw() const
{
    const QWidget* w = Frame() ? static_cast<const QWidget*>(Frame()) : this;
    return Twips::FromPx(w->pos().y());
}

double ChildWindow::LeftTw() const
{
    const QWidget* w = Frame() ? static_cast<const QWidget*>(Frame()) : this;
    return Twips::FromPx(w->pos().x());
}

// Takes top before left, the reverse of Twips::Point's order. The callers in PylBase pass the top
// first.
void ChildWindow::MoveTw(double top, double left)
{
    QWidget* w = Frame() ? static_cast<QWidget*>(Frame()) : this;
    w->move(Twips::Point(left, top));
}

// Shows the frame and makes it the MDI area's active window, or shows and activates an unframed
// window as a top-level window.
void ChildWindow::FocusWindow()
{
    if (QMdiSubWindow* f = Frame()) {
        // A window hidden inside its frame would leave an empty frame on the screen.
        if (isHidden())
            show();
        f->show();
        f->raise();
        if (QMdiArea* area = f->mdiArea())
            area->setActiveSubWindow(f);
    } else {
        show();
        raise();
        activateWindow();
    }
    // Focus comes last, after the frame is active, so the keyboard reaches this window's content.
    setFocus(Qt::OtherFocusReason);
}

// Only the frame is hidden, so the window stays shown inside it and FocusWindow can bring both
// back by showing the frame.
void ChildWindow::HideWindow()
{
    if (QMdiSubWindow* f = Frame())
        f->hide();
    else
        hide();
}

// Form_Unload runs on every close request, including one that only hides. A window that keeps on
// close ignores the event, so the object and its state survive for the next open.
void ChildWindow::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    if (KeepOnClose()) {
        event->ignore();
        HideWindow();
        return;
    }
    event->accept();
}

namespace {

// One slot per window kind. An empty function means the matching placeholder is built instead.
struct Factories {
    std::function<GmWindow*()> gm;
    std::function<HpbWindow*()> hpb;
    std::function<Reg16Window*()> reg16;
    std::function<Reg64Window*()> reg64;
    std::function<MailWindow*()> mail;
    std::function<HintWindow*()> hint;
};

// The local static is built on first use, so a Register... call made while another file's statics
// are being set up still finds it ready.
Factories& Registry()
{
    static Factories factories;
    return factories;
}

// A window kind that is not built yet: a titled empty window that keeps the open
// flag and the button colour rule, so the main window works the same with it.
template <class Base>
class Placeholder : public Base {
public:
    // Takes a caption, an outer size in twips, and optional setup and unload hooks. The grey
    // background and the centred label are all that the placeholder shows.
    Placeholder(QString caption, double widthTw, double heightTw, std::function<void(Placeholder*)> setup,
                std::function<void(Placeholder*)> unload)
        : m_caption(std::move(caption)), m_w(widthTw), m_h(heightTw), m_setup(std::move(setup)),
          m_unload(std::move(unload))
    {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QStringLiteral("(not available yet)"), this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        this->setAutoFillBackground(true);
        QPalette p = this->palette();
        p.setColor(QPalette::Window, QColor(224, 224, 224));
        this->setPalette(p);
    }
    // Title and size are set before the hook, so a hook may replace the title; the mail
    // placeholder does this because its caption is empty.
    void Form_Setup() override
    {
        this->setWindowTitle(m_caption);
        this->SetOuterSizeTw(m_w, m_h);
        if (m_setup)
            m_setup(this);
    }
    void Form_Unload() override
    {
        if (m_unload)
            m_unload(this);
    }
    QString m_caption;
    double m_w, m_h;
    std::function<void(Placeholder*)> m_setup, m_unload;
};

class PlaceholderGm : public Placeholder<GmWindow> {
public:
    // No setup hook. On unload it paints bar button 1 white and clears the GM open flag.
    PlaceholderGm()
        : Placeholder(QStringLiteral(" HZP71 Global Memory (GM)"), 6300, 8190, nullptr, [](auto*) {
              WinSW_Paint(1, ColWhite);
              GmWinOpen = false;
          })
    {}
    void GM_Refresh() override {}
    void GmWinReColor() override {}
};

class PlaceholderHpb : public Placeholder<HpbWindow> {
public:
    // Sets its open flag on setup. On unload it clears the flag and paints bar button 2 white.
    PlaceholderHpb()
        : Placeholder(QStringLiteral(" HZP71 Hazard Protection Buffer"), 4320, 1755,
                      [](auto*) { HpbWinOpen = true; },
                      [](auto*) {
                          HpbWinOpen = false;
                          WinSW_Paint(2, ColWhite);
                      })
    {}
    void HPB_Refresh() override {}
};

class PlaceholderReg16 : public Placeholder<Reg16Window> {
public:
    PlaceholderReg16()
        : Placeholder(QStringLiteral(" HZP71 16 bit-Register"), 3285, 6396, nullptr, [](auto*) {
              WinSW_Paint(3, ColWhite);
              Reg16WinOpen = false;
          })
    {}
    void Reg16_Refresh() override {}
};

class PlaceholderReg64 : public Placeholder<Reg64Window> {
public:
    PlaceholderReg64()
        : Placeholder(QStringLiteral(" HZP71 64 bit-Register"), 9555, 2500, nullptr, [](auto*) {
              WinSW_Paint(4, ColWhite);
              Reg64WinOpen = false;
          })
    {}
    void Reg64_Refresh() override {}
};

// Reads the first character of the tag as a digit and keeps only 1 or 2. For example, "2" gives 2,
// "12" gives 1, and "7", "0", an empty tag or a non-digit each give 0, because toInt returns 0
// when it fails.
int SlotOf(const QString& tag)
{
    const int slot = tag.isEmpty() ? 0 : tag.left(1).toInt();
    return slot == 1 || slot == 2 ? slot : 0;
}

class PlaceholderMail : public Placeholder<MailWindow> {
public:
    // Open sets the tag before Form_Setup, so the hook sees the slot, picks the caption for it and
    // sets that slot's open flag. Unload passes the same slot to MailWin_Closed.
    PlaceholderMail()
        : Placeholder(QString(), 6750, 4095,
                      [](auto* w) {
                          const int slot = SlotOf(w->Tag);
                          static const char* captions[3] = {"MSB : Mail Send Buffer", "MRB0 : Mail Receive Buffer-0",
                                                            "MRB1 : Mail Receive Buffer-1"};
                          w->setWindowTitle(QString::fromLatin1(captions[slot]));
                          MailWinOpen[slot] = true;
                      },
                      [](auto* w) { MailWin_Closed(SlotOf(w->Tag)); })
    {}
    void Mail_Refresh() override {}
};

class PlaceholderHint : public Placeholder<HintWindow> {
public:
    // On unload it only repaints the hint button. The selected tab is kept in memory and starts at
    // 0.
    PlaceholderHint()
        : Placeholder(QStringLiteral(" Register Hint for HZP71"), 8400, 8115, nullptr,
                      [](auto*) { RegHintSW_Paint(ColHint); })
    {}
    void SetSelReg71Tab(int tab) override { m_tab = tab; }
    int SelReg71Tab() const override { return m_tab; }
    int m_tab = 0;
};

// A QPointer becomes null when the hint window is deleted, so PylHint71 then builds a new one.
QPointer<HintWindow> g_hint;

template <class W, class P>
W* Make(const std::function<W*()>& factory)
{
    // Uses the registered factory when one is set; otherwise it builds the placeholder P.
    return factory ? factory() : new P;
}

}  // namespace

bool RegisterGmWindow(std::function<GmWindow*()> f) { Registry().gm = std::move(f); return true; }
bool RegisterHpbWindow(std::function<HpbWindow*()> f) { Registry().hpb = std::move(f); return true; }
bool RegisterReg16Window(std::function<Reg16Window*()> f) { Registry().reg16 = std::move(f); return true; }
bool RegisterReg64Window(std::function<Reg64Window*()> f) { Registry().reg64 = std::move(f); return true; }
bool RegisterMailWindow(std::function<MailWindow*()> f) { Registry().mail = std::move(f); return true; }
bool RegisterHintWindow(std::function<HintWindow*()> f) { Registry().hint = std::move(f); return true; }

GmWindow* NewGmWindow() { return Make<GmWindow, PlaceholderGm>(Registry().gm); }
HpbWindow* NewHpbWindow() { return Make<HpbWindow, PlaceholderHpb>(Registry().hpb); }
Reg16Window* NewReg16Window() { return Make<Reg16Window, PlaceholderReg16>(Registry().reg16); }
Reg64Window* NewReg64Window() { return Make<Reg64Window, PlaceholderReg64>(Registry().reg64); }
MailWindow* NewMailWindow() { return Make<MailWindow, PlaceholderMail>(Registry().mail); }
HintWindow* NewHintWindow() { return Make<HintWindow, PlaceholderHint>(Registry().hint); }

// Returns null and leaves the window unframed when there is no main window. The window then works
// as a top-level widget through the fallbacks above.
QMdiSubWindow* FrameChild(ChildWindow* window)
{
    PylBase* base = PylBase::Instance();
    if (!base)
        return nullptr;
    auto* frame = new QMdiSubWindow(nullptr, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                 Qt::WindowCloseButtonHint);
    frame->setWidget(window);
    // A window that survives close must not be deleted along with its frame.
    if (!window->KeepOnClose())
        frame->setAttribute(Qt::WA_DeleteOnClose);
    base->MdiArea()->addSubWindow(frame);
    // Fixed size until the window's Form_Setup gives its own.
    frame->adjustSize();
    frame->setFixedSize(frame->sizeHint());
    // Stays hidden until FocusWindow shows the frame.
    frame->hide();
    return frame;
}

HintWindow* PylHint71()
{
    if (!g_hint) {
        HintWindow* w = NewHintWindow();
        FrameChild(w);
        // Setup runs after framing, so SetOuterSizeTw sizes the frame and not just the window.
        w->Form_Setup();
        // An unframed hint window would otherwise stay as it is now, so it is hidden until
        // FocusWindow shows it.
        if (!w->Frame())
            w->hide();
        g_hint = w;
    }
    return g_hint;
}

// When the window is framed, its frame's visibility decides the answer, since HideWindow toggles
// only the frame.
bool PylHint71Visible()
{
    if (!g_hint)
        return false;
    if (QMdiSubWindow* f = g_hint->Frame())
        return f->isVisible();
    return g_hint->isVisible();
}

// Returns the main window's outer top edge in twips, or 0 when there is no main window; MainLeftTw
// does the same for the left edge.
double MainTopTw()
{
    PylBase* base = PylBase::Instance();
    return base ? Twips::FromPx(base->frameGeometry().top()) : 0.0;
}

double MainLeftTw()
{
    PylBase* base = PylBase::Instance();
    return base ? Twips::FromPx(base->frameGeometry().left()) : 0.0;
}
