/*
 * pyl71usbqrs - access to the PYL-71USB-QRS board and its HZP71 chip.
 *
 * This header is the whole public face of the library. The board appears to the
 * host as a USB CDC serial port; the library finds boards, opens one by index,
 * and runs the board's frame protocol on its port with one receive thread per
 * open board.
 *
 * Results: functions that return int return 1 for success and 0 for failure,
 * except where a function says otherwise. After each call the process-wide last
 * error (PylGetLastError) tells why a call failed; see the PYL_ERR_* values.
 *
 * Threads: any thread may call any function. Calls on one handle from several
 * threads are carried out one at a time; a close waits for the calls inside the
 * handle to finish, and later calls with the handle are refused. The last error
 * is shared by every thread and every handle of the process.
 *
 * Processes: a handle is not usable in a child process. A child made with fork()
 * inherits the handle's value, but the session behind it stays its parent's:
 * every call with it in the child is refused with last error 4, except
 * PylCloseHandle, which lets go of the child's copy only (result 1) and touches
 * nothing of the parent's (its receive thread, its port, its snapshot stream and
 * its frame trace go on). A child that exits or runs another program leaves the
 * parent's sessions alone as well. A child that needs the board opens it itself,
 * once the parent has closed it.
 *
 * Answers: the board answers each request in order. An answer with another
 * command code than the request's is never taken as its answer. PylOpenHandle
 * first reads and drops, for up to 250 ms, what the board still sends, until its
 * port has been quiet for 20 ms. The current revision counts the answers one by
 * one as they arrive, so that an answer owed to an earlier request is absorbed
 * whatever comes with it, and it never takes an answer owed to an earlier
 * request or session as the current one: when the session before on the same
 * port was closed while the board still owed answers, the open sends one read
 * request whose answer cannot be mistaken for an owed one and waits up to one
 * second for it. After a time-out the recovery takes an answer with its own
 * command code as its own even where it may be a late one of an earlier word
 * write (the write's answer then stays counted as owed, so the next open on the
 * port makes sure before it trusts an answer). An open that fails leaves the
 * count of the port as it was. The earlier revision counts nothing: a late answer with the
 * same command code that comes within a later request's 20 ms is taken for its
 * answer.
 *
 * Noise: bytes that cannot begin a frame (a stray start byte, garbage, a header
 * with an unknown command or an impossible length, a frame without its end byte)
 * cost only themselves; the frames after them are read whole, with or without a
 * snapshot stream. A frame that stops getting bytes for 50 ms before it is whole
 * is given up. Only a request whose own answer is cut or corrupted fails.
 *
 * Time: every request ends within its response time-out (the frame's write
 * counts against it), plus, in the current revision, the recovery's tries after
 * a time-out (up to three writes of 2000 ms each, and three stops of the stream
 * if it runs).
 *
 * Two revisions are built from one source:
 *   libpyl71usbqrs.so.3 (version 0x0300): all 21 functions below.
 *   libpyl71usbqrs.so.1 (version 0x0100): the first 15 (ordinals 10 to 24),
 *     chip address bound 0x07FE, a fixed 20 ms response wait without link
 *     failure or recovery, and a 2048-byte snapshot layout.
 *
 * Ordinals (they matter only to a Windows build and are kept as documentation):
 *   10 PylGetVersion         17 PylReadWord          24 PylWriteData
 *   11 PylGetLastError       18 PylWriteWord         25 PylReadByte
 *   12 PylCountDevice        19 PylReadProtect       26 PylWriteByte
 *   13 PylStartAutoTrans     20 PylWriteProtect      27 PylBoardID
 *   14 PylStopAutoTrans      21 PylReadGM            28 PylSearchBoard
 *   15 PylOpenHandle         22 PylReadMFR           29 PylSetWaitTimeMs_WaitCount
 *   16 PylCloseHandle        23 PylReadData          30 PylSetTimeOutMs
 */
#ifndef PYL71USBQRS_H
#define PYL71USBQRS_H

#include <stdint.h>

#include "pyl71chip.h"

