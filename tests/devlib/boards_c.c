/* The board list used from C, as a C program uses pyl71boards.h. */
#include <stdio.h>
#include <string.h>

#include "pyl71boards.h"

/* One line per board, "PORT|USBPATH|SERIAL|STATE|HOLDER\n", into out (NUL-ended),
 * from PylListBoards (look) or PylListPorts; the number of boards, or -1 when the
 * list could not be made. */
int ListBoardsInC(int look, char* out, size_t capacity) {
    PylBoardList* list = look ? PylListBoards() : PylListPorts();
    if (list == NULL) return -1;
    size_t used = 0;
    out[0] = '\0';
    const int32_t count = PylBoardListCount(list);
    for (int32_t i = 0; i < count; ++i) {
        const int n =
            snprintf(out + used, capacity - used, "%s|%s|%s|%d|%d\n", PylBoardPort(list, i),
                     PylBoardUsbPath(list, i), PylBoardSerial(list, i), (int)PylBoardState(list, i),
                     (int)PylBoardHolder(list, i));
        if (n < 0 || (size_t)n >= capacity - used) break;
        used += (size_t)n;
    }
    /* Past the end: no board there. */
    const int outside = PylBoardPort(list, count) == NULL && PylBoardState(list, -1) == -1 &&
                        PylBoardHolder(list, count) == -1;
    PylFreeBoardList(list);
    return outside ? count : -2;
}
