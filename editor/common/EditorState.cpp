/*
 * Sets the bar colours' start-up values, converts stored 0x00BBGGRR numbers to and from QColor,
 * and sends every beep through one counter.
 */
#include "EditorState.h"

#include <QApplication>

namespace {
int g_beeps = 0;
}

void State_Init() {
    ColWhite = RGB(255, 255, 255);
    ColSend = RGB(224, 255, 255);
    ColRecv = RGB(192, 255, 192);
    ColHint = RGB(255, 255, 192);
    ColPress = RGB(48, 48, 48);
}

// Red is the low byte, so 0xC0FFC0 becomes QColor(192, 255, 192).
QColor Col(uint32_t bbggrr) {
    return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                  static_cast<int>((bbggrr >> 16) & 0xFF));
}

uint32_t ColNumber(const QColor& colour) {
    return RGB(colour.red(), colour.green(), colour.blue());
}

void Sys_Beep() {
    ++g_beeps;
    QApplication::beep();
}

int BeepCount() { return g_beeps; }
