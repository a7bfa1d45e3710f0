// PylOpning: the opening window with the title card; closes itself by timer
// (3000 ms at start-up, 5000 ms from the Version button) or on a click.
#pragma once
#include <QDialog>

class EditorSession;
class QTimer;

class PylOpning : public QDialog {
    Q_OBJECT
public:
    static PylOpning& Get();  // the first call runs Form_Load (centres, enables Timer1)
    static bool Loaded();
    QTimer* Timer1 = nullptr;
    void Timer1_Timer();
    // Shown modally above the session's main window (none: only modally).
    void ShowModal(const EditorSession* session = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    PylOpning();
    void Form_Load();
};
