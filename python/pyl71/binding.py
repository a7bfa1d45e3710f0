"""The device library through ctypes: loading it, its functions' prototypes,
its errors, and the calls that name no board."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from typing import Callable, List, Optional, Tuple

SONAME = "libpyl71usbqrs.so.3"
LIBRARY_VERSION = 0x0300

# Last-error values and their meanings, as the library's header gives them.
ERR_OK = 0
ERR_NO_BOARD = 1
ERR_PORT = 2
ERR_NEVER_OPENED = 3
ERR_ARGUMENT = 4
ERR_RESPONSE = 6
ERR_AUTO_RUNNING = 7
ERR_AUTO_STOPPED = 8
ERR_TIMEOUT_RECOVERED = 9
ERR_TIMEOUT_FAILED = 10
ERR_LINK_FAILED = 11
ERR_NOTHING_CALLED = 99

ERROR_TEXT = {
    ERR_OK: "success",
    ERR_NO_BOARD: "no board at the requested index",
    ERR_PORT: "opening or configuring the board's serial port failed",
    ERR_NEVER_OPENED: "close requested before any board was ever opened",
    ERR_ARGUMENT: "invalid handle, argument out of range, or missing pointer",
    ERR_RESPONSE: "the board's response was missing its expected content, "
                  "or no complete snapshot is available",
    ERR_AUTO_RUNNING: "automatic transfer is already running",
    ERR_AUTO_STOPPED: "automatic transfer is not running",
    ERR_TIMEOUT_RECOVERED: "no response within the time-out; the recovery attempt succeeded",
    ERR_TIMEOUT_FAILED: "no response within the time-out; the recovery attempt failed",
    ERR_LINK_FAILED: "the link failed earlier on this handle; nothing was sent",
    ERR_NOTHING_CALLED: "nothing has been called since the library was loaded",
}

# A request that timed out leaves the handle's link failed: close and reopen.
TIMEOUT_ERRORS = frozenset({ERR_TIMEOUT_RECOVERED, ERR_TIMEOUT_FAILED, ERR_LINK_FAILED})


def error_text(code: int) -> str:
    """One line of English text for a last-error value."""
    return ERROR_TEXT.get(code, "unknown error")


class PylError(Exception):
    """A library call failed. `code` is the last-error value, `meaning` its text,
    `function` the library function that failed."""

    def __init__(self, function: str, code: int, detail: Optional[str] = None) -> None:
        self.function = function
        self.code = code
        self.meaning = error_text(code)
        message = f"{function}: error {code}: {self.meaning}"
        super().__init__(message + (f" ({detail})" if detail else ""))

    @property
    def timed_out(self) -> bool:
        """True when the board did not answer (now or earlier on this handle)."""
        return self.code in TIMEOUT_ERRORS

_handle_t = ctypes.c_ssize_t          # intptr_t
_u8p = ctypes.POINTER(ctypes.c_uint8)
_i32, _u32 = ctypes.c_int32, ctypes.c_uint32

# name: (result type, argument types)
_PROTOTYPES = {
    "PylGetVersion": (_i32, []),
    "PylGetLastError": (_i32, []),
    "PylCountDevice": (_i32, []),
    "PylStartAutoTrans": (_i32, [_handle_t, _u32]),
    "PylStopAutoTrans": (_i32, [_handle_t]),
    "PylOpenHandle": (_handle_t, [_i32]),
    "PylCloseHandle": (_i32, [_handle_t]),
    "PylReadWord": (_i32, [_handle_t, _u32, ctypes.POINTER(ctypes.c_uint16)]),
    "PylWriteWord": (_i32, [_handle_t, _u32, _u32]),
    "PylReadProtect": (_i32, [_handle_t, _u32, _u8p]),
    "PylWriteProtect": (_i32, [_handle_t, _u32, _u8p]),
    "PylReadGM": (_i32, [_handle_t, _u8p]),
    "PylReadMFR": (_i32, [_handle_t, _u8p]),
    "PylReadData": (_i32, [_handle_t, _u32, _u32, _u8p]),
    "PylWriteData": (_i32, [_handle_t, _u32, _u32, _u8p]),
    "PylReadByte": (_i32, [_handle_t, _i32, _u8p]),
    "PylWriteByte": (_i32, [_handle_t, _i32, _u32]),
    "PylBoardID": (_i32, [_handle_t]),
    "PylSearchBoard": (_i32, [_u8p, _u8p]),
    "PylSetWaitTimeMs_WaitCount": (_i32, [_handle_t, _u32, _u32]),
    "PylSetTimeOutMs": (_i32, [_handle_t, _i32]),
    # The board list (pyl71boards.h).
    "PylListBoards": (ctypes.c_void_p, []),
    "PylBoardListCount": (_i32, [ctypes.c_void_p]),
    "PylBoardPort": (ctypes.c_char_p, [ctypes.c_void_p, _i32]),
    "PylBoardUsbPath": (ctypes.c_char_p, [ctypes.c_void_p, _i32]),
    "PylBoardSerial": (ctypes.c_char_p, [ctypes.c_void_p, _i32]),
    "PylBoardState": (_i32, [ctypes.c_void_p, _i32]),
    "PylBoardHolder": (_i32, [ctypes.c_void_p, _i32]),
    "PylFreeBoardList": (None, [ctypes.c_void_p]),
    "PylParsePortName": (_i32, [ctypes.c_char_p, ctypes.POINTER(_i32), ctypes.c_char_p, _u32,
                                ctypes.POINTER(ctypes.c_uint16)]),
    "PylSplitPortList": (_i32, [ctypes.c_char_p, ctypes.c_char_p, _u32]),
    "PylOpenPort": (_handle_t, [ctypes.c_char_p]),
    "PylBoardReason": (ctypes.c_char_p, [ctypes.c_void_p, _i32]),
    "PylLinkEvent": (_i32, [_handle_t, ctypes.c_char_p, _u32]),
}

# What happened to a link (PylLinkEvent): tells a closed connection or an
# unplugged board from a board that does not answer.
LINK_NONE = 0
LINK_CLOSED = 1
LINK_RESET = 2
LINK_HANGUP = 3
LINK_UNREACHABLE = 4
LINK_BUSY = 5
LINK_MISSING = 6
_INVALID_HANDLE = -1


def link_event(handle: Optional[int] = None) -> Tuple[int, str]:
    """(LINK_*, description) of an open board's link, or with handle None of
    this process's last failed open. The description carries the server's own
    words when it sent any ("Port already in use")."""
    lib = load_library()
    text = ctypes.create_string_buffer(512)
    kind = lib.PylLinkEvent(_INVALID_HANDLE if handle is None else handle, text, len(text))
    return max(kind, LINK_NONE), text.value.decode("utf-8", "replace")


def link_detail(handle: Optional[int] = None) -> Optional[str]:
    """What to tell a user beside a failed call's error: what happened to the
    link, when something did (None for a board that merely did not answer)."""
    kind, text = link_event(handle)
    if kind == LINK_NONE:
        return None
    return text or {LINK_CLOSED: "the server closed the connection",
                    LINK_RESET: "the connection was reset",
                    LINK_HANGUP: "the board was unplugged"}.get(kind, "the port cannot be opened")

class LibraryNotFound(OSError):
    """The device library could not be loaded; the message says where it was
    looked for and how to point the module at it (PYL71_LIBRARY)."""


_lib = None
_load_lock = threading.Lock()


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (once) and returns the ctypes object.

    `path`, else PYL71_LIBRARY, else the installed libpyl71usbqrs.so.3. Raises
    LibraryNotFound when it cannot be loaded, OSError when it is not the
    current revision."""
    global _lib
    with _load_lock:
        if _lib is not None:
            return _lib
        explicit = path or os.environ.get("PYL71_LIBRARY")
        name = explicit or SONAME
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            found = None if explicit else ctypes.util.find_library("pyl71usbqrs")
            if not found:
                where = f"PYL71_LIBRARY={explicit}" if explicit else f"the installed {SONAME}"
                raise LibraryNotFound(
                    f"cannot load the PYL-71USB-QRS device library from {where}: {e}. Install the library, "
                    f"or set the environment variable PYL71_LIBRARY to the path of {SONAME}") from None
            lib = ctypes.CDLL(found)
        for fname, (restype, argtypes) in _PROTOTYPES.items():
            try:
                f = getattr(lib, fname)
            except AttributeError:
                raise OSError(f"{name}: no function {fname}: not the current revision of the library") from None
            f.restype, f.argtypes = restype, argtypes
        got = lib.PylGetVersion()
        if got != LIBRARY_VERSION:
            raise OSError(f"{name}: library version {got:#06x}, this module needs {LIBRARY_VERSION:#06x}")
        _lib = lib
        return lib


