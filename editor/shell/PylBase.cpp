#include "PylBase.h"

#include "BarButton.h"
#include "ChildWindows.h"
#include "DialogLook.h"
#include "EditorState.h"
#include "Fonts.h"
#include "Pointers.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "RegTables.h"
#include "StatusLogic.h"
#include "SysEnd.h"
#include "TitleCard.h"
#include "Twips.h"
#include "USB_HZP71_Board.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

namespace {
PylBase* g_base = nullptr;

const QString kSelect = QStringLiteral(" 選択してください ");

uint16_t WordAt(int address) {
    return static_cast<uint16_t>(Read_WordHex(address).toUInt(nullptr, 16));
}
}  // namespace

void WinSW_Paint(int index, uint32_t colour) {
    if (g_base && index >= 0 && index <= 6) g_base->WinSW(index)->SetColour(colour);
}

void MailWin_Closed(int slot) {
    MailWinOpen[slot] = false;
    if (slot == 0)
        WinSW_Paint(5, ColSend);
    else if (!MailWinOpen[1] && !MailWinOpen[2])
        WinSW_Paint(6, ColRecv);
}

void RegHintSW_Paint(uint32_t colour) {
    if (g_base) g_base->RegHintSW()->SetColour(colour);
}

uint32_t WinSW_Colour(int index) {
    return g_base && index >= 0 && index <= 6 ? g_base->WinSW(index)->Colour() : 0;
}

uint32_t RegHintSW_Colour() { return g_base ? g_base->RegHintSW()->Colour() : 0; }

PylBase* PylBase::Instance() { return g_base; }

PylBase::PylBase() {
    g_base = this;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(EditorIconImage())));
    setWindowTitle(QStringLiteral("PYLeditor71J for PYL-71USB-QRS"));
    BuildBar();
    m_mdi = new QMdiArea(this);
    m_mdi->setBackground(Qt::black);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    resize(Twips::Size(14625, 10815));

    m_timer1 = new QTimer(this);
    m_timer1->setInterval(50);
    connect(m_timer1, &QTimer::timeout, this, &PylBase::Timer1_Timer);
}

PylBase::~PylBase() {
    if (g_base == this) g_base = nullptr;
}

