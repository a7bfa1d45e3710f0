/*
 * pyl71boards - the boards the library can open, and opening one by its port.
 *
 * A companion to pyl71usbqrs.h (whose functions, handles and last error these
 * share), for programs that show the boards with their ports and open a board by
 * its port instead of by its index:
 *
 *   PylBoardList* list = PylListBoards();
 *   for (int32_t i = 0; i < PylBoardListCount(list); ++i)
 *       printf("%s %s %d\n", PylBoardPort(list, i), PylBoardSerial(list, i),
 *              PylBoardState(list, i));
 *   PylFreeBoardList(list);
 *   PylHandle h = PylOpenPort("/dev/ttyACM0");   // or "socket://lab-pc:3001"
 *
 * The list holds the boards in the order in which PylOpenHandle numbers them:
 * the USB boards that the host shows, then the ports named in PYL71_PORTS. It is
 * a snapshot taken by PylListBoards; its strings live until PylFreeBoardList.
 * Nothing on a board's port is sent or changed to make the list: a local port is
 * opened and closed to see whether another program holds it, and a network port
 * is connected to (and for rfc2217 negotiated with) and closed again.
 *
 * PylListPorts makes the same list without looking at any board (at once, with
 * nothing opened), and PylPortState looks at one port, listed or not.
 *
 * Only the current revision (libpyl71usbqrs.so.3, version 0x0300) has these
 * functions, except PylLinkEvent, which the earlier revision (0x0100, the
 * editor's) exports too. Ordinals (Windows): 31 to 45, in the order declared
 * below.
 */
#ifndef PYL71BOARDS_H
#define PYL71BOARDS_H

#include <stdint.h>

#include "pyl71usbqrs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A board's state in the list. */
#define PYL_BOARD_FREE 0        /* the port can be opened now */
#define PYL_BOARD_BUSY 1        /* another program (or this one) holds the port */
#define PYL_BOARD_ABSENT 2      /* no such port (a PYL71_PORTS tty path that is not there) */
#define PYL_BOARD_UNREACHABLE 3 /* the port is there but cannot be opened or connected to */
#define PYL_BOARD_UNKNOWN 4     /* not looked at (PylListPorts) */

/* The kinds of port names. */
#define PYL_PORT_TERMINAL 0 /* a tty path ("/dev/ttyACM0") or a COM port ("COM7") */
#define PYL_PORT_SOCKET 1   /* socket://HOST:PORT, the board's byte stream over TCP */
#define PYL_PORT_RFC2217 2  /* rfc2217://HOST:PORT, the same inside Telnet (RFC 2217) */

typedef struct PylBoardList PylBoardList;

/* The boards now, with their ports and states; NULL with last error 1 when the
 * host gives no device list. Each board's state is looked at once, here (a
 * network port may take up to a second). Last error 0 on success. */
PYL_API PylBoardList* PYL_CALL PylListBoards(void);
/* The number of boards in the list (0 for NULL). */
PYL_API int32_t PYL_CALL PylBoardListCount(const PylBoardList* list);
/* The index-th board's port: a tty path, COM port or network URL, as PylOpenPort
 * takes it. NULL when the list or index is not valid. */
PYL_API const char* PYL_CALL PylBoardPort(const PylBoardList* list, int32_t index);
/* Where the board sits on the USB ("1-3"); "" for a port of PYL71_PORTS or when
 * the host does not tell. NULL when the list or index is not valid. */
PYL_API const char* PYL_CALL PylBoardUsbPath(const PylBoardList* list, int32_t index);
/* The board's USB serial number; "" when it has none. NULL as PylBoardUsbPath. */
PYL_API const char* PYL_CALL PylBoardSerial(const PylBoardList* list, int32_t index);
/* PYL_BOARD_FREE, _BUSY, _ABSENT or _UNREACHABLE; -1 when the list or index is
 * not valid. */
PYL_API int32_t PYL_CALL PylBoardState(const PylBoardList* list, int32_t index);
/* For a busy local port: the process id of the program that holds it, when the
 * system tells (Linux); otherwise 0. -1 when the list or index is not valid. */
PYL_API int32_t PYL_CALL PylBoardHolder(const PylBoardList* list, int32_t index);
/* Frees the list (NULL is ignored). */
PYL_API void PYL_CALL PylFreeBoardList(PylBoardList* list);

