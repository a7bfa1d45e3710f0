// PylBase: the editor's frame window (QMainWindow + QMdiArea) and its start-up
// object: fonts, screen size, opening window, board, start-up question, default
// child windows, and the 50 ms status poll. Across the top runs the black button
// bar MainSwArea with the status panel. It owns the session (EditorSession.h)
// that every child window it makes is handed, and paints the session's bar.
#pragma once
#include "EditorSession.h"
#include "WindowKinds.h"

#include <QMainWindow>
#include <array>
#include <memory>

class QLabel;
class QMdiArea;
class QTimer;
class QWidget;
class BarButton;

class PylBase : public QMainWindow, public BarPainter {
    Q_OBJECT
public:
    // kinds: how the child windows are made (tests give their own).
    explicit PylBase(WindowKinds kinds = EditorWindowKinds());
    ~PylBase() override;

    EditorSession& Session() { return *m_session; }

    // Start-up steps 2-12 (fonts and screen size come before the window is shown).
    // Returns false when the program was ended on the way (tests only).
    bool Startup();

    // Public operations.
    void ALL_CLOSE();
    void BWin_GM_Disp();
    void BWin_Reg16_Disp();
    void BWin_HPB_Disp();
    void BWin_Reg64_Disp();
    void BWin_MailSend_Disp();
    void BWin_MailRecv_Disp();
    void BWin_Arrange();
    void RegHintSW_Click();
    void ResetSW_DblClick();
    void VersionSW_Click();
    void Timer1_Timer();
    void Status_Refresh();
    void OwnArea_Set();

    QMdiArea* MdiArea() const { return m_mdi; }
    QWidget* MainSwArea() const { return m_mainSwArea; }
    QTimer* Timer1() const { return m_timer1; }
    BarButton* WinSW(int index) const;  // 0-6
    BarButton* RegHintSW() const { return m_regHintSW; }
    BarButton* ResetSW() const { return m_resetSW; }
    BarButton* VersionSW() const { return m_versionSW; }
    QLabel* MonLED() const { return m_monLED; }
    QLabel* MonLEDs() const { return m_monLEDs; }
    QLabel* SaDisp() const { return m_saDisp; }
    QLabel* OwnDisp() const { return m_ownDisp; }
    QLabel* BpsDisp() const { return m_bpsDisp; }
    QLabel* GmmDisp() const { return m_gmmDisp; }
    // Shown in place of the station's values once the board no longer answers.
    QLabel* LinkDisp() const { return m_linkDisp; }
    // The bar without live values: the board no longer answers.
    void ShowLinkDown();
    // The bar's text for a lost link: what was lost, and (second line) since when.
    static QString LinkDownText(const LinkLoss& loss);
    const std::array<uint8_t, 8>& OwnMask() const { return m_ownMask; }
    // Start-up step 11: the first poll repaints every field.
    void ResetRemembered();

    // Frame size and place from the screen size in twips (step 4 of start-up).
    struct FramePlace {
        double top, left, width, height;
    };
    static FramePlace FramePlaceFor(double screenH, double screenW);

    // The session's bar.
    void PaintButton(int button, uint32_t colour) override;
    uint32_t ButtonColour(int button) const override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildBar();
    void SetEnabledBar(bool enabled);

    std::unique_ptr<EditorSession> m_session;
    QMdiArea* m_mdi = nullptr;
    QWidget* m_mainSwArea = nullptr;
    std::array<BarButton*, 7> m_winSW{};
    BarButton* m_regHintSW = nullptr;
    BarButton* m_resetSW = nullptr;
    BarButton* m_versionSW = nullptr;
    QLabel* m_monLED = nullptr;
    QLabel* m_monLEDs = nullptr;
    QLabel* m_saDisp = nullptr;
    QLabel* m_ownDisp = nullptr;
    QLabel* m_bpsDisp = nullptr;
    QLabel* m_gmmDisp = nullptr;
    QLabel* m_linkDisp = nullptr;
    bool m_linkDown = false;
    QTimer* m_timer1 = nullptr;
    uint8_t m_lastSA = 255, m_lastOwn = 255, m_lastBps = 255, m_lastGmm = 255;
    std::array<uint8_t, 8> m_ownMask{};
    bool m_quitting = false;
};
