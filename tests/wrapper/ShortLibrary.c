/* A device access library that has only two of the functions the wrapper
 * binds, for the test of missing names. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t PylGetVersion(void) { return 0x0100; }

__attribute__((visibility("default"))) int32_t PylGetLastError(void) { return 42; }
