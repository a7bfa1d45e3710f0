// The buffer editor engine against an in-memory board, without a screen.

#include <QtTest>

#include <memory>

#include "BufferEngine.h"
#include "Cp932.h"
#include "MemoryBoard.h"

using buffers::BufferEngine;
using buffers::GridParams;
using buffers::Pane;
namespace vk = buffers::vk;

namespace {

// Test fixture holding the board, a beep counter and the engine. The board is declared before the
// engine, so it is built before the engine is handed it and is destroyed after the engine.
struct Editor {
    MemoryBoard board;
    int beeps = 0;
    std::unique_ptr<BufferEngine> engine;

    explicit Editor(GridParams grid) {
        // The beep callback captures this, so an Editor must stay where it was built; the engine's
        // owned pointer already rules out copies.
        engine = std::make_unique<BufferEngine>(grid, board, [this] { ++beeps; });
        // Reads the chip into the engine's copy, puts the cursor on the grid's start position,
        // then reads again, so each test starts from a read copy and a valid cursor.
        engine->Refresh();
        engine->SetPosition(grid.startPosition);
        engine->Refresh();
    }
    int base() const { return engine->grid().base; }
    // Positions count from the grid's base, so chip index is base plus position; with a base of
    // 0x200, position 5 is chip byte 0x205.
    uint8_t chipAt(int position) const {
        return board.chip[static_cast<size_t>(base() + position)];
    }
    void setChip(int position, uint8_t v) {
        board.chip[static_cast<size_t>(base() + position)] = v;
    }
    void focus(Pane pane) { engine->FocusIn(pane); }
    // One key as the window sees it: key down, then the key press of its character, if any.
    void key(int code, char32_t typed = 0) {
        // A zero character means no key press follows, as for arrow and other non-character keys.
        engine->KeyDown(code);
        if (typed) engine->KeyPress(typed);
    }
};

GridParams gridOf(const QString& kind) {
    // Any kind other than "mail" gives the HPB grid; mail tests use the buffer at 0x400.
    return kind == "mail" ? buffers::MailGrid(0x400) : buffers::HpbGrid();
}

}  // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the test of the same
// name.
class TestBufferEngine : public QObject {
    Q_OBJECT
private slots:
    void byteToChar();
    void singleByteCode();
    void sevenThenOne();
    void moveDropsPendingDigit();
    void refreshDropsPendingDigit();
    void typingAtLastPosition_data();
    void typingAtLastPosition();
    void leftKeysMoveWithoutWriting_data();
    void leftKeysMoveWithoutWriting();
    void asciiPaneWritesCharacters_data();
    void asciiPaneWritesCharacters();
    void doubleByteCharacterBeeps();
    void hexPaneIgnoresOtherCharacters();
    void moveTable_data();
    void moveTable();
    void clicks_data();
    void clicks();
    void refreshReadsAddressZero();
    void blink();
};

// Printable ASCII maps to itself, and 0xA1 to 0xDF map to half-width katakana at 0xFF61 plus the
// byte minus 0xA1, so 0xB1 gives 0xFF61 + 0x10 = 0xFF71. Controls, 0x7F, 0xA0 and 0xE0 show as a
// dot.
void TestBufferEngine::byteToChar() {
    QCOMPARE(buffers::Byte_ToChar(0x41), U'A');
    QCOMPARE(buffers::Byte_ToChar(0x20), U' ');
    QCOMPARE(buffers::Byte_ToChar(0x7E), U'~');
    QCOMPARE(buffers::Byte_ToChar(0x7F), U'.');
    QCOMPARE(buffers::Byte_ToChar(0x1F), U'.');
    QCOMPARE(buffers::Byte_ToChar(0xA0), U'.');
    QCOMPARE(buffers::Byte_ToChar(0xA1), char32_t(0xFF61));
    QCOMPARE(buffers::Byte_ToChar(0xB1), char32_t(0xFF71));  // ｱ
    QCOMPARE(buffers::Byte_ToChar(0xDF), char32_t(0xFF9F));
    QCOMPARE(buffers::Byte_ToChar(0xE0), U'.');
}