BarButton* PylBase::WinSW(int index) const { return m_winSW[static_cast<size_t>(index)]; }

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
    const QString monTip = QStringLiteral(" HZP71 MON LED のシミュレーション");
    m_monLED = new QLabel(bar);
    m_monLED->setGeometry(Twips::Rect(120, 0, 855, 735));
    m_monLED->setFont(Font_MoragoFix());
    Look_Background(m_monLED, QColor(0, 255, 0));
    m_monLED->setToolTip(monTip);
    m_monLED->hide();
    m_monLEDs =
        Look_Label(bar, QStringLiteral("MON"), 240, 240, 645, 255, Font_MoragoB(13.5, true));
    Look_TextColour(m_monLEDs, Qt::white);
    m_monLEDs->setToolTip(monTip);

    auto button = [&](double l, double t, double w, double h, uint32_t colour, const QString& tip) {
        auto* b = new BarButton(bar, l, t, w, h, colour);
        b->setCursor(click);
        b->setToolTip(tip);
        return b;
    };
    m_winSW[0] = button(1230, 0, 2895, 315, ColWhite,
                        QStringLiteral(" 各メモリ表示ウインドを初期位置へ移動"));
    m_winSW[0]->AddLabel(QStringLiteral("Global Memory / Register"), 180, 60, 2625, 225, b975);
    m_winSW[1] = button(1230, 360, 585, 375, ColWhite, QStringLiteral(" ＧＭの表示とエディト"));
    m_winSW[1]->AddLabel(QStringLiteral("GM"), 120, 90, 345, 225, b105);
    m_winSW[2] = button(1860, 360, 615, 375, ColWhite,
                        QStringLiteral(" ハザード・プロテクション・バッファの表示とエディト"));
    m_winSW[2]->AddLabel(QStringLiteral("HPB"), 90, 90, 435, 225, b105);
    m_winSW[3] =
        button(2520, 360, 795, 375, ColWhite, QStringLiteral(" １６ビット・レジスタの表示と制御"));
    m_winSW[3]->AddLabel(QStringLiteral("Reg.16"), 60, 90, 675, 225, fix975b);
    m_winSW[4] =
        button(3360, 360, 765, 375, ColWhite, QStringLiteral(" ６４ビット・レジスタの表示と制御"));
    m_winSW[4]->AddLabel(QStringLiteral("Reg.64"), 60, 90, 645, 225, fix975b);
    m_winSW[5] =
        button(4170, 0, 705, 735, ColSend, QStringLiteral(" メール送信バッファの表示とエディト"));
    m_winSW[5]->AddLabel(QStringLiteral("Mail"), 120, 120, 465, 225, b105);
    m_winSW[5]->AddLabel(QStringLiteral("Send"), 90, 360, 555, 225, b105);
    m_winSW[6] =
        button(4920, 0, 1005, 735, ColRecv, QStringLiteral(" メール受信バッファの表示とエディト"));
    m_winSW[6]->AddLabel(QStringLiteral("Mail"), 270, 120, 465, 225, b105);
    m_winSW[6]->AddLabel(QStringLiteral("Receive"), 90, 360, 885, 225, b105);
    m_regHintSW =
        button(8280, 0, 1095, 735, ColHint, QStringLiteral(" レジスタ内部定義を参照できます "));
    m_regHintSW->AddLabel(QStringLiteral("Register"), 90, 120, 915, 225, b105);
    m_regHintSW->AddLabel(QStringLiteral("Hint"), 330, 420, 435, 225, b105);
    m_resetSW = button(9600, 0, 1095, 735, RGB(128, 128, 255),
                       QStringLiteral(" ＨＺＰ７１を ハードウエア・リセット "));
    m_resetSW->setCursor(PylCursor(Pointer::DblClick));
    m_resetSW->AddLabel(QStringLiteral("Initialize"), 30, 240, 1035, 225, b105, Qt::white);
    m_versionSW =
        button(10920, 0, 1005, 735, RGB(128, 128, 128), QStringLiteral(" バージョン表示"));
    m_versionSW->AddLabel(QStringLiteral("Version"), 90, 210, 825, 225, b105, Qt::white);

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
    m_saDisp = status(QStringLiteral("MySA. = -------"), 6180, 240, 1845, 255, Qt::AlignLeft);
    m_ownDisp = status(QStringLiteral("MyOwn.=-------"), 6180, 480, 1845, 255, Qt::AlignLeft);
    m_bpsDisp = status(QStringLiteral("  BPS =------"), 6240, 0, 1725, 255, Qt::AlignLeft);
    m_gmmDisp = status(QStringLiteral("Now GMM"), 6150, 330, 1815, 255, Qt::AlignCenter);
    m_gmmDisp->hide();

    SetEnabledBar(false);
}

void PylBase::SetEnabledBar(bool enabled) {
    // The bar keeps its look while disabled; only its buttons stop acting.
    m_mainSwArea->setEnabled(enabled);
}

PylBase::FramePlace PylBase::FramePlaceFor(double screenH, double screenW) {
    if (screenH > 12500 && screenW > 19500)
        return {(screenH - 12000) / 2.0, (screenW - 19300) / 2.0, 19300, 12000};
    return {0, 0, screenW, screenH - 500};
}

void PylBase::ResetRemembered() { m_lastSA = m_lastOwn = m_lastBps = m_lastGmm = 255; }