/* Environment (read with secure_getenv when a board is opened or counted):
 *   PYL71_PORTS            colon-separated ports of boards that discovery cannot
 *                          see, counted after the USB boards: tty paths, and network
 *                          ports socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT
 *                          (Telnet, RFC 2217), HOST a name, an IPv4 address or a
 *                          bracketed IPv6 literal; the colons of a URL belong to it.
 *   PYL71_TRACE            a file ("-": standard error) that receives one line per
 *                          frame sent or received: "(SECONDS.MICROSECONDS) DIR CMD LEN
 *                          PAYLOAD", CLOCK_MONOTONIC, DIR tx or rx, CMD and PAYLOAD
 *                          upper-case hex ("-" when empty), LEN decimal; appended to,
 *                          first line a '#' comment naming the format; written at
 *                          least once a second and when the board is closed.
 *   PYL71_TRACE_SNAPSHOTS  1: snapshot payloads in full instead of "seq=N" (N counts
 *                          the snapshots of the session from 1). */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* On Windows the module-definition files name and number the exports. */
#define PYL_API
#else
#define PYL_API __attribute__((visibility("default")))
#endif

/* 32-bit Windows programs call these functions with __stdcall; the DLLs export
 * them under their plain names all the same. */
#if defined(_WIN32) && !defined(_WIN64)
#define PYL_CALL __stdcall
#else
#define PYL_CALL
#endif

/* An open board. Opaque and pointer-sized; 0 and -1 are never valid, and a value
 * is never given out twice in a process, so a closed handle stays invalid. */
typedef intptr_t PylHandle;
#define PYL_INVALID_HANDLE ((PylHandle)-1)

/* Last-error values. */
enum {
    PYL_ERR_OK = 0,           /* success */
    PYL_ERR_NO_BOARD = 1,     /* no board at the requested index */
    PYL_ERR_PORT = 2,         /* opening or configuring the board's serial port failed */
    PYL_ERR_NEVER_OPENED = 3, /* close requested before any board was ever opened */
    PYL_ERR_ARGUMENT = 4,     /* invalid handle, argument out of range, or missing pointer */
    PYL_ERR_RESPONSE = 6,     /* response missing its expected content, or no complete snapshot */
    PYL_ERR_AUTO_RUNNING = 7, /* automatic transfer is already running */
    PYL_ERR_AUTO_STOPPED = 8, /* automatic transfer is not running */
    PYL_ERR_TIMEOUT_RECOVERED = 9, /* no response in time; the recovery attempt succeeded */
    PYL_ERR_TIMEOUT_FAILED = 10,   /* no response in time; the recovery attempt failed */
    PYL_ERR_LINK_FAILED = 11,      /* the link failed earlier on this handle; nothing was sent */
    PYL_ERR_NOTHING_CALLED = 99    /* nothing has been called since the library was loaded */
};

/* One line of English text for a last-error value. The one table of meanings that
 * the library's users (the command-line tool, the Python module, the editor's
 * messages) read; inline so that the library exports nothing but its functions. */
static inline const char* PylErrorText(int32_t error) {
    switch (error) {
        case PYL_ERR_OK: return "success";
        case PYL_ERR_NO_BOARD: return "no board at the requested index";
        case PYL_ERR_PORT: return "opening or configuring the board's serial port failed";
        case PYL_ERR_NEVER_OPENED: return "close requested before any board was ever opened";
        case PYL_ERR_ARGUMENT: return "invalid handle, argument out of range, or missing pointer";
        case PYL_ERR_RESPONSE:
            return "the board's response was missing its expected content, or no complete snapshot "
                   "is available";
        case PYL_ERR_AUTO_RUNNING: return "automatic transfer is already running";
        case PYL_ERR_AUTO_STOPPED: return "automatic transfer is not running";
        case PYL_ERR_TIMEOUT_RECOVERED:
            return "no response within the time-out; the recovery attempt succeeded";
        case PYL_ERR_TIMEOUT_FAILED:
            return "no response within the time-out; the recovery attempt failed";
        case PYL_ERR_LINK_FAILED: return "the link failed earlier on this handle; nothing was sent";
        case PYL_ERR_NOTHING_CALLED: return "nothing has been called since the library was loaded";
        default: return "unknown error";
    }
}

