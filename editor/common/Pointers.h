// The editor's four 32 x 32 monochrome mouse pointers (drawn by the program):
// arrow with "!" (a single click acts), arrow with "!!" (a double click acts),
// arrow with a boxed A (text entry), arrow with a boxed H (hexadecimal entry).
// All have their hot spot at the arrow's tip (0, 0).
#pragma once
#include <QCursor>
#include <QImage>

enum class Pointer { Click, DblClick, Ascii, Hex };

const QCursor& PylCursor(Pointer which);
// The pointer's picture as black/white/transparent image (legend of the title card).
QImage PointerImage(Pointer which);
