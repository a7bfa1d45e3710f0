// PylMsgBox: the modal Yes/No question; the answer comes back in MsgAns.
// One instance (loaded on first use), hidden between questions.
#pragma once
#include <QDialog>

class EditorSession;
class QLabel;
class QPushButton;

class PylMsgBox : public QDialog {
    Q_OBJECT
public:
    static PylMsgBox& Get();

    QLabel* Title1 = nullptr;
    QLabel* Title2 = nullptr;
    QPushButton* Yes = nullptr;
    QPushButton* No = nullptr;

    // The answer: true after Yes, false after No.
    bool MsgAns = false;

    // Centre on the screen, place Title1, show modally (above the session's main
    // window); returns after the answer.
    void MsgDisp(const EditorSession* session = nullptr);

protected:
    void reject() override;  // no close box: Escape and the window manager cannot end the question
    void closeEvent(QCloseEvent* event) override;

private:
    PylMsgBox();
};

// Sets caption, Title1 and Title2, runs MsgDisp() and returns MsgAns.
bool MsgBox_Ask(const QString& caption, const QString& title1, const QString& title2,
                const EditorSession* session = nullptr);