// Inverse of the byte mapping: control characters keep their own code, and 0xFF60 and 0xFFA0 lie
// just outside the katakana range, so they get none.
void TestBufferEngine::singleByteCode() {
    QCOMPARE(buffers::SingleByteCode(U'7'), std::optional<uint8_t>(0x37));
    QCOMPARE(buffers::SingleByteCode(U'\r'), std::optional<uint8_t>(0x0D));
    QCOMPARE(buffers::SingleByteCode(char32_t(0x1B)), std::optional<uint8_t>(0x1B));
    QCOMPARE(buffers::SingleByteCode(char32_t(0xFF71)), std::optional<uint8_t>(0xB1));
    QCOMPARE(buffers::SingleByteCode(char32_t(0xFF9F)), std::optional<uint8_t>(0xDF));
    QVERIFY(!buffers::SingleByteCode(char32_t(0x3042)));  // あ, double-byte
    QVERIFY(!buffers::SingleByteCode(char32_t(0xFF21)));  // full-width Ａ
    QVERIFY(!buffers::SingleByteCode(char32_t(0xE9)));    // é has no code in the page
    QVERIFY(!buffers::SingleByteCode(char32_t(0xFF60)));
    QVERIFY(!buffers::SingleByteCode(char32_t(0xFFA0)));
}

// The first digit replaces only the high nibble on screen (0x3A shows as "7A") and writes nothing.
// The second digit completes 0x71, writes it once and advances.
void TestBufferEngine::sevenThenOne() {
    Editor e(buffers::MailGrid(0x200));
    e.setChip(5, 0x3A);
    e.engine->Refresh();
    e.engine->SetPosition(5);
    e.focus(Pane::Hex);

    e.key(vk::Digit0 + 7, U'7');
    QVERIFY(e.engine->pendingHigh());
    QCOMPARE(e.engine->cellText(Pane::Hex, 5), U"7A");
    // The ASCII pane still shows the chip's old byte while a digit is pending.
    QCOMPARE(e.engine->cellText(Pane::Ascii, 5), U":");
    QCOMPARE(e.chipAt(5), uint8_t(0x3A));
    QVERIFY(e.board.writes.empty());
    QCOMPARE(e.engine->position(), 5);

    e.key(vk::Digit0 + 1, U'1');
    QCOMPARE(e.chipAt(5), uint8_t(0x71));
    QCOMPARE(e.engine->cellText(Pane::Hex, 5), U"71");
    QCOMPARE(e.engine->cellText(Pane::Ascii, 5), U"q");
    QCOMPARE(e.engine->position(), 6);
    QVERIFY(!e.engine->pendingHigh());
    QCOMPARE(e.board.writes.size(), size_t(1));
    QCOMPARE(e.beeps, 0);
}

void TestBufferEngine::moveDropsPendingDigit() {
    Editor e(buffers::MailGrid(0x200));
    e.setChip(5, 0x3A);
    e.setChip(6, 0x00);
    e.engine->Refresh();
    e.engine->SetPosition(5);
    e.focus(Pane::Hex);

    e.key(vk::Digit0 + 7, U'7');
    // Moving drops the pending digit and repaints the old cell from the copy.
    e.key(vk::Right);
    QVERIFY(!e.engine->pendingHigh());
    QCOMPARE(e.engine->cellText(Pane::Hex, 5), U"3A");  // the chip's value again
    QCOMPARE(e.engine->position(), 6);

    // The next digit starts a new byte at the new place.
    e.key(vk::A + 1, U'b');
    QVERIFY(e.engine->pendingHigh());
    QCOMPARE(e.engine->cellText(Pane::Hex, 6), U"B0");
    e.key(vk::A + 2, U'c');
    QCOMPARE(e.chipAt(6), uint8_t(0xBC));
    QCOMPARE(e.chipAt(5), uint8_t(0x3A));

    // A beeping move drops the digit too; the cell may still show it.
    e.engine->SetPosition(255);
    // Position 255 is the mail grid's last cell, so End beeps. The 9 must not survive, or the next
    // digit would complete 0x91 instead of starting a new byte.
    e.key(vk::Digit0 + 9);
    e.key(vk::End);
    QCOMPARE(e.beeps, 1);
    QVERIFY(!e.engine->pendingHigh());
    e.key(vk::Digit0 + 1);
    QVERIFY(e.engine->pendingHigh());
    QCOMPARE(e.chipAt(255), uint8_t(0x00));
}

