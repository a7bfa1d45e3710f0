/*
 * The main window builds a bar of buttons and status labels above a black MDI area, then runs
 * start-up and opens the child windows from the bar. Startup goes in a fixed order: colours, the
 * opening window, the board, an optional clear, the hint window and the default windows. Only
 * after that does it enable the bar and start the 50 ms poll. Each poll reads status words from
 * the board, rewrites a bar label only when its value changes, and refreshes the open windows.
 * When the board stops answering, the station values give way to a link-down text that stays.
 */
#include "PylBase.h"

#include "BarButton.h"
#include "BoardFailure.h"
#include "ChildWindows.h"
#include "DialogLook.h"
#include "Fonts.h"
#include "Pointers.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "RegTables.h"
#include "StatusLogic.h"
#include "SysEnd.h"
#include "TitleCard.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

#include <QCoreApplication>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

namespace {
QString SelectCaption() { return QCoreApplication::translate("PylBase", " 選択してください "); }

// Read_WordHex returns hex text, which is parsed in base 16. For example, "1A2B" gives 0x1A2B.
// Text that does not parse gives 0.
uint16_t WordAt(BoardModule& board, int address) {
    return static_cast<uint16_t>(board.Read_WordHex(address).toUInt(nullptr, 16));
}
}  // namespace

// The session is built in the initialiser list, because BuildBar already reads its colours. The
// poll timer is created here but only started by Startup.
PylBase::PylBase(WindowKinds kinds) : m_session(std::make_unique<EditorSession>(std::move(kinds))) {
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(EditorIconImage())));
    setWindowTitle(QCoreApplication::translate("PylBase", "PYLeditor71J for PYL-71USB-QRS"));
    BuildBar();
    m_mdi = new QMdiArea(this);
    m_mdi->setBackground(Qt::black);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    resize(Twips::Size(14625, 10815));
    m_session->MainWindow = this;
    m_session->MdiArea = m_mdi;
    m_session->Bar = this;

    m_timer1 = new QTimer(this);
    m_timer1->setInterval(50);
    connect(m_timer1, &QTimer::timeout, this, &PylBase::Timer1_Timer);

    // The board stops answering: the bar shows it at once, and the notice comes
    // when the board call that found it has returned.
    SetLinkLostHandler([this] {
        ShowLinkDown();
        // The loss kind is read when the deferred notice runs, not when the handler fires.
        QTimer::singleShot(0, this, [this] {
            Notice_Post(LinkLostText(m_session->Board().Loss().kind), m_session.get());
        });
    });
}

PylBase::~PylBase() {
    // The handler is cleared first, so a loss found during teardown does not reach a
    // half-destroyed window.
    SetLinkLostHandler(nullptr);
    // The child windows go before the session they belong to.
    m_session->Bar = nullptr;
    // Members are destroyed after this body, while QWidget's base destructor deletes child widgets
    // only after that. Deleting the MDI area here therefore removes the child windows while
    // m_session is still alive.
    delete m_mdi;
}

// The hint button and buttons 0 to 6 can be painted. Any other number is ignored, and ButtonColour
// returns 0 for it.
void PylBase::PaintButton(int button, uint32_t colour) {
    if (button == kRegHintButton)
        m_regHintSW->SetColour(colour);
    else if (button >= 0 && button <= 6)
        WinSW(button)->SetColour(colour);
}

uint32_t PylBase::ButtonColour(int button) const {
    if (button == kRegHintButton) return m_regHintSW->Colour();
    return button >= 0 && button <= 6 ? WinSW(button)->Colour() : 0;
}

// There is no range check here; the callers check the index first.
BarButton* PylBase::WinSW(int index) const { return m_winSW[static_cast<size_t>(index)]; }

