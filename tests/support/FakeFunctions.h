// The wrapper's nine functions as the editor binds them, taken from a test's fake:
// a type with the static members F_WriteByte ... F_GetVersion, and F_LinkEvent
// when the fake has one (without it, as a wrapper that lacks the link event).
#pragma once

#include "USB_HZP71_DLLADD.h"

namespace EditorTest {

template <class Fake>
USB_HZP71_DLLADD::Functions FakeFunctions() {
    USB_HZP71_DLLADD::Functions f;
    f.PylWriteByte = Fake::F_WriteByte;
    f.PylWriteWord = Fake::F_WriteWord;
    f.PylReadByte = Fake::F_ReadByte;
    f.PylReadWord = Fake::F_ReadWord;
    f.PylCloseHandle = Fake::F_Close;
    f.PylOpenHandle = Fake::F_Open;
    f.PylCountDevice = Fake::F_Count;
    f.PylGetLastError = Fake::F_LastError;
    f.PylGetVersion = Fake::F_Version;
    if constexpr (requires { Fake::F_LinkEvent; }) f.PylLinkEvent = Fake::F_LinkEvent;
    return f;
}

}  // namespace EditorTest
