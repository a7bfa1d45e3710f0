// Prints the number of boards the library finds (a helper of the environment test).
#include <cstdio>

#include "pyl71usbqrs.h"

int main() {
    std::printf("%d\n", static_cast<int>(PylCountDevice()));
    return 0;
}
