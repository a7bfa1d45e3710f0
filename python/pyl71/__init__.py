"""Access to the PYL-71USB-QRS board and its HZP71 chip from Python.

A thin layer over the current revision of the device library
(libpyl71usbqrs.so.3, version 0x0300) through ctypes; standard library only.

    import pyl71
    with pyl71.Board(0) as board:          # the first board the host lists
        print(hex(board.read_word(0x0F02)))
        board.write_word(0x0010, 0x1234)
        for snap in board.watch(interval=100, count=3):
            print(snap.gm[:16].hex(), snap.mfr.hex())

Every failed call raises PylError, which carries the library's last-error
value (`code`) and its meaning (`meaning`).

The library is found through the environment variable PYL71_LIBRARY (a path),
else by its installed name libpyl71usbqrs.so.3.

The library's last-error value is shared by the whole process, so this module
runs each call and the read of its last error under one lock: several threads
may use boards at the same time, one call at a time.
"""

import ctypes
import ctypes.util
import os
import threading
import time
from collections import namedtuple

__all__ = [
    "Board", "PylError", "Snapshot", "ERROR_TEXT", "error_text",
    "version", "last_error", "count_devices", "search_boards", "load_library",
]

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


def error_text(code):
    """One line of English text for a last-error value."""
    return ERROR_TEXT.get(code, "unknown error")


class PylError(Exception):
    """A library call failed. `code` is the last-error value, `meaning` its text,
    `function` the library function that failed."""

    def __init__(self, function, code):
        self.function = function
        self.code = code
        self.meaning = error_text(code)
        super().__init__(f"{function}: error {code}: {self.meaning}")

    @property
    def timed_out(self):
        """True when the board did not answer (now or earlier on this handle)."""
        return self.code in TIMEOUT_ERRORS


Snapshot = namedtuple("Snapshot", "gm mfr time")
Snapshot.__doc__ = """One pushed snapshot: `gm` the 512 bytes of global memory,
`mfr` the 8 bytes of the MFR register in wire order, `time` time.monotonic()
when it was read."""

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
}

_lib = None
_lock = threading.RLock()


def load_library(path=None):
    """Loads the library (once) and returns the ctypes object.

    `path`, else PYL71_LIBRARY, else the installed libpyl71usbqrs.so.3. Raises
    OSError when it cannot be loaded or is not the current revision."""
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        name = path or os.environ.get("PYL71_LIBRARY") or SONAME
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            found = None if (path or os.environ.get("PYL71_LIBRARY")) else ctypes.util.find_library("pyl71usbqrs")
            if not found:
                raise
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


def _call(fname, *args, ok=lambda r: r == 1):
    """Calls a library function; raises PylError with the last error on failure."""
    lib = load_library()
    with _lock:
        result = getattr(lib, fname)(*args)
        if not ok(result):
            raise PylError(fname, lib.PylGetLastError())
        return result


def _check(name, value, low, high):
    """The library takes some arguments as their low 16 bits, and ctypes would
    silently cut any integer to its C type: refuse what does not fit, rather
    than send a request for some other address."""
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ValueError(f"{name} {value!r} outside {low:#x}..{high:#x}")
    return value


def _buffer(data, name, size=None):
    data = bytes(data)
    if size is not None and len(data) != size:
        raise ValueError(f"{name}: {size} bytes needed, {len(data)} given")
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


def version():
    """The library's version (0x0300)."""
    return load_library().PylGetVersion()


def last_error():
    """The process-wide last-error value of the library."""
    return load_library().PylGetLastError()


def count_devices():
    """Number of boards present (0 to 4), or -1 when there are 5 or more."""
    return _call("PylCountDevice", ok=lambda r: True)


def search_boards():
    """Counts the boards and reads each one's identity by opening it in turn.

    Returns (count, identities): count as count_devices() gives it (-1 for 5 or
    more), identities a list of 4 values: 0 to 3, 0xFF (no board) or 0x80 (its
    port could not be opened, e.g. another program holds it)."""
    count = ctypes.c_uint8(0)
    ids = (ctypes.c_uint8 * 4)()
    _call("PylSearchBoard", ctypes.byref(count), ids)
    return (-1 if count.value == 0xFF else count.value), list(ids)


