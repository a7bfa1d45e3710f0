// The number texts the windows and the status panel show.
#pragma once
#include <QString>
#include <cstdint>

QString Hex2_Str(uint8_t value);  // 0x05 -> "05", 0xA0 -> "A0"
QString Bin8_Str(uint8_t value);  // 0xA5 -> "1010_0101"
QString Hex3_Str(int16_t value);  // 5 -> "005", 0xAB -> "0AB", above 4095 -> "FFF"
