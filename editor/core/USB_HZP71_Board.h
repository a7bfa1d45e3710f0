// The board access module: the open handle and the procedures through which
// every window of the editor reaches the board (through the wrapper USB_HZP71).
// The session owns the one the editor uses (EditorSession::Board()).
//
// Addresses are chip byte addresses held by the callers as 16-bit signed values.
// The read and write procedures take them by reference and fold a negative
// address into 0-0x7FFF (adding 0x8000), writing the folded value back into the
// caller's variable; the by-value overloads fold the same way for literals and
// expressions. Results of the board calls are ignored everywhere except in
// Board_Open.
#pragma once
#include "Formatting.h"

#include <QString>
#include <cstdint>

// The board access module: owns the open board's handle and closes it when it
// goes (unless Board_Close did already). One per session. Moving hands the open
// board over: the module moved from is left without one (and closes nothing),
// and a module moved onto closes its own open board first.
class BoardModule {
public:
    BoardModule() = default;
    ~BoardModule();
    BoardModule(const BoardModule&) = delete;
    BoardModule& operator=(const BoardModule&) = delete;
    BoardModule(BoardModule&& other) noexcept;
    BoardModule& operator=(BoardModule&& other);

    // The open board; pointer-sized because the library's handle is a pointer.
    // -1 until Board_Open succeeded and again after Board_Close.
    intptr_t Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != -1; }

    // Version check, board count and open of board 0. On failure reports the
    // matching text (title " ご注意 ") through BoardFailed (BoardFailure.h);
    // returns false then (only reachable where the handler returns, as in tests).
    bool Board_Open();
    // Closes the handle (whatever it holds) and forgets it.
    void Board_Close();
    void Chip_MemClear();
    void Chip_RegInit();
    // Reads address 0 straight through the wrapper, which refills its copy of the
    // chip; the word itself is not used.
    void RefillCopy();

    uint8_t Read_Byte(int16_t& address);
    uint8_t Read_Byte(int address);
    QString Read_WordHex(int16_t& address);
    QString Read_WordHex(int address);
    void Write_Byte(int16_t& address, uint8_t& value);
    void Write_Byte(int address, uint8_t value);
    // text: 1 to 4 hexadecimal digits ("FFFF" is sent as 0xFFFF). Other text
    // writes nothing.
    void Write_WordHex(int16_t& address, QString& text);
    void Write_WordHex(int address, const QString& text);

private:
    void WriteWord(uint16_t address, uint16_t value);

    intptr_t handle_ = -1;
};

// The texts of Board_Open, indexed 0-3 (text 2 is never shown).
QString BoardOpenText(int index);
// Folds a chip address as the read and write procedures do (pure).
int16_t FoldAddress(int16_t address);
