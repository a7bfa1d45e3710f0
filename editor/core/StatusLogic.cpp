/*
 * Formats the status panel's captions and works out the MON lamp: OwnAreaMask marks the blocks
 * outside the station's own area, and MonLit ANDs that mask with MFR's member flags.
 */
#include "StatusLogic.h"

#include "Formatting.h"

// Only the low three bits count, so bit 9 acts as bit 1 and gives 0xFD.
uint8_t Bit_OffMask(int bit) { return static_cast<uint8_t>(~(1u << (bit & 7))); }

QString Dec_Str(uint8_t value) {
    QString s = QString::number(value);
    return value < 10 ? QStringLiteral(" ") + s : s;
}

QString SaCaption(uint8_t sa) {
    return QStringLiteral("MySA.  =") + Hex2_Str(sa) + QStringLiteral("H(") + Dec_Str(sa) +
           QStringLiteral(")");
}

QString OwnCaption(uint8_t own) {
    return QStringLiteral("MyOwn.=") + Hex2_Str(own) + QStringLiteral("H(") + Dec_Str(own) +
           QStringLiteral(")");
}

QString BpsCaption(uint8_t speedCode) {
    switch (speedCode & 0xC0) {
        case 0xC0: return QStringLiteral("  BPS =12Mbps");
        case 0x80: return QStringLiteral("  BPS = 6Mbps");
        case 0x40: return QStringLiteral("  BPS = 3Mbps");
        default: return QStringLiteral("  BPS = EXC  ");
    }
}

std::array<uint8_t, 8> OwnAreaMask(uint8_t sa, uint8_t own) {
    std::array<uint8_t, 8> mask;
    mask.fill(0xFF);
    // An own size of 0 still covers block sa. With sa = 5 and own = 10, blocks 5 to 14 are
    // cleared, giving bytes 0x1F and 0x80 and 0xFF elsewhere; an sa past 63 clears nothing.
    int last = own >= 1 ? sa + own - 1 : sa;
    if (last > 63) last = 63;
    for (int j = 0; j <= 63; ++j) {
        if (sa <= j && j <= last) mask[static_cast<size_t>(j / 8)] &= Bit_OffMask(j % 8);
    }
    return mask;
}

bool MonLit(const std::array<uint8_t, 8>& mfr, const std::array<uint8_t, 8>& mask) {
    for (size_t i = 0; i < 8; ++i) {
        if (mfr[i] & mask[i]) return true;
    }
    return false;
}