// The bar is the menu widget, with a fixed height of 735 twips and a minimum width equal to the
// window's starting width. Siblings created later are drawn above earlier ones, so the order of
// creation below sets what covers what.
void PylBase::BuildBar() {
    m_mainSwArea = new QWidget(this);
    m_mainSwArea->setFixedHeight(Twips::ToPx(735));
    m_mainSwArea->setMinimumWidth(Twips::ToPx(14625));
    Look_Background(m_mainSwArea, Qt::black);
    m_mainSwArea->setFont(Font_MoragoFix());
    setMenuWidget(m_mainSwArea);
    QWidget* bar = m_mainSwArea;

    const QFont b105 = Font_MoragoB(10.5, true);
    const QFont b975 = Font_MoragoB(9.75, true);
    const QFont fix975b = Font_MoragoFix(9.75, true);
    const QCursor& click = PylCursor(Pointer::Click);

    // Status lamp first, so that the buttons and texts lie above it.
    const QString monTip =
        QCoreApplication::translate("PylBase", " HZP71 MON LED のシミュレーション");
    m_monLED = new QLabel(bar);
    m_monLED->setGeometry(Twips::Rect(120, 0, 855, 735));
    m_monLED->setFont(Font_MoragoFix());
    Look_Background(m_monLED, QColor(0, 255, 0));
    m_monLED->setToolTip(monTip);
    // The lamp stays hidden until a poll finds it lit; the white MON text shows on the black bar
    // meanwhile.
    m_monLED->hide();
    m_monLEDs = Look_Label(bar, QCoreApplication::translate("PylBase", "MON"), 240, 240, 645, 255,
                           Font_MoragoB(13.5, true));
    Look_TextColour(m_monLEDs, Qt::white);
    m_monLEDs->setToolTip(monTip);

    auto button = [&](double l, double t, double w, double h, uint32_t colour, const QString& tip) {
        auto* b = new BarButton(bar, l, t, w, h, colour);
        b->setCursor(click);
        b->setToolTip(tip);
        return b;
    };
    // The index of each bar button is the number that WinSW_Paint and PaintButton use, for example
    // 1 for GM and 4 for Reg.64 in the placeholders. Label positions are twips inside the button.
    m_winSW[0] =
        button(1230, 0, 2895, 315, m_session->ColWhite,
               QCoreApplication::translate("PylBase", " 各メモリ表示ウインドを初期位置へ移動"));
    m_winSW[0]->AddLabel(QCoreApplication::translate("PylBase", "Global Memory / Register"), 180,
                         60, 2625, 225, b975);
    m_winSW[1] = button(1230, 360, 585, 375, m_session->ColWhite,
                        QCoreApplication::translate("PylBase", " ＧＭの表示とエディト"));
    m_winSW[1]->AddLabel(QCoreApplication::translate("PylBase", "GM"), 120, 90, 345, 225, b105);
    m_winSW[2] = button(1860, 360, 615, 375, m_session->ColWhite,
                        QCoreApplication::translate(
                            "PylBase", " ハザード・プロテクション・バッファの表示とエディト"));
    m_winSW[2]->AddLabel(QCoreApplication::translate("PylBase", "HPB"), 90, 90, 435, 225, b105);
    m_winSW[3] =
        button(2520, 360, 795, 375, m_session->ColWhite,
               QCoreApplication::translate("PylBase", " １６ビット・レジスタの表示と制御"));
    m_winSW[3]->AddLabel(QCoreApplication::translate("PylBase", "Reg.16"), 60, 90, 675, 225,
                         fix975b);
    m_winSW[4] =
        button(3360, 360, 765, 375, m_session->ColWhite,
               QCoreApplication::translate("PylBase", " ６４ビット・レジスタの表示と制御"));
    m_winSW[4]->AddLabel(QCoreApplication::translate("PylBase", "Reg.64"), 60, 90, 645, 225,
                         fix975b);
    m_winSW[5] =
        button(4170, 0, 705, 735, m_session->ColSend,
               QCoreApplication::translate("PylBase", " メール送信バッファの表示とエディト"));
    m_winSW[5]->AddLabel(QCoreApplication::translate("PylBase", "Mail"), 120, 120, 465, 225, b105);
    m_winSW[5]->AddLabel(QCoreApplication::translate("PylBase", "Send"), 90, 360, 555, 225, b105);
    m_winSW[6] =
        button(4920, 0, 1005, 735, m_session->ColRecv,
               QCoreApplication::translate("PylBase", " メール受信バッファの表示とエディト"));
    m_winSW[6]->AddLabel(QCoreApplication::translate("PylBase", "Mail"), 270, 120, 465, 225, b105);
    m_winSW[6]->AddLabel(QCoreApplication::translate("PylBase", "Receive"), 90, 360, 885, 225,
                         b105);
    m_regHintSW =
        button(8280, 0, 1095, 735, m_session->ColHint,
               QCoreApplication::translate("PylBase", " レジスタ内部定義を参照できます "));
    m_regHintSW->AddLabel(QCoreApplication::translate("PylBase", "Register"), 90, 120, 915, 225,
                          b105);
    m_regHintSW->AddLabel(QCoreApplication::translate("PylBase", "Hint"), 330, 420, 435, 225, b105);
    m_resetSW =
        button(9600, 0, 1095, 735, RGB(128, 128, 255),
               QCoreApplication::translate("PylBase", " ＨＺＰ７１を ハードウエア・リセット "));
    // The reset button responds only to doubleClicked, so a single click does nothing.
    m_resetSW->setCursor(PylCursor(Pointer::DblClick));
    m_resetSW->AddLabel(QCoreApplication::translate("PylBase", "Initialize"), 30, 240, 1035, 225,
                        b105, Qt::white);
    m_versionSW = button(10920, 0, 1005, 735, RGB(128, 128, 128),
                         QCoreApplication::translate("PylBase", " バージョン表示"));
    m_versionSW->AddLabel(QCoreApplication::translate("PylBase", "Version"), 90, 210, 825, 225,
                          b105, Qt::white);

    connect(m_winSW[0], &BarButton::clicked, this, &PylBase::BWin_Arrange);
    connect(m_winSW[1], &BarButton::clicked, this, &PylBase::BWin_GM_Disp);
    connect(m_winSW[2], &BarButton::clicked, this, &PylBase::BWin_HPB_Disp);
    connect(m_winSW[3], &BarButton::clicked, this, &PylBase::BWin_Reg16_Disp);
    connect(m_winSW[4], &BarButton::clicked, this, &PylBase::BWin_Reg64_Disp);
    connect(m_winSW[5], &BarButton::clicked, this, &PylBase::BWin_MailSend_Disp);
    connect(m_winSW[6], &BarButton::clicked, this, &PylBase::BWin_MailRecv_Disp);
    connect(m_regHintSW, &BarButton::clicked, this, &PylBase::RegHintSW_Click);
    connect(m_resetSW, &BarButton::doubleClicked, this, &PylBase::ResetSW_DblClick);
    connect(m_versionSW, &BarButton::clicked, this, &PylBase::VersionSW_Click);

    auto status = [&](const QString& text, double l, double t, double w, double h,
                      Qt::Alignment align) {
        QLabel* label = Look_Label(bar, text, l, t, w, h, b105, align);
        Look_TextColour(label, Qt::white);
        return label;
    };
    // The dashed texts are shown until the first poll, because ResetRemembered makes that poll
    // rewrite every label.
    m_saDisp = status(QStringLiteral("MySA. = -------"), 6180, 240, 1845, 255, Qt::AlignLeft);
    m_ownDisp = status(QStringLiteral("MyOwn.=-------"), 6180, 480, 1845, 255, Qt::AlignLeft);
    m_bpsDisp = status(QStringLiteral("  BPS =------"), 6240, 0, 1725, 255, Qt::AlignLeft);
    m_gmmDisp = status(QCoreApplication::translate("PylBase", "Now GMM"), 6150, 330, 1815, 255,
                       Qt::AlignCenter);
    m_gmmDisp->hide();
    // Where the station's values stand: shown instead of them once the board no
    // longer answers, in two lines, what was lost and since when; it stays until
    // the program ends (the library's own words in its tip).
    m_linkDisp = status(LinkDownText(LinkLoss{}), 6150, 240, 1815, 495, Qt::AlignCenter);
    Look_TextColour(m_linkDisp, QColor(255, 96, 96));
    m_linkDisp->hide();

    // The bar stays disabled until Startup has finished.
    SetEnabledBar(false);
}

