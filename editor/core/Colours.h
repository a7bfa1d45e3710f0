// Colour numbers as the editor stores them, 0x00BBGGRR, and as Qt draws them.
#pragma once
#include <QColor>
#include <cstdint>

inline constexpr uint32_t RGB(int r, int g, int b) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
           (static_cast<uint32_t>(b) << 16);
}

inline QColor Col(uint32_t bbggrr) {
    return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                  static_cast<int>((bbggrr >> 16) & 0xFF));
}

inline uint32_t ColNumber(const QColor& colour) {
    return RGB(colour.red(), colour.green(), colour.blue());
}