void TestBufferEngine::refreshDropsPendingDigit() {
    // The HPB grid's start position is 16, the first editable cell.
    Editor e(buffers::HpbGrid());
    e.focus(Pane::Hex);
    e.key(vk::Digit0 + 4);
    QVERIFY(e.engine->pendingHigh());
    // A refresh discards the half-typed byte as well, so the next two digits write 0x12 instead of
    // combining with the 4.
    e.engine->Refresh();
    QVERIFY(!e.engine->pendingHigh());
    QCOMPARE(e.engine->cellText(Pane::Hex, 16), U"00");
    e.key(vk::Digit0 + 1);
    e.key(vk::Digit0 + 2);
    QCOMPARE(e.chipAt(16), uint8_t(0x12));
}

void TestBufferEngine::typingAtLastPosition_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asciiPane");
    QTest::newRow("mail hex") << "mail" << false;
    QTest::newRow("mail ascii") << "mail" << true;
    QTest::newRow("hpb hex") << "hpb" << false;
    QTest::newRow("hpb ascii") << "hpb" << true;
}

void TestBufferEngine::typingAtLastPosition() {
    QFETCH(QString, kind);
    QFETCH(bool, asciiPane);
    Editor e(gridOf(kind));
    // At the last editable cell, a write keeps the cursor in place rather than moving past it or
    // beeping.
    const int last = e.engine->grid().lastEditable;
    e.engine->SetPosition(last);
    e.focus(asciiPane ? Pane::Ascii : Pane::Hex);
    if (asciiPane) {
        // vk::A + 25 is the Z key.
        e.key(vk::A + 25, U'z');
        QCOMPARE(e.chipAt(last), uint8_t('z'));
        e.key(vk::A + 24, U'y');  // overwrites the same byte
        QCOMPARE(e.chipAt(last), uint8_t('y'));
    } else {
        e.key(vk::Digit0 + 5);
        e.key(vk::F);
        QCOMPARE(e.chipAt(last), uint8_t(0x5F));
    }
    QCOMPARE(e.engine->position(), last);
    QCOMPARE(e.engine->editByte(), e.chipAt(last));
    QCOMPARE(e.beeps, 0);
}

void TestBufferEngine::leftKeysMoveWithoutWriting_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("typed");  // the character its key press carries, 0 for none
    QTest::addColumn<bool>("asciiPane");
    // Backspace sends character 8 as well as its key code. Like Delete and Left, it must only step
    // back one cell, never erase or write.
    QTest::newRow("backspace hex") << vk::Back << uint(8) << false;
    QTest::newRow("backspace ascii") << vk::Back << uint(8) << true;
    QTest::newRow("delete hex") << vk::Delete << 0u << false;
    QTest::newRow("delete ascii") << vk::Delete << 0u << true;
    QTest::newRow("left hex") << vk::Left << 0u << false;
    QTest::newRow("left ascii") << vk::Left << 0u << true;
}

void TestBufferEngine::leftKeysMoveWithoutWriting() {
    QFETCH(int, code);
    QFETCH(uint, typed);
    QFETCH(bool, asciiPane);
    Editor e(buffers::MailGrid(0x200));
    // Every chip byte differs, so any write would show in the comparison with the snapshot.
    for (int p = 0; p < 256; ++p) e.setChip(p, uint8_t(p));
    e.engine->Refresh();
    e.engine->SetPosition(40);
    e.focus(asciiPane ? Pane::Ascii : Pane::Hex);
    const auto before = e.board.chip;
    e.key(code, char32_t(typed));
    QCOMPARE(e.engine->position(), 39);
    QVERIFY(e.board.writes.empty());
    QVERIFY(e.board.chip == before);
    QCOMPARE(e.beeps, 0);
}

void TestBufferEngine::asciiPaneWritesCharacters_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("typed");
    QTest::addColumn<int>("written");
    // Rows with code 0 model a character that arrives with no key code. The written byte is the
    // character's single-byte code, for example U+FF71 becoming 0xB1.
    QTest::newRow("enter") << vk::Return << uint('\r') << 0x0D;
    QTest::newRow("escape") << vk::Escape << 0x1Bu << 0x1B;
    QTest::newRow("digit 7") << vk::Digit0 + 7 << uint('7') << 0x37;
    QTest::newRow("keypad 3") << vk::Numpad0 + 3 << uint('3') << 0x33;
    QTest::newRow("letter a") << vk::A << uint('a') << 0x61;
    QTest::newRow("letter F") << vk::F << uint('F') << 0x46;
    QTest::newRow("katakana a") << 0 << 0xFF71u << 0xB1;
    QTest::newRow("katakana last") << 0 << 0xFF9Fu << 0xDF;
}