void PylBase::SetEnabledBar(bool enabled) {
    // The bar keeps its look while disabled; only its buttons stop acting.
    m_mainSwArea->setEnabled(enabled);
}

// For a screen taller than 12500 and wider than 19500, the frame is 19300 wide and 12000 high,
// centred. For example, a screen 15000 high and 24000 wide gives top 1500 and left 2350. Otherwise
// the frame starts at the corner, with the full width and the height less 500.
PylBase::FramePlace PylBase::FramePlaceFor(double screenH, double screenW) {
    if (screenH > 12500 && screenW > 19500)
        return {(screenH - 12000) / 2.0, (screenW - 19300) / 2.0, 19300, 12000};
    return {0, 0, screenW, screenH - 500};
}

// No real value can equal 255. SA and Own are at most 63, speed is one of 0x00, 0x40, 0x80 or
// 0xC0, and the GMM bit is 0 or 0x80. The next poll therefore rewrites every label.
void PylBase::ResetRemembered() { m_lastSA = m_lastOwn = m_lastBps = m_lastGmm = 255; }

bool PylBase::Startup() {
    // 5. Colours of the bar.
    m_session->State_Init();
    for (int i = 0; i <= 4; ++i) m_winSW[static_cast<size_t>(i)]->SetColour(m_session->ColWhite);
    m_winSW[5]->SetColour(m_session->ColSend);
    m_winSW[6]->SetColour(m_session->ColRecv);

    // 6. Opening window; closes after 3000 ms or a click.
    PylOpning::Get().ShowModal(m_session.get());

    // 7. Board.
    if (!m_session->Board().Board_Open()) return false;

    // 8. Start-up question.
    if (MsgBox_Ask(
            SelectCaption(),
            QCoreApplication::translate("PylBase", "　アプリケーションの初期化を行いますか？　"),
            QCoreApplication::translate("PylBase", " (HZP71のレジスタとメモリを初期化します) "),
            m_session.get()))
        m_session->Board().Chip_MemClear();

    // 9. Display settings; the hint window is loaded, not shown.
    m_session->GmWordMode = true;
    // PylHint71 builds the hint window here, so the tab can be set before the window is first
    // shown.
    m_session->PylHint71()->SetSelReg71Tab(0);
    m_session->HintTab = 0;

    // 10. Default windows; the global memory window ends in front.
    show();
    RegHintSW_Click();
    BWin_Reg16_Disp();
    BWin_Reg64_Disp();
    BWin_GM_Disp();
    // The frame takes the keyboard, and with it the window in front: without a
    // window manager nothing else would make the frame active.
    activateWindow();
    if (QMdiSubWindow* front = m_mdi->currentSubWindow()) {
        m_mdi->setActiveSubWindow(front);
        if (front->widget()) front->widget()->setFocus(Qt::OtherFocusReason);
    }

    // 11-12. Bar and poll.
    SetEnabledBar(true);
    // Set just before the timer starts, so the first poll fills every status label.
    ResetRemembered();
    m_timer1->start();
    return true;
}

