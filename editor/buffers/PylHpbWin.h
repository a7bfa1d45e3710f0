#pragma once
// The hazard protection buffer window: the 32 bytes at 0x370 as four register
// rows of 8 bytes. RHPB0 and RHPB1 are only shown; WHPB0 and WHPB1 are edited in
// place. Focusing a pane turns the register hint window to the page of the
// hazard-protection control registers; its timer only blinks the cursor.

#include <QTimer>

#include "BufferEditor.h"
#include "ChildWindows.h"

namespace buffers {

extern const char* const kHpbHeading;
extern const char* const kHpbRowLabels[4];
// The hint page of RHCR0,1 / WHCR0,1.
inline constexpr int kHpbHintTab = 7;

class PylHpbWin : public HpbWindow {
    Q_OBJECT
public:
    explicit PylHpbWin(EditorSession& session, QWidget* parent = nullptr);
    ~PylHpbWin() override;

    void Form_Setup() override;
    void Form_Unload() override;
    void HPB_Refresh() override;

    BufferEditor* editor() const { return editor_; }
    QTimer& Timer1() { return timer1_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Heading_Draw();
    void Pane_GotFocus();
    void Pane_MouseMove(Pane pane, int xTwips, int yTwips);

    BufferEditor* editor_ = nullptr;
    QTimer timer1_;
};

}  // namespace buffers