void TestBufferEngine::asciiPaneWritesCharacters() {
    QFETCH(int, code);
    QFETCH(uint, typed);
    QFETCH(int, written);
    Editor e(buffers::MailGrid(0x500));
    // 0xEE is preset so the write is seen to replace it.
    e.setChip(10, 0xEE);
    e.engine->Refresh();
    e.engine->SetPosition(10);
    e.focus(Pane::Ascii);
    e.key(code, char32_t(typed));
    QCOMPARE(int(e.chipAt(10)), written);
    QCOMPARE(e.engine->position(), 11);
    QVERIFY(!e.engine->pendingHigh());
    QCOMPARE(e.engine->shown(Pane::Ascii, 10), uint8_t(written));
    QCOMPARE(e.engine->shown(Pane::Hex, 10), uint8_t(written));
    QCOMPARE(e.board.writes.size(), size_t(1));
    QCOMPARE(e.beeps, 0);
}

void TestBufferEngine::doubleByteCharacterBeeps() {
    Editor e(buffers::MailGrid(0x200));
    e.engine->SetPosition(3);
    e.focus(Pane::Ascii);
    // A character with no single-byte code beeps and leaves both the cursor and the chip alone.
    e.engine->KeyPress(char32_t(0x6F22));  // 漢
    QCOMPARE(e.beeps, 1);
    QVERIFY(e.board.writes.empty());
    QCOMPARE(e.engine->position(), 3);
}

void TestBufferEngine::hexPaneIgnoresOtherCharacters() {
    Editor e(buffers::MailGrid(0x200));
    e.focus(Pane::Hex);
    // vk::A + 6 is G. Neither G nor Return is a hex digit, so the hex pane drops them silently,
    // with no beep.
    e.key(vk::A + 6, U'g');
    e.key(vk::Return, U'\r');
    QVERIFY(e.board.writes.empty());
    QVERIFY(!e.engine->pendingHigh());
    QCOMPARE(e.engine->position(), 0);
    QCOMPARE(e.beeps, 0);
    e.engine->KeyPress(char32_t(0x3042));  // still beeps: it has no single-byte code
    QCOMPARE(e.beeps, 1);
}

void TestBufferEngine::moveTable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");  // -1: the guard holds, a beep and no move
    // Mail is 16 rows of 16 bytes, all editable. HPB rows hold 8 bytes, and only rows 2 and 3 (16
    // to 31) are editable. PageUp and PageDown jump to the first or last editable row in the same
    // column, so mail 200 (row 12, column 8) goes to 8. Home and End go to the first or last
    // editable cell. Each move beeps instead when it is already there.
    const int left = vk::Left, right = vk::Right, up = vk::Up, down = vk::Down, pgUp = vk::PageUp,
              pgDown = vk::PageDown, home = vk::Home, end = vk::End;
    struct Case {
        const char* name;
        const char* kind;
        int code, from, to;
    };
    const Case cases[] = {
        {"mail left 0", "mail", left, 0, -1},
        {"mail left 1", "mail", left, 1, 0},
        {"mail left 16", "mail", left, 16, 15},
        {"mail right 255", "mail", right, 255, -1},
        {"mail right 15", "mail", right, 15, 16},
        {"mail up 15", "mail", up, 15, -1},
        {"mail up 16", "mail", up, 16, 0},
        {"mail down 240", "mail", down, 240, -1},
        {"mail down 239", "mail", down, 239, 255},
        {"mail pgup 15", "mail", pgUp, 15, -1},
        {"mail pgup 200", "mail", pgUp, 200, 8},
        {"mail pgdown 240", "mail", pgDown, 240, -1},
        {"mail pgdown 239", "mail", pgDown, 239, 255},
        {"mail pgdown 3", "mail", pgDown, 3, 243},
        {"mail home 0", "mail", home, 0, -1},
        {"mail home 77", "mail", home, 77, 0},
        {"mail end 255", "mail", end, 255, -1},
        {"mail end 77", "mail", end, 77, 255},
        {"hpb left 16", "hpb", left, 16, -1},
        {"hpb left 17", "hpb", left, 17, 16},
        {"hpb left 24", "hpb", left, 24, 23},
        {"hpb right 31", "hpb", right, 31, -1},
        {"hpb right 23", "hpb", right, 23, 24},
        {"hpb up 23", "hpb", up, 23, -1},
        {"hpb up 16", "hpb", up, 16, -1},
        {"hpb up 24", "hpb", up, 24, 16},
        {"hpb down 24", "hpb", down, 24, -1},
        {"hpb down 23", "hpb", down, 23, 31},
        {"hpb pgup 23", "hpb", pgUp, 23, -1},
        {"hpb pgup 29", "hpb", pgUp, 29, 21},
        {"hpb pgdown 24", "hpb", pgDown, 24, -1},
        {"hpb pgdown 31", "hpb", pgDown, 31, -1},
        {"hpb pgdown 18", "hpb", pgDown, 18, 26},
        {"hpb home 16", "hpb", home, 16, -1},
        {"hpb home 30", "hpb", home, 30, 16},
        {"hpb end 31", "hpb", end, 31, -1},
        {"hpb end 17", "hpb", end, 17, 31},
    };
    for (const Case& c : cases)
        QTest::newRow(c.name) << QString(c.kind) << c.code << c.from << c.to;
}

