/*
 * Shows the opening title card in a single frameless modal window. Get() builds the window on
 * first use and runs Form_Load, which centres it on the primary screen and starts Timer1. A timer
 * tick or any mouse press stops the timer and hides the window, which ends the modal run started
 * by ShowModal. The card image is made once and reused for every paint.
 */
#include "PylOpning.h"

#include "DialogLook.h"
#include "Pointers.h"
#include "TitleCard.h"
#include "Twips.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {
PylOpning* g_opening = nullptr;
}

PylOpning& PylOpning::Get() {
    if (!g_opening) {
        g_opening = new PylOpning;
        // Form_Load runs only when the window is first created, so a later Get() neither
        // re-centres it nor restarts the timer.
        g_opening->Form_Load();
    }
    return *g_opening;
}

bool PylOpning::Loaded() { return g_opening != nullptr; }

PylOpning::PylOpning() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QCoreApplication::translate("PylOpning", "Openning"));
    setModal(true);
    setFixedSize(Twips::Size(9960, 5010));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(224, 255, 224));
    setPalette(pal);
    setCursor(PylCursor(Pointer::Click));
    Timer1 = new QTimer(this);
    Timer1->setInterval(3000);
    connect(Timer1, &QTimer::timeout, this, &PylOpning::Timer1_Timer);
}

void PylOpning::Form_Load() {
    const Twips::ScreenSize screen = Twips::PrimaryScreen();
    move(Twips::Point((screen.width - Twips::FromPx(width())) / 2.0,
                      (screen.height - Twips::FromPx(height())) / 2.0));
    Timer1->start();
}

void PylOpning::Timer1_Timer() {
    Timer1->stop();
    hide();
}

void PylOpning::ShowModal(const EditorSession* session) { Look_ExecOnTop(this, session); }

void PylOpning::mousePressEvent(QMouseEvent* event) {
    event->accept();
    hide();
    // Stops the timer as well, so a tick still pending cannot act on the card after the click.
    Timer1_Timer();
}

void PylOpning::paintEvent(QPaintEvent*) {
    // The static local keeps the image from being drawn again on each paint.
    static const QImage card = TitleCard();
    QPainter p(this);
    p.drawImage(QPoint(0, 0), card);
}

void PylOpning::reject() {}