/* Parses a port name as PylOpenPort and PYL71_PORTS read it. 1 when it is valid
 * (a tty path is valid when it is not empty; a URL needs a host and a port):
 * *kind is then PYL_PORT_*, and for a URL host (without the brackets of an IPv6
 * literal, NUL-terminated, truncated to hostCapacity - 1 bytes: make it 256) and
 * *port are set ("" and 0 for a tty path). Any output pointer may be NULL. 0 with
 * last error 4 when the name is not valid. */
PYL_API int32_t PYL_CALL PylParsePortName(const char* name, int32_t* kind, char* host,
                                          uint32_t hostCapacity, uint16_t* port);

/* Splits a port list as PYL71_PORTS is read: entries separated by ':', where a
 * network port keeps the colons of its URL; empty entries skipped, and so is an
 * entry that is neither a tty path (absolute, on Linux) nor a well-formed URL (a
 * malformed URL runs to the next ':' that begins another entry; an IPv6 address
 * must be bracketed: "socket://[::1]:4702", never "socket://::1:4702"). Writes the
 * entries to out one after the other, each ended by a NUL, and one more NUL
 * after the last (a capacity of strlen(list) + 2 always suffices). The number of
 * entries, or -1 with last error 4 when list or out is NULL or out is too small. */
PYL_API int32_t PYL_CALL PylSplitPortList(const char* list, char* out, uint32_t capacity);

/* Opens the board on `port` (a name as PylParsePortName takes it), as
 * PylOpenHandle opens one by its index: the returned handle is used and closed
 * with the functions of pyl71usbqrs.h. PYL_INVALID_HANDLE with last error 4 for
 * a name that is not valid, 2 when the port cannot be opened (missing, held by
 * another program, or a network port that cannot be connected to). */
PYL_API PylHandle PYL_CALL PylOpenPort(const char* port);

/* Why the index-th board is not free ("" when it is): for a network port what the
 * connection or the server said ("the server at 127.0.0.1:3001 closed the
 * connection: \"Port already in use\""), for a local port the system's reason or
 * "held by process 1234, name" (the name where the system tells it). NULL when the
 * list or index is not valid. */
PYL_API const char* PYL_CALL PylBoardReason(const PylBoardList* list, int32_t index);

/* What happened to a link, so that a program can tell a closed connection or an
 * unplugged board from a board that does not answer (the error codes stay as
 * they are: a request on a lost link fails with 10, later ones with 11). */
#define PYL_LINK_NONE 0        /* nothing: the link is as it was (a board that does not answer) */
#define PYL_LINK_CLOSED 1      /* the server closed the connection (or turned the client away) */
#define PYL_LINK_RESET 2       /* the connection was reset or failed */
#define PYL_LINK_HANGUP 3      /* the local port hung up: the board was unplugged */
#define PYL_LINK_UNREACHABLE 4 /* the port could not be opened or connected to */
#define PYL_LINK_BUSY 5        /* another program holds the local port */
#define PYL_LINK_MISSING 6     /* no such port */

/* For an open handle: the first thing that happened to its link (PYL_LINK_NONE
 * while the link is up). For PYL_INVALID_HANDLE: why this process's last failed
 * open (PylOpenHandle, PylOpenPort) failed; PYL_LINK_NONE when none failed or the
 * reason is not known. A description in words (with the server's own text when it
 * sent one) goes to text (NUL-terminated, truncated to capacity - 1 bytes; text
 * may be NULL). -1 for a handle that is neither open nor PYL_INVALID_HANDLE. The
 * last error is left as it is. */
PYL_API int32_t PYL_CALL PylLinkEvent(PylHandle handle, char* text, uint32_t capacity);

/* The boards as PylListBoards lists them, in the same order, without looking at
 * any: nothing is opened or connected to, so the list is made at once (for
 * choosing a board by its port, serial number or USB path). Each board's state is
 * PYL_BOARD_UNKNOWN, its holder 0 and its reason "". NULL with last error 1 when
 * the host gives no device list; read and freed as PylListBoards' list. */
PYL_API PylBoardList* PYL_CALL PylListPorts(void);

/* Looks at one port (a name as PylOpenPort takes it, listed or not) as
 * PylListBoards looks at each board, and returns its state: PYL_BOARD_FREE, _BUSY,
 * _ABSENT or _UNREACHABLE. *holder is set as PylBoardHolder tells it, and the
 * reason as PylBoardReason gives it goes to reason (NUL-terminated, truncated to
 * capacity - 1 bytes); holder and reason may be NULL. The last error is left as
 * it is (so that it still tells why an open of the port failed); -1 with last
 * error 4 for a name that is not valid. */
PYL_API int32_t PYL_CALL PylPortState(const char* port, int32_t* holder, char* reason,
                                      uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* PYL71BOARDS_H */
