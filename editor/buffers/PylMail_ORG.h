#pragma once
// The mail buffer window: the send buffer (slot 0) or one of the two receive
// buffers (slots 1 and 2) in 16 rows of 16 bytes, hex and ASCII, edited in place.
// Each tick it watches its buffer's status bits and shows the buffer again when
// they change, with a beep when a receive buffer's bit 7 comes on.

#include <QTimer>

#include "BufferEditor.h"
#include "ChildWindows.h"

namespace buffers {

struct MailSlot {
    const char* caption;
    int base;           // chip address of the buffer
    int statusAddress;  // the byte of the mail control register that carries the buffer's status
    uint8_t statusMask;
    bool receive;  // a receive buffer beeps when bit 7 comes on
};

// The slot table; a slot other than 1 or 2 is slot 0.
const MailSlot& MailSlotOf(int slot);
// The slot named by a Tag: the value of its first character; anything but 1 or 2 is 0.
int SlotOfTag(const QString& tag);
// The heading line of the window surface.
extern const char* const kMailHeading;
// The label of row i: the row's start address in three hex digits.
QString MailRowLabel(int slot, int row);

class PylMail_ORG : public MailWindow {
    Q_OBJECT
public:
    explicit PylMail_ORG(EditorSession& session, QWidget* parent = nullptr);
    ~PylMail_ORG() override;

    void Form_Setup() override;
    void Form_Unload() override;
    void Mail_Refresh() override;
    void Status_Watch();

    int slot() const { return slot_; }
    uint8_t statusSeen() const { return statusSeen_; }
    BufferEditor* editor() const { return editor_; }
    QTimer& Timer1() { return timer1_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Heading_Draw();
    void Timer1_Timer();

    BufferEditor* editor_ = nullptr;  // made by Form_Setup, once the slot is known
    QTimer timer1_;
    int slot_ = 0;
    uint8_t statusSeen_ = 0;
};

}  // namespace buffers