namespace {
// Opens a window as ChildWindows.h describes; ref is the session's pointer to it.
template <class W>
void Open(EditorSession& s, QPointer<W>& ref, int button, uint32_t normal, const QString& tag,
          double top, double left, W* (EditorSession::*make)()) {
    // A window that already exists is only brought to the front, and its button colour stays as it
    // is.
    if (ref) {
        ref->FocusWindow();
        return;
    }
    // The button turns to its pressed colour before the window is built. The tag is set before
    // Form_Setup, so setup can read it. The move comes after Form_Setup, so the window is placed
    // at its final size.
    s.WinSW_Paint(button, s.PressedColour(normal));
    W* w = (s.*make)();
    ref = w;
    s.FrameChild(w);
    if (!tag.isNull()) w->Tag = tag;
    w->Form_Setup();
    w->MoveTw(top, left);
    w->FocusWindow();
}
}  // namespace

void PylBase::BWin_GM_Disp() {
    EditorSession& s = *m_session;
    // GM is given tag "0", while the HPB and register windows keep whatever Tag they already hold.
    Open(s, s.GmWin, 1, s.ColWhite, QStringLiteral("0"), 0, 0, &EditorSession::NewGmWindow);
}

void PylBase::BWin_HPB_Disp() {
    EditorSession& s = *m_session;
    Open(s, s.HpbWin, 2, s.ColWhite, QString(), 6435, 7020, &EditorSession::NewHpbWindow);
}

