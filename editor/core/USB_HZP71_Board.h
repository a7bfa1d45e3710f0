// The board access module: the open handle and the procedures through which
// every window of the editor reaches the board (through the wrapper USB_HZP71).
// The session owns the one the editor uses (EditorSession::Board()).
//
// Addresses are chip byte addresses held by the callers as 16-bit signed values.
// The read and write procedures take them by reference and fold a negative
// address into 0-0x7FFF (adding 0x8000), writing the folded value back into the
// caller's variable; the by-value overloads fold the same way for literals and
// expressions.
//
// A board that stops answering: when a call fails because the link is gone (the
// library's time-out without recovery, 10, or its failed link, 11; or the
// library's link event says the server closed or reset the connection or the
// board was unplugged), the module marks the link lost, keeps what was lost and
// when (Loss()), reports it once through the link-lost handler
// (BoardFailure.h), and from then on sends nothing: reads are answered from the
// wrapper's last copy, and writes are refused (they return false) instead of
// being dropped unseen.
#pragma once
#include "Formatting.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>

// How a board's link was lost; the values are the library's link events.
enum class LinkLossKind {
    silence = 0,    // the board left the calls unanswered; nothing more is known
    closed = 1,     // the server closed the connection (a network port)
    reset = 2,      // the connection was reset or failed
    unplugged = 3,  // the local port hung up: the board was unplugged
};
struct LinkLoss {
    LinkLossKind kind = LinkLossKind::silence;
    QString detail;  // the library's words for it, with the server's text when it sent one
    QDateTime when;  // when the editor found it (local time)
};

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
    // True once a call failed because the board's link is gone.
    bool LinkLost() const { return linkLost_; }
    // What was lost and when (meaningful once LinkLost()).
    const LinkLoss& Loss() const { return loss_; }

    // Version check, board count and open of the chosen board (SetBoardChoice,
    // board 0 unless chosen). On failure reports the
    // matching text (title " ご注意 ") through BoardFailed (BoardFailure.h);
    // returns false then (only reachable where the handler returns, as in tests).
    bool Board_Open();
    // Closes the handle (whatever it holds) and forgets it.
    void Board_Close();
    void Chip_MemClear();
    void Chip_RegInit();
    // Reads address 0 straight through the wrapper, which refills its copy of the
    // chip; the word itself is not used. False when the refill failed (the copy
    // then holds what the last good refill read).
    bool RefillCopy();

    uint8_t Read_Byte(int16_t& address);
    uint8_t Read_Byte(int address);
    QString Read_WordHex(int16_t& address);
    QString Read_WordHex(int address);
    // The writes return false when nothing was written (the link is lost, or the
    // board refused the write).
    bool Write_Byte(int16_t& address, uint8_t& value);
    bool Write_Byte(int address, uint8_t value);
    // text: 1 to 4 hexadecimal digits ("FFFF" is sent as 0xFFFF). Other text
    // writes nothing.
    bool Write_WordHex(int16_t& address, QString& text);
    bool Write_WordHex(int address, const QString& text);

private:
    void WriteWord(uint16_t address, uint16_t value);
    // The result of one board call: on a failure, asks the library why, and marks
    // the link lost when it is gone. Returns result == 1.
    bool Checked(int32_t result);

    intptr_t handle_ = -1;
    bool linkLost_ = false;
    LinkLoss loss_;
    uint16_t word0_ = 0;  // the word at address 0 as last read
    // Calls in a row that the board left unanswered, and when the first of them failed.
    int unanswered_ = 0;
    std::chrono::steady_clock::time_point firstUnanswered_{};
};

// The earlier library revision reports a dead link only as a missing answer
// (its error 6), which a slow answer on a loaded host gives too: the link counts
// as lost once the board has left every call unanswered for this long, and at
// least kUnansweredCalls of them.
inline constexpr std::chrono::milliseconds kSilenceForLinkLost{5000};
inline constexpr int kUnansweredCalls = 10;
// kSilenceForLinkLost; for tests only, whose subject is not this time, the
// milliseconds in PYL71_TEST_LINK_LOST_SILENCE_MS (read at each use).
std::chrono::milliseconds SilenceForLinkLost();

// Which board Board_Open opens: an index in the library's list, or the last
// board listed (the port named on the command line, which the library lists
// after the USB boards).
inline constexpr int kLastListedBoard = -1;
void SetBoardChoice(int index);
int BoardChoice();

// The texts of Board_Open, indexed 0-3 (text 2 is never shown).
QString BoardOpenText(int index);
// The line added below text 3 when the library tells why the open failed
// (another program holds the port, and which).
QString OpenFailureReasonText(const QString& reason);
// Folds a chip address as the read and write procedures do (pure).
int16_t FoldAddress(int16_t address);
