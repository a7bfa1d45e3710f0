// PylReg16_ORG: the 16-bit register window. The chip's twenty-four 16-bit
// registers, one per line in groups: high and low byte in hex, the name, and
// both bytes as bit patterns. Refreshed by the main window's poll; a
// double-click on a line rewrites that register through the write dialog.
#pragma once

#include <array>
#include <cstdint>

#include "CellGrid.h"
#include "ChildWindows.h"

class PylReg16_ORG : public Reg16Window {
    Q_OBJECT
public:
    explicit PylReg16_ORG(EditorSession& session, QWidget* parent = nullptr);

    void Form_Setup() override;
    void Form_Unload() override;
    void Reg16_Refresh() override;
    void Color_set();

    int RegSel2 = 0;

    views::CellGrid* Reg16DispPicture = nullptr;
    views::CellArray DataHexh, DataHexl, RName, DataBith, DataBitl;

protected:
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;

private:
    void EditRegister();
    void UnmarkRow();

    std::array<std::uint8_t, 24> ShownHigh{};
    std::array<std::uint8_t, 24> ShownLow{};
    bool RedrawAll = false;
    int ClickY = 0;
};
