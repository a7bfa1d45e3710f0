// PylWWin, "Write Window": the modal dialog in which the user types a new 16-bit
// value for one chip word. One instance for the whole program (PylWWin::Get()).
//
// The global memory and register windows use it through Ask, as the ask step of
// RunWriteSteps (WriteFlow.h): Ask fills Wdata, DNAME and DADR, places the dialog
// (WriteDialogTop), runs Form_Setup and ShowModal (a nested event loop; the 50 ms
// poll keeps running) and returns WriteGo with the edited digits.
// The dialog never talks to the board.
#pragma once
#include <QDialog>
#include <QString>
#include <array>

class EditorSession;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class PylWWin : public QDialog {
    Q_OBJECT
public:
    static PylWWin& Get();  // loads the dialog on first use
    static bool Loaded();

    QString Wdata;         // in: current value (4 hex digits); out: the edited digits
    QString DNAME;         // register line shown in REG_DISP
    QString DADR;          // address line shown in ADR_DISP
    bool WriteGo = false;  // out: true after Write, false after Cancel

    void Form_Setup();
    // Shown modally above the session's main window (none: only modally).
    void ShowModal(const EditorSession* session = nullptr);
    // The dialog for the word at address (value: four upper-case hex digits), left
    // and below in twips, flipped above the item near the bottom of the session's
    // screen. True after Write; value then holds the edited digits.
    bool Ask(const EditorSession& session, QString& value, const QString& name, int address,
             double below, double left);
    void System_End();

    // Position of the dialog's outer frame on the screen, in twips.
    void SetTopLeftTw(double top, double left);
    double TopTw() const;
    double LeftTw() const;
    double HeightTw() const;  // outer height (frame included)

    // For tests.
    int CursorPosition() const { return m_pos; }
    QString Digits() const;  // the four digit labels as shown
    bool CursorBarVisible() const;
    QLabel* DigitLabel(int i) const { return m_dl[static_cast<size_t>(i)]; }
    QPushButton* WriteButton() const { return m_writeSw; }
    QPushButton* CancelButton() const { return m_cancelSw; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;  // Escape and the window manager's close: as Cancel
    void closeEvent(QCloseEvent* event) override;

private:
    PylWWin();
    void Form_KeyDown(int vbKeyCode);
    void WriteSw_Click();
    void CancelSw_Click();
    void Cur_Put(QChar c);
    void Cur_Left();
    void Cur_Right();
    void Cur_Home();
    void Cur_End();
    void Cur_Move();
    void DL_Click(int index);

    int m_pos = 0;
    QLabel* m_adrDisp = nullptr;
    QLabel* m_regDisp = nullptr;
    QWidget* m_dwin = nullptr;
    std::array<QLabel*, 4> m_dl{};
    QLabel* m_curl = nullptr;
    QPushButton* m_cancelSw = nullptr;
    QPushButton* m_writeSw = nullptr;
    QTimer* m_ctime = nullptr;
};
