/*
 * Implements the single write dialog, created on first use and kept for the run. Ask loads the
 * value, register name and address, places the dialog and shows it modally. The user edits four
 * digit labels, with a red bar blinking under the current one. Write or Cancel sets WriteGo and
 * hides the dialog, and Ask copies the edited digits back only after Write. Every child's event
 * filter sees each key first, so all keys go through Form_KeyDown and none reach the buttons.
 * Positions and sizes are given in twips and converted through Twips.
 */
#include "PylWWin.h"

#include "DialogLook.h"
#include "EditorSession.h"
#include "Fonts.h"
#include "Formatting.h"
#include "KeyCodes.h"
#include "Pointers.h"
#include "Twips.h"
#include "WriteFlow.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
PylWWin* g_wwin = nullptr;
}

PylWWin& PylWWin::Get() {
    if (!g_wwin) g_wwin = new PylWWin;
    return *g_wwin;
}

// g_wwin is never reset in this code, so this stays true once Get has run.
bool PylWWin::Loaded() { return g_wwin != nullptr; }

// With custom hints and only a title hint, the frame shows a title but no close or system buttons.
PylWWin::PylWWin()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QCoreApplication::translate("PylWWin", "Write Window"));
    setModal(true);
    setFixedSize(Twips::Size(3120, 1935));
    Look_Background(this, QColor(224, 224, 224));

    const QColor hintYellow(255, 255, 192);
    m_adrDisp =
        Look_Label(this, QStringLiteral("Address = 400h"), 90, 120, 1395, 255, Font_MoragoFix());
    Look_Background(m_adrDisp, hintYellow);
    Look_Border(m_adrDisp);
    m_regDisp =
        Look_Label(this, QStringLiteral("DRCF Bit 63- 0 "), 1620, 120, 1395, 255, Font_MoragoFix());
    Look_Background(m_regDisp, hintYellow);
    Look_Border(m_regDisp);

    m_dwin = new QWidget(this);
    m_dwin->setGeometry(Twips::Rect(2100, 620, 620, 315));
    Look_Background(m_dwin, Qt::white);
    m_dwin->setCursor(Qt::ArrowCursor);
    m_dwin->setToolTip(
        QCoreApplication::translate("PylWWin", " ０～９，A～Ｆ，→↑←↓，ＢＳ，ＤＥＬ，HOME，END "));

    // Form_Load: the digits sit 130 twips apart, from 50.
    for (int i = 0; i < 4; ++i) {
        // Digit i sits at 50 + 130*i twips (50, 180, 310, 440), and the last label is a little
        // wider. Clicks on each label reach DL_Click through the filter.
        QLabel* dl = Look_Label(m_dwin, QStringLiteral("F"), i * 130 + 50, 30, i == 3 ? 135 : 105,
                                210, Font_MoragoB(10.5, true));
        dl->setToolTip(m_dwin->toolTip());
        dl->installEventFilter(this);
        m_dl[static_cast<size_t>(i)] = dl;
    }
    m_curl = new QLabel(m_dwin);
    m_curl->setGeometry(Twips::Rect(0, 233, 200, 45));
    Look_Background(m_curl, QColor(255, 0, 0));

    Look_Label(this, QCoreApplication::translate("PylWWin", "bit: 15----0"), 1620, 1035, 1725, 195,
               Font_MoragoFix(), Qt::AlignLeft);

    const QColor grey(128, 128, 128);
    m_cancelSw = Look_Button(this, QCoreApplication::translate("PylWWin", "Cancel"), 150, 690, 1215,
                             375, grey, Font_MoragoB(13.5, true));
    m_writeSw = Look_Button(this, QCoreApplication::translate("PylWWin", "Write"), 90, 1380, 2925,
                            435, grey, Font_MoragoB(13.5, true));
    m_writeSw->setDefault(true);
    m_cancelSw->setAutoDefault(false);
    connect(m_writeSw, &QPushButton::clicked, this, &PylWWin::WriteSw_Click);
    connect(m_cancelSw, &QPushButton::clicked, this, &PylWWin::CancelSw_Click);

    // Key preview: the dialog sees every key before its controls.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    setTabOrder(m_cancelSw, m_writeSw);
    m_writeSw->setFocus();

    // The blink timer runs from the first load to the end of the program.
    m_ctime = new QTimer(this);
    m_ctime->setInterval(200);
    // Toggles the bar every 200 ms, one on-off cycle per 400 ms. It keeps toggling whether or not
    // the dialog is shown.
    connect(m_ctime, &QTimer::timeout, this, [this] { m_curl->setVisible(m_curl->isHidden()); });
    m_ctime->start();
}

void PylWWin::Form_Setup() {
    m_adrDisp->setText(DADR);
    m_regDisp->setText(DNAME);
    // Pads short values with spaces so each of the four labels gets one character: "3A" shows as
    // "3", "A", " ", " ". Characters past the fourth are not shown.
    const QString w = Wdata.leftJustified(4, QLatin1Char(' '));
    for (int i = 0; i < 4; ++i) m_dl[static_cast<size_t>(i)]->setText(w.mid(i, 1));
    // Every opening starts editing at the leftmost digit.
    m_pos = 0;
    Cur_Move();
}

void PylWWin::ShowModal(const EditorSession* session) { Look_ExecOnTop(this, session); }