/* 0x0300 (current revision) or 0x0100 (earlier revision); last error 0. */
PYL_API int32_t PYL_CALL PylGetVersion(void);
/* The last-error value; changes nothing. 99 until the first call that sets it. */
PYL_API int32_t PYL_CALL PylGetLastError(void);
/* Number of boards present, 0 to 4 (earlier revision 0 to 2); -1 when more. Last error 0. */
PYL_API int32_t PYL_CALL PylCountDevice(void);
/* Asks the board to push snapshots every `interval` (8 to 800, the board's unit). */
PYL_API int32_t PYL_CALL PylStartAutoTrans(PylHandle handle, uint32_t interval);
/* Stops the snapshot stream. */
PYL_API int32_t PYL_CALL PylStopAutoTrans(PylHandle handle);
/* Opens the index-th board (from 0, in the host's order). Handle, or -1 (last error 1 or 2). */
PYL_API PylHandle PYL_CALL PylOpenHandle(int32_t index);
/* Stops automatic transfer if it runs, ends the receive thread, closes the port.
 * The handle is released even when the stop fails: the result is then 0 with the
 * stop's last error. */
PYL_API int32_t PYL_CALL PylCloseHandle(PylHandle handle);
/* Reads the 16-bit word at an even chip address (at most 0x0F02; earlier revision 0x07FE). */
PYL_API int32_t PYL_CALL PylReadWord(PylHandle handle, uint32_t address, uint16_t* word);
/* Writes the low 16 bits of `word` at an even chip address. */
PYL_API int32_t PYL_CALL PylWriteWord(PylHandle handle, uint32_t address, uint32_t word);
/* Reads protection block 0 to 63 (8 bytes, in wire order). */
PYL_API int32_t PYL_CALL PylReadProtect(PylHandle handle, uint32_t block, uint8_t* bytes8);
/* Writes protection block 0 to 63 (8 bytes, in wire order). */
PYL_API int32_t PYL_CALL PylWriteProtect(PylHandle handle, uint32_t block, const uint8_t* bytes8);
/* Copies the global memory (512 bytes) of the newest snapshot. */
PYL_API int32_t PYL_CALL PylReadGM(PylHandle handle, uint8_t* bytes512);
/* Copies the MFR register (8 bytes) of the newest snapshot. */
PYL_API int32_t PYL_CALL PylReadMFR(PylHandle handle, uint8_t* bytes8);
/* Reads `words` words (1 to 1024) from an even address into `buffer`, in address
 * order; address + 2 * words at most 2048. */
PYL_API int32_t PYL_CALL PylReadData(PylHandle handle, uint32_t address, uint32_t words,
                                     uint8_t* buffer);
/* Writes `words` words (1 to 1024) from `data` at an even address. */
PYL_API int32_t PYL_CALL PylWriteData(PylHandle handle, uint32_t address, uint32_t words,
                                      const uint8_t* data);

/* ---- current revision only (0x0300) ---- */

/* The byte at any address: low byte of the word for even, high byte for odd addresses. */
PYL_API int32_t PYL_CALL PylReadByte(PylHandle handle, int32_t address, uint8_t* byte);
/* Reads the word, replaces one byte, writes the word back. */
PYL_API int32_t PYL_CALL PylWriteByte(PylHandle handle, int32_t address, uint32_t value);
/* The board's identity (0 to 3) from its identification register 0x0F02, or -1. */
PYL_API int32_t PYL_CALL PylBoardID(PylHandle handle);
/* Counts the boards and, if `identities` is given, opens each in turn to read its
 * identity (0xFF: none, 0x80: port could not be opened). */
PYL_API int32_t PYL_CALL PylSearchBoard(uint8_t* count, uint8_t* identities4);
/* Receive thread throttle: sleep `ms` (0 to 100) after every run of `count` (0 to 5000) reads. */
PYL_API int32_t PYL_CALL PylSetWaitTimeMs_WaitCount(PylHandle handle, uint32_t ms, uint32_t count);
/* Response time-out in ms for the next requests on this handle. Returns 1; a value
 * that is no open handle returns 0 with last error 4 and nothing is written. */
PYL_API int32_t PYL_CALL PylSetTimeOutMs(PylHandle handle, int32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* PYL71USBQRS_H */