class Board:
    """One open board. Use as a context manager, or call close()."""

    def __init__(self, index=0):
        _check("index", index, 0, 0x7FFFFFFF)
        self.index = index
        self._handle = _call("PylOpenHandle", index, ok=lambda h: h not in (-1, 0))

    def __repr__(self):
        state = "closed" if self._handle is None else "open"
        return f"<pyl71.Board {self.index} {state}>"

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.close()
        else:
            try:
                self.close()
            except PylError:
                pass  # the exception on its way out says more
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self):
        return self._handle is None

    @property
    def handle(self):
        """The library's handle (an integer); ValueError once closed, since the
        library would take a stale handle for a live one."""
        if self._handle is None:
            raise ValueError("the board is closed")
        return self._handle

    def close(self):
        """Stops automatic transfer if it runs and closes the board. Closing a
        closed board does nothing. When the close fails the board stays open."""
        if getattr(self, "_handle", None) is None:
            return
        _call("PylCloseHandle", self._handle)
        self._handle = None

    # words, bytes and blocks
    def read_word(self, address):
        """The 16-bit word at an even chip address (at most 0x0F02)."""
        word = ctypes.c_uint16()
        _call("PylReadWord", self.handle, _check("address", address, 0, 0xFFFFFFFF), ctypes.byref(word))
        return word.value

    def write_word(self, address, word):
        _call("PylWriteWord", self.handle, _check("address", address, 0, 0xFFFFFFFF),
              _check("word", word, 0, 0xFFFF))

    def read_byte(self, address):
        """The byte at any chip address (odd: high byte of the word below)."""
        value = ctypes.c_uint8()
        _call("PylReadByte", self.handle, _check("address", address, -0x80000000, 0x7FFFFFFF), ctypes.byref(value))
        return value.value

    def write_byte(self, address, value):
        """Reads the word, replaces one byte, writes the word back."""
        _call("PylWriteByte", self.handle, _check("address", address, -0x80000000, 0x7FFFFFFF),
              _check("value", value, 0, 0xFF))

    def read_data(self, address, words):
        """`words` words (1 to 1024) from an even address, as 2 * words bytes in address order."""
        buf = (ctypes.c_uint8 * (2 * max(_check("words", words, 0, 0xFFFF), 1)))()
        _call("PylReadData", self.handle, _check("address", address, 0, 0xFFFF), words, buf)
        return bytes(buf)[:2 * words]

    def write_data(self, address, data):
        """Writes bytes (an even number, 2 to 2048) at an even address in address order."""
        data = bytes(data)
        if len(data) % 2:
            raise ValueError("data: an even number of bytes needed")
        _call("PylWriteData", self.handle, _check("address", address, 0, 0xFFFF),
              _check("words", len(data) // 2, 0, 0xFFFF), _buffer(data, "data"))

    def read_protect(self, block):
        """Protection block 0 to 63: 8 bytes in wire order."""
        buf = (ctypes.c_uint8 * 8)()
        _call("PylReadProtect", self.handle, _check("block", block, 0, 0xFFFF), buf)
        return bytes(buf)

    def write_protect(self, block, data):
        _call("PylWriteProtect", self.handle, _check("block", block, 0, 0xFFFF), _buffer(data, "data", 8))

    def board_id(self):
        """The board's identity, 0 to 3."""
        return _call("PylBoardID", self.handle, ok=lambda r: r >= 0)

    # settings
    def set_wait(self, ms, count):
        """Receive thread throttle: sleep `ms` (0 to 100) after every `count` (0 to 5000) reads."""
        _call("PylSetWaitTimeMs_WaitCount", self.handle, _check("ms", ms, 0, 0xFFFFFFFF),
              _check("count", count, 0, 0xFFFFFFFF))

    def set_timeout_ms(self, ms):
        """Response time-out in ms for the next requests."""
        _call("PylSetTimeOutMs", self.handle, _check("ms", ms, -0x80000000, 0x7FFFFFFF))

    # automatic snapshot transfer
    def start_auto_trans(self, interval):
        """Asks the board to push snapshots every `interval` (8 to 800, the board's unit)."""
        _call("PylStartAutoTrans", self.handle, _check("interval", interval, 0, 0xFFFF))

    def stop_auto_trans(self):
        _call("PylStopAutoTrans", self.handle)

    def read_gm(self):
        """The 512 bytes of global memory of the newest snapshot."""
        buf = (ctypes.c_uint8 * 512)()
        _call("PylReadGM", self.handle, buf)
        return bytes(buf)

    def read_mfr(self):
        """The 8 bytes of the MFR register of the newest snapshot, in wire order."""
        buf = (ctypes.c_uint8 * 8)()
        _call("PylReadMFR", self.handle, buf)
        return bytes(buf)

    def watch(self, interval=100, period=0.1, count=None, changes_only=False):
        """Yields Snapshot tuples of the pushed snapshots, every `period` seconds.

        Starts automatic transfer with `interval` unless it already runs, and
        stops it again when the generator ends (closed, garbage-collected, or
        after `count` snapshots) if it started it. Until the board has pushed
        its first snapshot nothing is yielded. `changes_only` skips snapshots
        equal to the one yielded before."""
        started = False
        try:
            try:
                self.start_auto_trans(interval)
                started = True
            except PylError as e:
                if e.code != ERR_AUTO_RUNNING:
                    raise
            yielded, last = 0, None
            while count is None or yielded < count:
                try:
                    snap = Snapshot(self.read_gm(), self.read_mfr(), time.monotonic())
                except PylError as e:
                    if e.code != ERR_RESPONSE:   # no snapshot stored yet
                        raise
                    snap = None
                if snap is not None and not (changes_only and last is not None and snap[:2] == last[:2]):
                    last = snap
                    yielded += 1
                    yield snap
                    if count is not None and yielded >= count:
                        break
                time.sleep(period)
        finally:
            if started and self._handle is not None:
                try:
                    self.stop_auto_trans()
                except PylError:
                    pass
