// Support for the editor's Qt tests.
//
//   EditorTest::Init();         // program folder = build/bin, fonts loaded, colours,
//                               // screen size, SYS_END and OK messages recorded
//   EditorTest::FakeBoard board; board.Install();   // in-process fake of the wrapper
//   EditorTest::WhenModal([](QWidget* w) { ... }); // acts on the next modal dialog
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace EditorTest {

// Call once per test program (initTestCase). Safe to call again.
void Init();

// What the code under test asked for instead of ending or showing a message box.
int SysEndCount();
QStringList OkMessages();          // "title|text"
void ClearRecords();

// Runs action on the next modal widget (QApplication::activeModalWidget) as soon as
// it is shown. If none appears within timeoutMs, nothing is done; if the modal
// widget is still open timeoutMs after the action, it is hidden so that a
// test cannot hang. Returns immediately; the action runs from the event loop.
void WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 5000);

// A board behind the wrapper's nine functions, in this process. It keeps the
// chip's first 2048 bytes and serves word reads as the wrapper does: a read of
// address 0 refills a cached copy, every other read comes from that copy; byte
// writes read, merge and write a word. Every call is logged.
class FakeBoard {
public:
    struct Call {
        enum Kind { WriteWord, ReadWord, ReadByte, WriteByte, Open, Close, Count, Version } kind;
        uint32_t address;
        uint32_t value;
    };

    FakeBoard();
    ~FakeBoard();                       // restores the real library binding
    void Install();                     // the editor's calls now reach this board

    int32_t version = 0x0100;
    int32_t count = 1;
    intptr_t openResult = 0x1000;

    std::array<uint8_t, 2048> chip{};   // the chip's memory
    std::array<uint8_t, 2048> cache{};  // the wrapper's copy
    std::vector<Call> calls;

    uint16_t Word(uint16_t address) const;
    void SetWord(uint16_t address, uint16_t value);
    size_t CountCalls(Call::Kind kind) const;
    std::vector<Call> CallsOf(Call::Kind kind) const;
};

}  // namespace EditorTest