void TestBufferEngine::moveTable() {
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(int, from);
    QFETCH(int, to);
    // A fresh Editor runs each pane, so one beep count or position cannot leak into the other.
    for (Pane pane : {Pane::Hex, Pane::Ascii}) {
        Editor e(gridOf(kind));
        e.engine->SetPosition(from);
        e.focus(pane);
        e.key(code);
        QCOMPARE(e.engine->position(), to < 0 ? from : to);
        QCOMPARE(e.beeps, to < 0 ? 1 : 0);
        QVERIFY(e.board.writes.empty());
        // Whatever the key, the cursor must end on an editable cell.
        QVERIFY(e.engine->editable(e.engine->position()));
    }
}

void TestBufferEngine::clicks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("hexPane");
    // Hex cells are 270 twips wide and ASCII cells 90; rows are 195 high. Mail row 2, column 3 is
    // 2*16 + 3 = 35. HPB row 3, column 2 is 3*8 + 2 = 26.
    QTest::addColumn<int>("x");  // twips inside the pane
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("to");  // -1: ignored
    QTest::newRow("mail ascii row 2 col 3") << "mail" << false << 3 * 90 + 10 << 2 * 195 + 5 << 35;
    QTest::newRow("mail hex row 15 col 15")
        << "mail" << true << 15 * 270 + 200 << 15 * 195 + 194 << 255;
    // The space after a hex pair still belongs to that column.
    QTest::newRow("mail hex space of col 4") << "mail" << true << 4 * 270 + 250 << 0 << 4;
    QTest::newRow("mail below last row") << "mail" << false << 90 << 16 * 195 << -1;
    QTest::newRow("mail far below") << "mail" << true << 0 << 31 * 195 << -1;
    // Clicks on the read-only HPB rows 0 and 1 are ignored, like clicks below the last row.
    QTest::newRow("hpb RHPB0") << "hpb" << true << 270 << 10 << -1;
    QTest::newRow("hpb RHPB1") << "hpb" << false << 7 * 90 << 195 + 100 << -1;
    QTest::newRow("hpb WHPB0 col 7") << "hpb" << false << 7 * 90 + 89 << 2 * 195 << 23;
    QTest::newRow("hpb WHPB1 col 2") << "hpb" << true << 2 * 270 + 1 << 3 * 195 + 150 << 26;
    QTest::newRow("hpb below rows") << "hpb" << true << 0 << 4 * 195 << -1;
}