bool PylBase::Startup() {
    // 5. Colours of the bar.
    State_Init();
    for (int i = 0; i <= 4; ++i) m_winSW[static_cast<size_t>(i)]->SetColour(ColWhite);
    m_winSW[5]->SetColour(ColSend);
    m_winSW[6]->SetColour(ColRecv);

    // 6. Opening window; closes after 3000 ms or a click.
    PylOpning::Get().ShowModal();

    // 7. Board.
    if (!Board_Open()) return false;

    // 8. Start-up question.
    if (MsgBox_Ask(kSelect, QStringLiteral("　アプリケーションの初期化を行いますか？　"),
                   QStringLiteral(" (HZP71のレジスタとメモリを初期化します) ")))
        Chip_MemClear();

    // 9. Display settings; the hint window is loaded, not shown.
    GmWordMode = true;
    PylHint71()->SetSelReg71Tab(0);
    HintTab = 0;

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
    ResetRemembered();
    m_timer1->start();
    return true;
}

namespace {
template <class W>
void Open(QPointer<W>& ref, bool* openFlag, bool setFlagHere, int button, uint32_t normal,
          const QString& tag, double top, double left, W* (*make)()) {
    if (*openFlag && ref) {
        ref->FocusWindow();
        return;
    }
    WinSW_Paint(button, PressedColour(normal));
    if (setFlagHere) *openFlag = true;
    W* w = make();
    ref = w;
    FrameChild(w);
    if (!tag.isNull()) w->Tag = tag;
    w->Form_Setup();
    w->MoveTw(top, left);
    w->FocusWindow();
}
}  // namespace

void PylBase::BWin_GM_Disp() {
    Open<GmWindow>(GmWin, &GmWinOpen, true, 1, ColWhite, QStringLiteral("0"), 0, 0, &NewGmWindow);
}

void PylBase::BWin_HPB_Disp() {
    Open<HpbWindow>(HpbWin, &HpbWinOpen, false, 2, ColWhite, QString(), 6435, 7020, &NewHpbWindow);
}

void PylBase::BWin_Reg16_Disp() {
    Open<Reg16Window>(Reg16Win, &Reg16WinOpen, true, 3, ColWhite, QString(), 0, 7020,
                      &NewReg16Window);
}

void PylBase::BWin_Reg64_Disp() {
    Open<Reg64Window>(Reg64Win, &Reg64WinOpen, true, 4, ColWhite, QString(), 8190, 0,
                      &NewReg64Window);
}

void PylBase::BWin_MailSend_Disp() {
    Open<MailWindow>(MailWin[0], &MailWinOpen[0], false, 5, ColSend, QStringLiteral("0"), 1800, 900,
                     &NewMailWindow);
}

void PylBase::BWin_MailRecv_Disp() {
    Open<MailWindow>(MailWin[1], &MailWinOpen[1], false, 6, ColRecv, QStringLiteral("1"), 3600,
                     1800, &NewMailWindow);
    Open<MailWindow>(MailWin[2], &MailWinOpen[2], false, 6, ColRecv, QStringLiteral("2"), 5400,
                     2700, &NewMailWindow);
}

void PylBase::RegHintSW_Click() {
    HintWindow* hint = PylHint71();
    if (PylHint71Visible()) {
        hint->FocusWindow();
        return;
    }
    RegHintSW_Paint(PressedColour(ColHint));
    hint->SetSelReg71Tab(HintTab);
    hint->MoveTw(0, 10305);
    hint->FocusWindow();
}

void PylBase::BWin_Arrange() {
    if (PylHint71Visible()) PylHint71()->MoveTw(0, 10305);
    auto place = [](ChildWindow* w, bool open, double top, double left) {
        if (open && w) {
            w->MoveTw(top, left);
            w->FocusWindow();
        }
    };
    place(MailWin[0], MailWinOpen[0], 1800, 900);
    place(MailWin[2], MailWinOpen[2], 5400, 2700);
    place(MailWin[1], MailWinOpen[1], 3600, 1800);
    place(Reg64Win, Reg64WinOpen, 8190, 0);
    place(Reg16Win, Reg16WinOpen, 0, 7020);
    place(HpbWin, HpbWinOpen, 6435, 7020);
    place(GmWin, GmWinOpen, 0, 0);
}

