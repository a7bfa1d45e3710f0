#pragma once
// The single-byte half of code page 932 as the buffer editors need it: what a
// byte looks like in the ASCII pane, and which byte a typed character stands for.

#include <cstdint>
#include <optional>

namespace buffers {

// The character shown for byte b in the ASCII pane: printable ASCII as is, the
// half-width katakana 0xA1..0xDF as U+FF61..U+FF9F, every other byte a full stop.
char32_t Byte_ToChar(uint8_t b);

// The single-byte code of a typed character: ASCII (control codes included) as
// is, half-width katakana U+FF61..U+FF9F as 0xA1..0xDF. Anything else, such as
// a double-byte character from an input method, has no single-byte code.
std::optional<uint8_t> SingleByteCode(char32_t c);

}  // namespace buffers