void TestBufferEngine::clicks() {
    QFETCH(QString, kind);
    QFETCH(bool, hexPane);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, to);
    Editor e(gridOf(kind));
    // The cursor starts one past the grid's start, so a click on the start cell still counts as a
    // move.
    const int start = e.engine->grid().startPosition + 1;
    e.engine->SetPosition(start);
    e.focus(Pane::Hex);
    e.key(vk::Digit0 + 3);  // a pending digit
    e.board.chip[size_t(e.base() + 20)] =
        0x99;  // not yet seen: the click does not refresh the copy
    e.engine->MouseDown(hexPane ? Pane::Hex : Pane::Ascii, x, y);
    // An ignored click keeps both the cursor and the pending digit. An accepted click drops the
    // digit and repaints the old cell from the copy.
    if (to < 0) {
        QCOMPARE(e.engine->position(), start);
        QVERIFY(e.engine->pendingHigh());
    } else {
        QCOMPARE(e.engine->position(), to);
        QVERIFY(!e.engine->pendingHigh());
        QCOMPARE(e.engine->cellText(Pane::Hex, start),
                 U"00");  // repainted: the typed digit is gone
    }
    QCOMPARE(e.beeps, 0);
    QVERIFY(e.board.writes.empty());
}

void TestBufferEngine::refreshReadsAddressZero() {
    {
        // Mail reads the chip through one word refresh, and until it runs the copy still holds
        // zeros.
        Editor mail(buffers::MailGrid(0x400));
        mail.setChip(7, 0x41);
        mail.engine->SetPosition(7);
        QCOMPARE(mail.engine->editByte(), uint8_t(0));  // the copy is stale until address 0 is read
        const int words = mail.board.wordRefreshes;
        mail.engine->Refresh();
        QCOMPARE(mail.board.wordRefreshes, words + 1);
        QCOMPARE(mail.engine->cellText(Pane::Ascii, 7), U"A");
        QCOMPARE(mail.engine->editByte(), uint8_t(0x41));
    }
    {
        // HPB reads through one byte refresh and no word refresh. Its read-only rows are filled as
        // well, so byte 2 shows as B1 and ｱ.
        Editor hpb(buffers::HpbGrid());
        hpb.setChip(2, 0xB1);  // a read-only row
        const int words = hpb.board.wordRefreshes;
        const int bytes = hpb.board.byteRefreshes;
        hpb.engine->Refresh();
        QCOMPARE(hpb.board.wordRefreshes, words);
        QCOMPARE(hpb.board.byteRefreshes, bytes + 1);
        QCOMPARE(hpb.engine->cellText(Pane::Ascii, 2), std::u32string(1, char32_t(0xFF71)));
        QCOMPARE(hpb.engine->cellText(Pane::Hex, 2), U"B1");
    }
}

void TestBufferEngine::blink() {
    Editor e(buffers::MailGrid(0x200));
    // Without focus a tick leaves the phase off.
    e.engine->Tick();
    QVERIFY(!e.engine->blinkPhase());
    QVERIFY(!e.engine->barVisible(Pane::Hex));
    QVERIFY(!e.engine->barVisible(Pane::Ascii));

    e.focus(Pane::Hex);
    // The bar shows only while the phase is on and only in the focused pane.
    QVERIFY(!e.engine->barVisible(Pane::Hex));  // comes on at the first tick
    e.engine->Tick();
    QVERIFY(e.engine->barVisible(Pane::Hex));
    QVERIFY(!e.engine->barVisible(Pane::Ascii));
    e.engine->Tick();
    QVERIFY(!e.engine->barVisible(Pane::Hex));
    e.engine->Tick();
    QVERIFY(e.engine->barVisible(Pane::Hex));
    // Placing the cursor leaves the bars as they are.
    e.key(vk::Right);
    QVERIFY(e.engine->barVisible(Pane::Hex));

    // Losing focus hides that pane's bar at once, without waiting for a tick.
    e.engine->FocusOut(Pane::Hex);
    QVERIFY(!e.engine->barVisible(Pane::Hex));
    e.engine->FocusIn(Pane::Ascii);
    e.engine->Tick();  // the phase was left on: it turns off first
    QVERIFY(!e.engine->barVisible(Pane::Ascii));
    e.engine->Tick();
    QVERIFY(e.engine->barVisible(Pane::Ascii));
    QVERIFY(!e.engine->barVisible(Pane::Hex));

    e.engine->FocusOut(Pane::Ascii);
    // With no pane focused, a tick turns the phase off.
    e.engine->Tick();
    QVERIFY(!e.engine->blinkPhase());
    QVERIFY(!e.engine->barVisible(Pane::Ascii));
}

// Runs without a GUI application, since the engine needs no screen.
QTEST_GUILESS_MAIN(TestBufferEngine)
#include "tst_BufferEngine.moc"
