// The wrapper library USB_HZP71 as the editor sees it: nine functions bound by
// name from libUSB_HZP71.so in the program's folder, each at its first call,
// and the link event query, which an older wrapper may lack (then nothing is
// known of a link but whether the board answers).
//
// If the library or a name cannot be found, the module reports one message that
// names the missing file (or function) through BoardFailed (BoardFailure.h). Tests replace the
// whole table with their own functions (a fake board) through
// USB_HZP71_SetFunctionsForTest.
#pragma once
#include <QString>
#include <cstdint>

namespace USB_HZP71_DLLADD {

struct Functions {
    int32_t (*PylWriteByte)(intptr_t handle, int32_t address, uint32_t value) = nullptr;
    int32_t (*PylWriteWord)(intptr_t handle, uint32_t address, uint32_t word) = nullptr;
    int32_t (*PylReadByte)(intptr_t handle, int32_t address, uint8_t* byte) = nullptr;
    int32_t (*PylReadWord)(intptr_t handle, uint32_t address, uint16_t* word) = nullptr;
    int32_t (*PylCloseHandle)(intptr_t handle) = nullptr;
    intptr_t (*PylOpenHandle)(int32_t index) = nullptr;
    int32_t (*PylCountDevice)() = nullptr;
    int32_t (*PylGetLastError)() = nullptr;
    int32_t (*PylGetVersion)() = nullptr;
    int32_t (*PylLinkEvent)(intptr_t handle, char* text, uint32_t capacity) = nullptr;
};

// The file name, looked up in ProgramFolder() (ProgramFolder.h).
inline constexpr const char* LibraryFile = "libUSB_HZP71.so";

int32_t PylWriteByte(intptr_t handle, int32_t address, uint32_t value);
int32_t PylWriteWord(intptr_t handle, uint32_t address, uint32_t word);
int32_t PylReadByte(intptr_t handle, int32_t address, uint8_t* byte);
int32_t PylReadWord(intptr_t handle, uint32_t address, uint16_t* word);
int32_t PylCloseHandle(intptr_t handle);
intptr_t PylOpenHandle(int32_t index);
int32_t PylCountDevice();
int32_t PylGetLastError();
int32_t PylGetVersion();
// What happened to the handle's link (for -1: why the last open failed), as the
// library numbers it (0 nothing known); the library's words for it go to text.
// 0 and text empty when the wrapper has no such function.
int32_t PylLinkEvent(intptr_t handle, QString& text);

// Tests: use these functions instead of the library (nullptr = back to the library,
// bound afresh). Entries left null in the table count as missing names (a null
// PylLinkEvent as a wrapper without it).
void USB_HZP71_SetFunctionsForTest(const Functions* functions);
// The message shown when binding fails (for tests); empty while nothing failed.
QString LastBindFailure();

}  // namespace USB_HZP71_DLLADD
