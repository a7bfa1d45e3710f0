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

// One bit field. hi/lo < 0: a field that belongs to the register but whose
// bit position the editor does not know; it is listed, not placed.
struct HintField {
    int hi, lo;
    const char* name;
    const char* access;   // "R", "W", "R/W" or "" where nothing is said
    const char* meaning;
};

struct HintRegister {
    const char* name;
    int address;          // base address; a 64-bit register holds four words
    int width;            // 16 or 64
    const char* access;   // of the register as a whole: "R" for the read-only ones
    const char* note;     // one line under the register, or nullptr
    std::vector<HintField> fields;
};

struct HintPage {
    const char* caption;  // the tab caption
    std::vector<HintRegister> registers;
};

const std::vector<HintPage>& HintPages();
QSize HintPictureSize(int page);   // 504 x 393, page 17 505 x 393

// Draws page's diagram (not encoded).
QImage DrawHintPicture(int page);
// The stored picture: the drawing encoded as JPEG. Made once per page.
const QByteArray& HintPictureJpeg(int page);
// The stored picture decoded, as the window shows it.
QImage HintPicture(int page);

}  // namespace views
