// The editor's one key-code table: the usual virtual-key numbers its windows'
// key handlers work with, and the translation of Qt's keys into them.
#pragma once

class QKeyEvent;

namespace vk {
constexpr int Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Alt = 18, Escape = 27,
              Space = 32, PageUp = 33, PageDown = 34, End = 35, Home = 36, Left = 37, Up = 38,
              Right = 39, Down = 40, Insert = 45, Delete = 46, Digit0 = 48, A = 65, F = 70,
              Numpad0 = 96, F1 = 112, F2 = 113;
}  // namespace vk

// The virtual-key code of a Qt key (Qt::Key_...), 0 for keys without one; keypad
// tells a keypad digit from the digit of the main block.
int VirtualKey(int qtKey, bool keypad);
int VirtualKey(const QKeyEvent& event);
