// pyl71-hold-port.exe PORT: opens PORT as the library opens a board's port and
// holds it until its standard input ends, as a second program using the library
// would (tests/support/HeldByOtherProcess.h). First writes one byte to its
// standard output: 1 when it holds the port, 0 when the open failed.
#include <windows.h>

#include <cstdio>

#include "SerialPort.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    pyl71::SerialPort port;
    const int code = port.Open(argv[1]);
    const char held = code == 0 ? 1 : 0;
    if (!held)
        std::fprintf(stderr, "pyl71-hold-port: %s did not open (code %d, last error %lu)\n",
                     argv[1], code, GetLastError());
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &held, 1, &count, nullptr);
    char c;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &count, nullptr) && count > 0) {
    }
    return held ? 0 : 1;
}