_module_lock = threading.Lock()   # calls that name no board


def _call(fname: str, *args, ok: Callable[[int], bool] = lambda r: r == 1) -> int:
    """Calls a library function that names no board; raises PylError with the
    last error on failure."""
    lib = load_library()
    with _module_lock:
        result = getattr(lib, fname)(*args)
        if not ok(result):
            raise PylError(fname, lib.PylGetLastError())
        return result


def _check(name: str, value: int, low: int, high: int) -> int:
    """The library takes some arguments as their low 16 bits, and ctypes would
    silently cut any integer to its C type: refuse what does not fit, rather
    than send a request for some other address."""
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ValueError(f"{name} {value!r} outside {low:#x}..{high:#x}")
    return value


def _buffer(data: bytes, name: str, size: Optional[int] = None) -> ctypes.Array:
    data = bytes(data)
    if size is not None and len(data) != size:
        raise ValueError(f"{name}: {size} bytes needed, {len(data)} given")
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


def version() -> int:
    """The library's version (0x0300)."""
    return load_library().PylGetVersion()


def last_error() -> int:
    """The process-wide last-error value of the library."""
    return load_library().PylGetLastError()


def count_devices() -> int:
    """Number of boards present (0 to 4), or -1 when there are 5 or more."""
    return _call("PylCountDevice", ok=lambda r: True)


def search_boards() -> Tuple[int, List[int]]:
    """Counts the boards and reads each one's identity by opening it in turn.

    Returns (count, identities): count as count_devices() gives it (-1 for 5 or
    more), identities a list of 4 values: 0 to 3, 0xFF (no board) or 0x80 (its
    port could not be opened, e.g. another program holds it)."""
    count = ctypes.c_uint8(0)
    ids = (ctypes.c_uint8 * 4)()
    _call("PylSearchBoard", ctypes.byref(count), ids)
    return (-1 if count.value == 0xFF else count.value), list(ids)
