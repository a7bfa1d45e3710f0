#include "Cp932.h"

namespace buffers {

namespace {
constexpr char32_t kKatakanaFirst = 0xFF61;  // HALFWIDTH IDEOGRAPHIC FULL STOP, code 0xA1
constexpr char32_t kKatakanaLast = 0xFF9F;   // HALFWIDTH KATAKANA SEMI-VOICED SOUND MARK, code 0xDF
constexpr uint8_t kKatakanaFirstCode = 0xA1;
constexpr uint8_t kKatakanaLastCode = 0xDF;
}  // namespace

char32_t Byte_ToChar(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return b;
    if (b >= kKatakanaFirstCode && b <= kKatakanaLastCode)
        return kKatakanaFirst + (b - kKatakanaFirstCode);
    return U'.';
}

std::optional<uint8_t> SingleByteCode(char32_t c) {
    if (c <= 0x7F) return static_cast<uint8_t>(c);
    if (c >= kKatakanaFirst && c <= kKatakanaLast)
        return static_cast<uint8_t>(kKatakanaFirstCode + (c - kKatakanaFirst));
    return std::nullopt;
}

}  // namespace buffers