void PylBase::BWin_Reg16_Disp() {
    EditorSession& s = *m_session;
    Open(s, s.Reg16Win, 3, s.ColWhite, QString(), 0, 7020, &EditorSession::NewReg16Window);
}

void PylBase::BWin_Reg64_Disp() {
    EditorSession& s = *m_session;
    Open(s, s.Reg64Win, 4, s.ColWhite, QString(), 8190, 0, &EditorSession::NewReg64Window);
}

void PylBase::BWin_MailSend_Disp() {
    EditorSession& s = *m_session;
    Open(s, s.MailWin[0], 5, s.ColSend, QStringLiteral("0"), 1800, 900,
         &EditorSession::NewMailWindow);
}

void PylBase::BWin_MailRecv_Disp() {
    EditorSession& s = *m_session;
    // One click opens both receive windows, slots 1 and 2, and both paint button 6. If one is
    // already open, it is only focused and the other is still opened.
    Open(s, s.MailWin[1], 6, s.ColRecv, QStringLiteral("1"), 3600, 1800,
         &EditorSession::NewMailWindow);
    Open(s, s.MailWin[2], 6, s.ColRecv, QStringLiteral("2"), 5400, 2700,
         &EditorSession::NewMailWindow);
}

void PylBase::RegHintSW_Click() {
    HintWindow* hint = m_session->PylHint71();
    // When the hint window is visible it is only raised. Otherwise it is painted, set back to the
    // remembered tab and moved to its fixed place.
    if (m_session->PylHint71Visible()) {
        hint->FocusWindow();
        return;
    }
    m_session->RegHintSW_Paint(m_session->PressedColour(m_session->ColHint));
    hint->SetSelReg71Tab(m_session->HintTab);
    hint->MoveTw(0, 10305);
    hint->FocusWindow();
}

// Each FocusWindow raises its window, so the order here sets the stacking: GM is placed last and
// ends in front. Windows that are not open are skipped.
void PylBase::BWin_Arrange() {
    if (m_session->PylHint71Visible()) m_session->PylHint71()->MoveTw(0, 10305);
    auto place = [](ChildWindow* w, double top, double left) {
        if (w) {
            w->MoveTw(top, left);
            w->FocusWindow();
        }
    };
    place(m_session->MailWin[0], 1800, 900);
    place(m_session->MailWin[2], 5400, 2700);
    place(m_session->MailWin[1], 3600, 1800);
    place(m_session->Reg64Win, 8190, 0);
    place(m_session->Reg16Win, 0, 7020);
    place(m_session->HpbWin, 6435, 7020);
    place(m_session->GmWin, 0, 0);
}

