/*
 * Builds and runs the single modal Yes/No question box. Get() creates the dialog on first use, so
 * every later question reuses the same widgets. MsgBox_Ask sets the caption and both text lines,
 * then MsgDisp centres the box, places Title1 and runs it modally until Yes or No hides it,
 * leaving the answer in MsgAns. Escape and closing from the window manager are swallowed, so only
 * the two buttons end a question.
 */
#include "PylMsgBox.h"

#include "DialogLook.h"
#include "EditorSession.h"
#include "Fonts.h"
#include "Twips.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace {
PylMsgBox* g_box = nullptr;
}

PylMsgBox& PylMsgBox::Get() {
    // Created on the first call only and kept for the rest of the run, so every question shares
    // one dialog and its last texts.
    if (!g_box) g_box = new PylMsgBox;
    return *g_box;
}

PylMsgBox::PylMsgBox()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
    setModal(true);
    // At 15 twips to a pixel (96 dpi) this is 494 x 116 px.
    setFixedSize(Twips::Size(7410, 1740));
    Look_Background(this, QColor(224, 224, 224));
    const QFont font = Font_MsGothic(11.25, true);
    setFont(font);
    setWindowTitle(QCoreApplication::translate("PylMsgBox", "選択してください"));
    // These are only the default texts; MsgBox_Ask replaces both lines before each showing.
    Title1 =
        Look_FitLabel(this,
                      QCoreApplication::translate(
                          "PylMsgBox", " ボードのハードウエア・リセットを本当に行いますか？。"),
                      210, 180, 6975, 255, font);
    Title2 =
        Look_FitLabel(this,
                      QCoreApplication::translate(
                          "PylMsgBox", " （現在稼動中である場合は、ネットワークが停止します）"),
                      210, 570, 7005, 255, font);
    Look_TextColour(Title1, Qt::black);
    Look_TextColour(Title2, Qt::black);
    const QColor grey(224, 224, 224);
    Yes = Look_Button(this, QCoreApplication::translate("PylMsgBox", "Yes"), 1650, 1080, 1185, 465,
                      grey, Font_MoragoB(13.5, true));
    No = Look_Button(this, QCoreApplication::translate("PylMsgBox", "No"), 4350, 1080, 1215, 465,
                     grey, Font_MoragoB(13.5, true));
    setTabOrder(Yes, No);
    // MsgAns is set before hide(), so the modal run returns with the answer already in place.
    connect(Yes, &QPushButton::clicked, this, [this] {
        MsgAns = true;
        hide();
    });
    connect(No, &QPushButton::clicked, this, [this] {
        MsgAns = false;
        hide();
    });
}

void PylMsgBox::MsgDisp(const EditorSession* session) {
    // Centred on the screen from the session's screen size; the frame adds to the height.
    const Twips::ScreenSize screen =
        session ? Twips::ScreenSize{session->ScreenH, session->ScreenW} : Twips::PrimaryScreen();
    // The frame's allowance is added to the client size: 405 twips in height, 90 in width. On a
    // 28800 x 16200 twip screen, a 7410 x 1740 client gives w = 7500 and h = 2145, so the box goes
    // to left 10650, top 7027.5.
    const double h = Twips::FromPx(height()) + 405.0;
    const double w = Twips::FromPx(width()) + 90.0;
    move(Twips::Point((screen.width - w) / 2.0, (screen.height - h) / 2.0));
    // A question with no second line moves Title1 down from 180 to 450 twips. The move is repeated
    // at each showing because the box is reused.
    Title1->move(Title1->x(), Twips::ToPx(Title2->text().isEmpty() ? 450 : 180));
    Yes->setVisible(true);
    No->setVisible(true);
    // Yes takes the keyboard focus at each showing.
    Yes->setFocus();
    Look_ExecOnTop(this, session);
}

// Left empty, so Escape does not end the question.
void PylMsgBox::reject() {}

void PylMsgBox::closeEvent(QCloseEvent* event) { event->ignore(); }

bool MsgBox_Ask(const QString& caption, const QString& title1, const QString& title2,
                const EditorSession* session) {
    PylMsgBox& box = PylMsgBox::Get();
    box.setWindowTitle(caption);
    box.Title1->setText(title1);
    box.Title2->setText(title2);
    box.MsgDisp(session);
    return box.MsgAns;
}
