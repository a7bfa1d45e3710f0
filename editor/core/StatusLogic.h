// The status panel's arithmetic, free of widgets: captions, own-area mask and the
// MON lamp decision.
#pragma once
#include <QString>
#include <array>
#include <cstdint>

uint8_t Bit_OffMask(int bit);           // 0 -> 0xFE ... 7 -> 0x7F
QString Dec_Str(uint8_t value);         // 5 -> " 5", 45 -> "45"
QString SaCaption(uint8_t sa);          // "MySA.  =05H( 5)"
QString OwnCaption(uint8_t own);        // "MyOwn.=0AH(10)"
QString BpsCaption(uint8_t speedCode);  // code = low byte & 0xC0: "  BPS =12Mbps" ...
// One bit per block 0-63 (block n = bit n%8 of byte n/8): 1 outside the own area.
std::array<uint8_t, 8> OwnAreaMask(uint8_t sa, uint8_t own);
// True when a member flag of MFR (PYL71_MFR_BYTES bytes from PYL71_MFR) is set outside the own
// area.
bool MonLit(const std::array<uint8_t, 8>& mfr, const std::array<uint8_t, 8>& mask);
