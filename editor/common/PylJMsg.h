// PylJMsg: the borderless yellow notice shown after a confirmed write that the
// editor warns about. It beeps, shows where the write dialog is, and closes
// itself after 2 s or on a click. The write follows when it has closed.
//
//   Notice_Show("このレジスタは、リード専用です");   // beeps once; do not beep yourself
#pragma once
#include <QDialog>

#include "USB_HZP71_Board.h"

class EditorSession;
class QLabel;
class QTimer;

class PylJMsg : public QDialog {
    Q_OBJECT
public:
    static PylJMsg& Get();
    QLabel* MSG1 = nullptr;
    QLabel* MSG2 = nullptr;
    QTimer* Timer1 = nullptr;
    void Msg_Close();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PylJMsg();
};

// Beep, MSG1 "ご注意", MSG2 = text, placed at the write dialog's top and left,
// 2000 ms timer, modal (above the session's main window). Returns when the notice
// has hidden itself.
void Notice_Show(const QString& text, const EditorSession* session = nullptr);

// The notice of a board that no longer answers (its link is lost), saying how
// when the library told it (the server closed the connection, the board was
// unplugged).
QString LinkLostText(LinkLossKind kind = LinkLossKind::silence);
// The same notice without waiting for it: shown in the middle of the session's
// main window (or where it stood last), closing itself after 2 s or on a click.
// For the moment the link is found lost, deep inside a board call.
void Notice_Post(const QString& text, const EditorSession* session = nullptr);
// Writes the word through the session's board; with the board's link lost the
// write is refused with the link-lost notice instead. True when it was written.
bool Notice_WriteWord(EditorSession& session, int address, const QString& value);
