// PylGmWin_ORG: the global memory window. The 512 bytes of the chip's global
// memory as 32 rows of 16, in hex on the left and as characters on the right,
// refreshed by the main window's poll; the station's own area in blue; the
// address and 8-byte area under the pointer; a double-click rewrites a word
// through the write dialog; F1 and F2 restart the chip with a fixed setup.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>

#include "CellGrid.h"
#include "ChildWindows.h"

class QCheckBox;
class QLabel;
class QPushButton;

class PylGmWin_ORG : public GmWindow {
    Q_OBJECT
public:
    explicit PylGmWin_ORG(EditorSession& session, QWidget* parent = nullptr);

    void Form_Setup() override;
    void Form_Unload() override;
    void ReLoad();
    void GM_Refresh() override;
    void GmWinReColor() override;

    // Controls and cells, for the main window's tests and the screenshots.
    views::CellArray DataHex;
    views::CellArray DataAsc;
    QPushButton* ByteSw = nullptr;
    QPushButton* WordSw = nullptr;
    QCheckBox* MyArea = nullptr;
    views::CellGrid* GmHexWin = nullptr;
    views::CellGrid* GmAscWin = nullptr;
    QLabel* APL = nullptr;
    QLabel* SPL = nullptr;

    int PointedAddress = 512;
    int PointedBlock = 64;
    QString PointedBlockText;
    int EditCell = 0;
    bool OutsideOwnArea = false;

protected:
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;
    void keyPressEvent(QKeyEvent* ev) override;
    bool eventFilter(QObject* watched, QEvent* ev) override;

private:
    void BuildAreaColours();
    void ApplyAreaColours();
    void SetMyAreaForGmm();
    void Pointing(double xTw, double yTw);
    void ShowPointedAddress();
    void ShowPointedBlock();
    void EditWord();
    void MarkEditedWord();
    bool Form_KeyDown(int keyCode);
    void SecretOption(int which);

    std::array<std::uint8_t, 512> ShownBytes{};
    std::array<QColor, 512> AreaColour;
    bool GmmSeen = false;
};
