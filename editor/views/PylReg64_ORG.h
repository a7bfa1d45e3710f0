// PylReg64_ORG: the 64-bit register window. The chip's seven 64-bit registers,
// one per line: the eight bytes in hex (most significant first), the name and
// the bytes as bit patterns. A double-click rewrites the word of the register
// that the column of the click names.
#pragma once

#include <array>
#include <cstdint>

#include "CellGrid.h"
#include "ChildWindows.h"

class PylReg64_ORG : public Reg64Window {
    Q_OBJECT
public:
    explicit PylReg64_ORG(EditorSession& session, QWidget* parent = nullptr);

    void Form_Setup() override;
    void Form_Unload() override;
    void Reg64_Refresh() override;
    void Color_set();

    views::CellGrid* Reg64DispPicture = nullptr;
    views::CellArray DataHex, DataBit, RName;

    int Reg64Sel = 0;
    int ByteInReg = 0;
    int EditByte = 0;

protected:
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;

private:
    void EditRegister();
    void UnmarkAll();

    std::array<std::uint8_t, 56> Reg64Shown{};
    bool RedrawAll = false;
    double ClickX = 0;
    int ClickY = 0;
};