bool PylWWin::Ask(const EditorSession& session, QString& value, const QString& name, int address,
                  double below, double left) {
    Wdata = value;
    DNAME = name;
    DADR = QStringLiteral("Address = ") + Hex3_Str(static_cast<int16_t>(address)) +
           QStringLiteral("h");
    // The top comes from WriteDialogTop, given the item's position, the screen height and this
    // dialog's height. The dialog is placed before it is shown.
    SetTopLeftTw(WriteDialogTop(below, session.ScreenH, HeightTw()), left);
    Form_Setup();
    ShowModal(&session);
    // The caller's value changes only after Write; after Cancel it keeps what it had.
    if (WriteGo) value = Wdata;
    return WriteGo;
}

void PylWWin::System_End() { hide(); }

void PylWWin::SetTopLeftTw(double top, double left) { move(Twips::Point(left, top)); }

double PylWWin::TopTw() const { return Twips::FromPx(frameGeometry().top()); }
double PylWWin::LeftTw() const { return Twips::FromPx(frameGeometry().left()); }

double PylWWin::HeightTw() const {
    const int frame = frameGeometry().height();
    // Before the first showing the window manager's frame is not known yet.
    if (frame > height()) return Twips::FromPx(frame);
    return Twips::FromPx(height()) + 405.0;
}

QString PylWWin::Digits() const {
    QString s;
    for (QLabel* l : m_dl) s += l->text();
    return s;
}

bool PylWWin::CursorBarVisible() const { return !m_curl->isHidden(); }

bool PylWWin::eventFilter(QObject* watched, QEvent* event) {
    // ShortcutOverride is swallowed too, so no shortcut takes a key before Form_KeyDown does. Only
    // KeyPress is acted on, so each key is handled once.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        if (event->type() == QEvent::KeyPress)
            Form_KeyDown(VirtualKey(*static_cast<QKeyEvent*>(event)));
        event->accept();
        return true;  // no control sees the key
    }
    // A click on a digit label moves the cursor there; any other click goes on as usual.
    if (event->type() == QEvent::MouseButtonPress) {
        for (int i = 0; i < 4; ++i) {
            if (watched == m_dl[static_cast<size_t>(i)]) {
                DL_Click(i);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Keys that reach the dialog itself, rather than a filtered child, take the same path.
void PylWWin::keyPressEvent(QKeyEvent* event) {
    Form_KeyDown(VirtualKey(*event));
    event->accept();
}

// Esc, and any other reject, acts like Cancel.
void PylWWin::reject() { CancelSw_Click(); }

void PylWWin::closeEvent(QCloseEvent* event) {
    // There is no close box; the dialog ends only by Write or Cancel.
    event->ignore();
}

// Digits from the main row or the keypad, and A-F, type a digit. Back, Delete, Left and Down all
// move left, and Up and Right move right; none of them erases a digit. Every other code is
// ignored.
void PylWWin::Form_KeyDown(int code) {
    if (code >= vk::Digit0 && code <= vk::Digit0 + 9)
        Cur_Put(QChar('0' + (code - vk::Digit0)));
    else if (code >= vk::Numpad0 && code <= vk::Numpad0 + 9)
        Cur_Put(QChar('0' + (code - vk::Numpad0)));
    else if (code >= vk::A && code <= vk::F)
        Cur_Put(QChar('A' + (code - vk::A)));
    else if (code == vk::Back || code == vk::Left || code == vk::Down || code == vk::Delete)
        Cur_Left();
    else if (code == vk::Up || code == vk::Right)
        Cur_Right();
    else if (code == vk::Home)
        Cur_Home();
    else if (code == vk::End)
        Cur_End();
    else if (code == vk::Return)
        WriteSw_Click();
    else if (code == vk::Escape)
        CancelSw_Click();
}

void PylWWin::WriteSw_Click() {
    // Starts from Wdata padded with '0' and cut to four characters, then overwrites all four
    // positions with the labels' text. The result is exactly the four shown characters, including
    // any space that a short value left.
    QString w = Wdata.leftJustified(4, QLatin1Char('0')).left(4);
    for (int i = 0; i < 4; ++i) w.replace(i, 1, m_dl[static_cast<size_t>(i)]->text());
    Wdata = w;
    WriteGo = true;
    // Hiding ends the modal showing; Ask then reads WriteGo and Wdata.
    hide();
}

void PylWWin::CancelSw_Click() {
    WriteGo = false;
    // Focus returns to Write, so the next opening starts with it focused.
    m_writeSw->setFocus();
    hide();
}

// Overwrites the digit under the cursor and steps right. On the last digit the cursor stays, so
// further keys keep replacing digit 3 without a beep.
void PylWWin::Cur_Put(QChar c) {
    m_dl[static_cast<size_t>(m_pos)]->setText(QString(c));
    if (m_pos < 3) {
        ++m_pos;
        Cur_Move();
    }
}

void PylWWin::Cur_Left() {
    // At either end the cursor stays where it is and the editor beeps instead.
    if (m_pos == 0) {
        Sys_Beep();
        return;
    }
    --m_pos;
    Cur_Move();
}

void PylWWin::Cur_Right() {
    if (m_pos == 3) {
        Sys_Beep();
        return;
    }
    ++m_pos;
    Cur_Move();
}

void PylWWin::Cur_Home() {
    m_pos = 0;
    Cur_Move();
}

void PylWWin::Cur_End() {
    m_pos = 3;
    Cur_Move();
}

// The bar starts 50 twips left of its digit, at x = 130*m_pos; for the last digit that is 390, and
// its 200-twip width spans 390-590.
void PylWWin::Cur_Move() { m_curl->move(Twips::Point(m_pos * 130, 233)); }

// The clicked index 0-3 becomes the cursor position; no digit changes.
void PylWWin::DL_Click(int index) {
    m_pos = index;
    Cur_Move();
}