void PylBase::ResetSW_DblClick() {
    if (MsgBox_Ask(kSelect,
                   QStringLiteral(
                       "ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。　　"),
                   QStringLiteral(" （現在稼動中である場合は、ネットワークが停止します）"))) {
        Chip_RegInit();
        Chip_MemClear();
    }
}

void PylBase::VersionSW_Click() {
    PylOpning& o = PylOpning::Get();
    o.Timer1->setInterval(5000);
    o.Timer1->start();
    o.ShowModal();
}

void PylBase::ALL_CLOSE() {
    Board_Close();
    PylWWin::Get().System_End();
}

void PylBase::closeEvent(QCloseEvent* event) {
    if (m_quitting) {
        event->accept();
        return;
    }
    if (MsgBox_Ask(QStringLiteral(" PYLeditor71  "),
                   QStringLiteral(" ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?"),
                   QString())) {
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
    if (m_mainSwArea->isEnabled()) Status_Refresh();
    if (GmWinOpen && GmWin) GmWin->GM_Refresh();
    if (Reg16WinOpen && Reg16Win) Reg16Win->Reg16_Refresh();
    if (Reg64WinOpen && Reg64Win) Reg64Win->Reg64_Refresh();
}

void PylBase::OwnArea_Set() { m_ownMask = OwnAreaMask(MySA, MyOwn); }

void PylBase::Status_Refresh() {
    (void)Read_WordHex(0);  // refills the wrapper's copy; the reads below come from it

    const uint16_t bcr = WordAt(ChipMap::BCR);
    const uint8_t lo = static_cast<uint8_t>(bcr & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(bcr >> 8);
    MySA = lo & 0x3F;
    const uint8_t speed = lo & 0xC0;
    MyOwn = hi & 0x3F;

    bool changed = false;
    if (MySA != m_lastSA) {
        m_saDisp->setText(SaCaption(MySA));
        m_lastSA = MySA;
        changed = true;
    }
    if (MyOwn != m_lastOwn) {
        m_ownDisp->setText(OwnCaption(MyOwn));
        m_lastOwn = MyOwn;
        changed = true;
    }
    if (changed) {
        OwnArea_Set();
        if (GmWinOpen && GmWin) GmWin->GmWinReColor();
    }
    if (speed != m_lastBps) {
        m_bpsDisp->setText(BpsCaption(speed));
        m_lastBps = speed;
    }

    const uint8_t s = static_cast<uint8_t>(WordAt(ChipMap::SCR) >> 8);
    const uint8_t g = s & 0x80;
    if (g != m_lastGmm) {
        GmmNow = g != 0;
        m_gmmDisp->setVisible(GmmNow);
        m_saDisp->setVisible(!GmmNow);
        m_ownDisp->setVisible(!GmmNow);
        if (GmWinOpen && GmWin) GmWin->GmWinReColor();
        m_lastGmm = g;
    }
    NetStart = (s & 0x01) != 0;

    std::array<uint8_t, 8> mfr{};
    for (int i = 0; i < 8; i += 2) {
        const uint16_t w = WordAt(ChipMap::MFR + i);
        mfr[static_cast<size_t>(i)] = static_cast<uint8_t>(w & 0xFF);
        mfr[static_cast<size_t>(i + 1)] = static_cast<uint8_t>(w >> 8);
    }
    const bool lit = MonLit(mfr, m_ownMask);
    if (lit && m_monLED->isHidden()) {
        m_monLED->show();
        Look_TextColour(m_monLEDs, Qt::black);
    } else if (!lit && !m_monLED->isHidden()) {
        m_monLED->hide();
        Look_TextColour(m_monLEDs, Qt::white);
    }
}
