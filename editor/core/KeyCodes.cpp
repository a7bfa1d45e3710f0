/*
 * Translates Qt key codes into the virtual-key numbers of vk, so the windows' key handlers compare
 * one set of numbers; the event overload reads the keypad modifier and passes it to the code
 * overload.
 */
#include "KeyCodes.h"

#include <QKeyEvent>

int VirtualKey(int key, bool keypad) {
    // Digits, letters and function keys run in order in both numberings, so an offset is enough:
    // Qt::Key_F5 gives vk::F1 + 4 = 116, and keypad 7 gives 96 + 7 = 103.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (keypad ? vk::Numpad0 : vk::Digit0) + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return vk::A + (key - Qt::Key_A);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::F1 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace: return vk::Back;
        case Qt::Key_Tab:
        // Backtab and Tab give the same code, as do Return and Enter; keys not listed give 0.
        case Qt::Key_Backtab: return vk::Tab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return vk::Return;
        case Qt::Key_Shift: return vk::Shift;
        case Qt::Key_Control: return vk::Control;
        case Qt::Key_Alt: return vk::Alt;
        case Qt::Key_Escape: return vk::Escape;
        case Qt::Key_Space: return vk::Space;
        case Qt::Key_PageUp: return vk::PageUp;
        case Qt::Key_PageDown: return vk::PageDown;
        case Qt::Key_End: return vk::End;
        case Qt::Key_Home: return vk::Home;
        case Qt::Key_Left: return vk::Left;
        case Qt::Key_Up: return vk::Up;
        case Qt::Key_Right: return vk::Right;
        case Qt::Key_Down: return vk::Down;
        case Qt::Key_Insert: return vk::Insert;
        case Qt::Key_Delete: return vk::Delete;
        default: return 0;
    }
}

int VirtualKey(const QKeyEvent& event) {
    return VirtualKey(event.key(), (event.modifiers() & Qt::KeypadModifier) != 0);
}
