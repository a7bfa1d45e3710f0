// The pictures of the register hint window: one diagram per page, drawn by
// the editor itself from a description of each register (name, address,
// width and the bit fields the editor knows), kept as JPEG like any stored
// picture and decoded for showing.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

namespace views {

constexpr int kHintPages = 18;

// One bit field. hi/lo < 0: a field that belongs to the register but whose bit
// positions are not known; it is listed under the grid, not placed.
struct HintField {
    int hi, lo;
    const char* name;
    const char* access;  // "W/R", "R" or "" where nothing is known
    const char* meaning;
    bool perBit = false;  // one flag per bit: each box is named name + its bit number
};

// What is known of one register: the facts the pictures are drawn from.
struct HintRegister {
    const char* name;
    int address;           // base address; a 64-bit register holds four words
    int width;             // 16 or 64
    const char* longName;  // nullptr where not known
    const char* access;    // of the register as a whole: "R" for the read-only ones
    long long reset;       // value the chip initialisation leaves; -1: it does not write it
    std::vector<HintField> fields;
    std::vector<const char*> notes;
};

struct HintPage {
    const char* caption;  // the tab caption
    std::vector<HintRegister> registers;
    std::vector<const char*> notes;  // facts about the page's registers together
};

// Every register of the chip with its facts, in the order of the register tables.
const std::vector<HintRegister>& HintRegisters();
// The 18 pages: the registers of each hint tab, taken from the register tables.
const std::vector<HintPage>& HintPages();
QSize HintPictureSize(int page);  // 504 x 393, page 17 505 x 393

// Draws page's diagram (not encoded).
QImage DrawHintPicture(int page);
// The stored picture: the drawing encoded as JPEG. Made once per page.
const QByteArray& HintPictureJpeg(int page);
// The stored picture decoded, as the window shows it.
QImage HintPicture(int page);

}  // namespace views
