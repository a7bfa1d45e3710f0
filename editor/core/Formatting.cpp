/*
 * Turns bytes and words into the fixed-width upper-case hex and nibble-grouped binary texts the
 * windows show.
 */
#include "Formatting.h"

QString Hex2_Str(uint8_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString Bin8_Str(uint8_t value) {
    QString s;
    for (int bit = 7; bit >= 0; --bit) {
        s += (value >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        if (bit == 4) s += QLatin1Char('_');
    }
    return s;
}

QString Hex3_Str(int16_t value) {
    // Through the unsigned cast, -1 becomes 65535 and is clamped to 4095, so negatives also show
    // FFF.
    int v = static_cast<uint16_t>(value);
    if (v > 4095) v = 4095;
    return QStringLiteral("%1").arg(v, 3, 16, QLatin1Char('0')).toUpper();
}