void PylBase::ResetSW_DblClick() {
    if (MsgBox_Ask(SelectCaption(),
                   QCoreApplication::translate(
                       "PylBase",
                       "ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。　　"),
                   QCoreApplication::translate(
                       "PylBase", " （現在稼動中である場合は、ネットワークが停止します）"),
                   m_session.get())) {
        // After a yes, the chip is left untouched once the link is lost, and the notice is shown
        // instead. Otherwise the registers are initialised before the memory is cleared.
        if (m_session->Board().LinkLost()) {
            Notice_Show(LinkLostText(m_session->Board().Loss().kind), m_session.get());
            return;
        }
        m_session->Board().Chip_RegInit();
        m_session->Board().Chip_MemClear();
    }
}

void PylBase::VersionSW_Click() {
    PylOpning& o = PylOpning::Get();
    // The opening window is timed here at 5000 ms, rather than the 3000 ms it uses at start-up.
    o.Timer1->setInterval(5000);
    o.Timer1->start();
    o.ShowModal(m_session.get());
}

void PylBase::ALL_CLOSE() {
    // The board is closed before System_End runs.
    m_session->Board().Board_Close();
    PylWWin::Get().System_End();
}

void PylBase::closeEvent(QCloseEvent* event) {
    // Once quitting has started, a further close is accepted without asking again.
    if (m_quitting) {
        event->accept();
        return;
    }
    if (MsgBox_Ask(QStringLiteral(" PYLeditor71  "),
                   QCoreApplication::translate(
                       "PylBase", " ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?"),
                   QString(), m_session.get())) {
        // The poll stops before the board closes, so no tick reads a closed board. m_quitting is
        // set before SYS_END in case that triggers another close.
        m_timer1->stop();
        ALL_CLOSE();
        m_quitting = true;
        SYS_END();
        event->accept();
        return;
    }
    event->ignore();
}

void PylBase::Timer1_Timer() {
    // The status is polled only while the bar is enabled, but the open windows are refreshed on
    // every tick.
    if (m_mainSwArea->isEnabled()) Status_Refresh();
    if (m_session->GmWin) m_session->GmWin->GM_Refresh();
    if (m_session->Reg16Win) m_session->Reg16Win->Reg16_Refresh();
    if (m_session->Reg64Win) m_session->Reg64Win->Reg64_Refresh();
}

void PylBase::OwnArea_Set() { m_ownMask = OwnAreaMask(m_session->MySA, m_session->MyOwn); }

void PylBase::ShowLinkDown() {
    // Runs once: nothing shown here sets m_linkDown back, so the link-down state stays until the
    // program ends. The lamp is shown in grey even though it is normally hidden while unlit.
    if (m_linkDown) return;
    m_linkDown = true;
    // No live value stays on the bar: the lamp goes grey, the station's values
    // give way to the link's state, and the speed shows no value.
    Look_Background(m_monLED, QColor(96, 96, 96));
    m_monLED->show();
    Look_TextColour(m_monLEDs, QColor(160, 160, 160));
    m_saDisp->hide();
    m_ownDisp->hide();
    m_gmmDisp->hide();
    m_bpsDisp->setText(QStringLiteral("  BPS =------"));
    const LinkLoss& loss = m_session->Board().Loss();
    m_linkDisp->setText(LinkDownText(loss));
    m_linkDisp->setToolTip(loss.detail);
    m_linkDisp->show();
}

// Gives two lines: what was lost, then the time as HH:mm:ss. The current time is used when the
// loss carries no valid time, as with the default LinkLoss used at build time. A kind not listed
// leaves the first line empty.
QString PylBase::LinkDownText(const LinkLoss& loss) {
    QString what;
    switch (loss.kind) {
        case LinkLossKind::closed:
            what = QCoreApplication::translate("PylBase", "サーバ切断");
            break;
        case LinkLossKind::reset: what = QCoreApplication::translate("PylBase", "接続切断"); break;
        case LinkLossKind::unplugged:
            what = QCoreApplication::translate("PylBase", "ボード取外し");
            break;
        case LinkLossKind::silence:
            what = QCoreApplication::translate("PylBase", "ボード応答なし");
            break;
    }
    const QDateTime when = loss.when.isValid() ? loss.when : QDateTime::currentDateTime();
    return what + QLatin1Char('\n') +
           QCoreApplication::translate("PylBase", "%1 から")
               .arg(when.toString(QStringLiteral("HH:mm:ss")));
}

