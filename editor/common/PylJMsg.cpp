/*
 * Builds and drives one shared notice dialog, created on first use and kept for the run.
 * Notice_Show beeps, fills the two labels and places the notice at the write dialog's top-left
 * corner. It then shows the notice modally until the 2 s timer or a click calls Msg_Close, which
 * stops the timer and hides it. Notice_Post does the same centred on the main window without
 * waiting. Notice_WriteWord checks the board's link before it writes.
 */
#include "PylJMsg.h"

#include "DialogLook.h"
#include "EditorSession.h"
#include "Fonts.h"
#include "PylWWin.h"
#include "Twips.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <QTimer>

namespace {
PylJMsg* g_msg = nullptr;
}

PylJMsg& PylJMsg::Get() {
    if (!g_msg) g_msg = new PylJMsg;
    return *g_msg;
}

// The two labels get event filters, so a click on either closes the notice just as a click on the
// dialog does.
PylJMsg::PylJMsg() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    setModal(true);
    setFixedSize(Twips::Size(4455, 990));
    Look_Background(this, QColor(255, 255, 0));
    const QFont font = Font_MsGothic(11.25, true);
    MSG1 = Look_FitLabel(this, QString(), 180, 150, 7665, 225, font, Qt::AlignLeft);
    MSG2 = Look_FitLabel(this, QString(), 180, 570, 4125, 225, font, Qt::AlignCenter);
    Look_TextColour(MSG1, Qt::black);
    Look_TextColour(MSG2, Qt::black);
    MSG1->installEventFilter(this);
    MSG2->installEventFilter(this);
    // The timer repeats, but its first timeout reaches Msg_Close, which stops it, so it acts as a
    // single 2 s delay.
    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, &PylJMsg::Msg_Close);
}

void PylJMsg::Msg_Close() {
    Timer1->stop();
    hide();
}

void PylJMsg::mousePressEvent(QMouseEvent* event) {
    event->accept();
    Msg_Close();
}

bool PylJMsg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && (watched == MSG1 || watched == MSG2)) {
        Msg_Close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Esc does nothing; the notice ends only by its timer or a click.
void PylJMsg::reject() {}

void Notice_Show(const QString& text, const EditorSession* session) {
    Sys_Beep();
    PylJMsg& m = PylJMsg::Get();
    m.MSG1->setText(QCoreApplication::translate("PylJMsg", "ご注意"));
    m.MSG2->setText(text);
    PylWWin& w = PylWWin::Get();
    m.move(Twips::Point(w.LeftTw(), w.TopTw()));
    // Restarting the timer gives each notice its full 2 s, even when an earlier one was still up.
    m.Timer1->setInterval(2000);
    m.Timer1->start();
    Look_ExecOnTop(&m, session);
}

// The silence kind, and any value the switch does not name, fall through to the general no-answer
// text.
QString LinkLostText(LinkLossKind kind) {
    switch (kind) {
        case LinkLossKind::closed:
            return QCoreApplication::translate("PylJMsg", "サーバが接続を閉じました");
        case LinkLossKind::reset:
            return QCoreApplication::translate("PylJMsg", "ボードとの接続が切れました");
        case LinkLossKind::unplugged:
            return QCoreApplication::translate("PylJMsg", "ボードが取り外されました");
        case LinkLossKind::silence: break;
    }
    return QCoreApplication::translate("PylJMsg", "ボードが応答しなくなりました");
}

void Notice_Post(const QString& text, const EditorSession* session) {
    Sys_Beep();
    PylJMsg& m = PylJMsg::Get();
    m.MSG1->setText(QCoreApplication::translate("PylJMsg", "ご注意"));
    m.MSG2->setText(text);
    // Without a session or main window, the notice keeps its last position.
    if (QWidget* base = session ? session->MainWindow.data() : nullptr) {
        const QRect frame = base->frameGeometry();
        m.move(frame.center() - QPoint(m.width() / 2, m.height() / 2));
    }
    m.Timer1->setInterval(2000);
    m.Timer1->start();
    // show() returns at once instead of running a modal loop, so a caller in the middle of a board
    // call goes on immediately.
    m.show();
    m.raise();
}

bool Notice_WriteWord(EditorSession& session, int address, const QString& value) {
    BoardModule& board = session.Board();
    // A lost link refuses the write before any board access and reports the loss kind the board
    // gives. Otherwise the result is whatever Write_WordHex returns.
    if (board.LinkLost()) {
        Notice_Show(LinkLostText(board.Loss().kind), &session);
        return false;
    }
    return board.Write_WordHex(address, value);
}