void PylBase::Status_Refresh() {
    BoardModule& board = m_session->Board();
    // The link state is checked before any read, and again after the refill, because that read may
    // itself find the loss. In that second case nothing is updated, and the next tick draws the
    // link-down bar.
    if (board.LinkLost()) {
        ShowLinkDown();
        return;
    }
    (void)board.Read_WordHex(0);  // refills the wrapper's copy; the reads below come from it
    if (board.LinkLost()) return;

    // In the low byte, the six low bits are the station address and the two high bits are the
    // speed. The high byte's six low bits are the own value. For example, 0x05C3 gives MySA 3,
    // speed 0xC0 and MyOwn 5.
    const uint16_t bcr = WordAt(board, ChipMap::BCR);
    const uint8_t lo = static_cast<uint8_t>(bcr & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(bcr >> 8);
    m_session->MySA = lo & 0x3F;
    const uint8_t speed = lo & 0xC0;
    m_session->MyOwn = hi & 0x3F;

    bool changed = false;
    if (m_session->MySA != m_lastSA) {
        m_saDisp->setText(SaCaption(m_session->MySA));
        m_lastSA = m_session->MySA;
        changed = true;
    }
    if (m_session->MyOwn != m_lastOwn) {
        m_ownDisp->setText(OwnCaption(m_session->MyOwn));
        m_lastOwn = m_session->MyOwn;
        changed = true;
    }
    // The own-area mask is recomputed and the GM window recoloured only when SA or Own has
    // changed.
    if (changed) {
        OwnArea_Set();
        if (m_session->GmWin) m_session->GmWin->GmWinReColor();
    }
    if (speed != m_lastBps) {
        m_bpsDisp->setText(BpsCaption(speed));
        m_lastBps = speed;
    }

    // Takes the SCR word's high byte. Bit 7 switches the bar between the GMM text and the SA and
    // Own labels, and bit 0 sets NetStart.
    const uint8_t s = static_cast<uint8_t>(WordAt(board, ChipMap::SCR) >> 8);
    const uint8_t g = s & 0x80;
    if (g != m_lastGmm) {
        m_session->GmmNow = g != 0;
        m_gmmDisp->setVisible(m_session->GmmNow);
        m_saDisp->setVisible(!m_session->GmmNow);
        m_ownDisp->setVisible(!m_session->GmmNow);
        if (m_session->GmWin) m_session->GmWin->GmWinReColor();
        m_lastGmm = g;
    }
    m_session->NetStart = (s & 0x01) != 0;

    // Reads four words at MFR, MFR+2, MFR+4 and MFR+6, putting each word's low byte at the even
    // index. For example, 0x1234 read at offset 0 gives mfr[0] 0x34 and mfr[1] 0x12.
    std::array<uint8_t, 8> mfr{};
    for (int i = 0; i < 8; i += 2) {
        const uint16_t w = WordAt(board, ChipMap::MFR + i);
        mfr[static_cast<size_t>(i)] = static_cast<uint8_t>(w & 0xFF);
        mfr[static_cast<size_t>(i + 1)] = static_cast<uint8_t>(w >> 8);
    }
    const bool lit = MonLit(mfr, m_ownMask);
    // The lamp and the MON text colour change only when the lamp's state flips, not on every tick.
    if (lit && m_monLED->isHidden()) {
        m_monLED->show();
        Look_TextColour(m_monLEDs, Qt::black);
    } else if (!lit && !m_monLED->isHidden()) {
        m_monLED->hide();
        Look_TextColour(m_monLEDs, Qt::white);
    }
}
