"""Access to the PYL-71USB-QRS board and its HZP71 chip from Python.

A thin layer over the current revision of the device library
(libpyl71usbqrs.so.3, version 0x0300) through ctypes; standard library only.

    import pyl71
    with pyl71.Board(0) as board:          # the first board the host lists
        print(hex(board.read_word(0x0F02)))
        board.write_word(0x0010, 0x1234)
        for snap in board.watch(interval=100, count=3):
            print(snap.gm[:16].hex(), snap.mfr.hex())
    with pyl71.Board(port="rfc2217://lab-pc:4702") as board:   # a board on another machine
        print(board.board_id())

Every failed call raises PylError, which carries the library's last-error
value (`code`) and its meaning (`meaning`).

The library is found through the environment variable PYL71_LIBRARY (a path),
else by its installed name libpyl71usbqrs.so.3; LibraryNotFound (an OSError)
says so when neither works.

The chip's addresses and the board's limits are in pyl71.chip (chip.SCR,
chip.GM_BYTES, ...), the same numbers as the C header pyl71chip.h.

Each board has its own lock: calls on one board run one at a time, and a board
that does not answer does not stall the calls on another. The library keeps one
last-error value for the whole process, read right after each failed call; when
several threads call into the library at the very same moment, the value read
after a failure can be another call's.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
import time
from collections import namedtuple
from typing import Callable, Iterator, List, NamedTuple, Optional, Tuple

from . import _chip as chip
from . import regs as _regs
from .regs import RegisterError, WriteRefused, decode
from . import image as _image
from .image import ImageError

__all__ = [
    "Board", "BoardInfo", "chip", "PylError", "LibraryNotFound", "Snapshot", "ERROR_TEXT", "error_text",
    "version", "last_error", "count_devices", "search_boards", "list_boards", "load_library",
    "is_network_port", "split_ports",
    "decode", "RegisterError", "WriteRefused", "diff", "ImageError",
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
}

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


class BoardInfo(NamedTuple):
    """One board as list_boards() finds it: its index (as Board() takes it), the
    tty or network port URL it is reached on, where it sits on the USB ("1-3"; None for a port named
    in PYL71_PORTS), its USB serial number (None when it has none), its identity
    (0 to 3; None when it could not be read) and its state: "ok", "busy" (another
    program holds its port) or "unreadable" (its identity could not be read)."""
    index: int
    port: str
    usb: Optional[str]
    serial: Optional[str]
    identity: Optional[int]
    state: str


_PORT_TERMINAL = 0   # PylParsePortName's kinds (pyl71boards.h)


def _text(value: Optional[bytes]) -> Optional[str]:
    """A string of the board list: None when empty."""
    return os.fsdecode(value) if value else None


def _board_ports() -> List[Tuple[str, Optional[str], Optional[str]]]:
    """(port, usb path, serial) of each board in the library's numbering, as the
    library lists them (the USB boards, then the ports of PYL71_PORTS)."""
    lib = load_library()
    with _module_lock:
        listed = lib.PylListBoards()
        if not listed:
            return []
        try:
            return [(os.fsdecode(lib.PylBoardPort(listed, i)), _text(lib.PylBoardUsbPath(listed, i)),
                     _text(lib.PylBoardSerial(listed, i)))
                    for i in range(lib.PylBoardListCount(listed))]
        finally:
            lib.PylFreeBoardList(listed)


def is_network_port(name: str) -> bool:
    """True for a network port name: socket://HOST:PORT (raw TCP) or
    rfc2217://HOST:PORT (Telnet with the COM port control option)."""
    kind = _i32(_PORT_TERMINAL)
    lib = load_library()
    with _module_lock:
        valid = lib.PylParsePortName(os.fsencode(name), ctypes.byref(kind), None, 0, None)
    return bool(valid) and kind.value != _PORT_TERMINAL


def split_ports(value: str) -> List[str]:
    """The entries of a PYL71_PORTS value as the library reads it: separated by
    ':', where a network port keeps the colons of its URL (HOST is a name, an
    IPv4 address or a bracketed IPv6 literal); empty entries are skipped."""
    raw = os.fsencode(value)
    out = ctypes.create_string_buffer(len(raw) + 2)
    lib = load_library()
    with _module_lock:
        count = lib.PylSplitPortList(raw, out, len(out))
    if count < 0:
        raise PylError("PylSplitPortList", lib.PylGetLastError())
    return [os.fsdecode(p) for p in out.raw.split(b"\0")[:count]]


def list_boards() -> List[BoardInfo]:
    """Each board with its port, USB path, serial number and identity, in the
    library's numbering (as `pyl71 list` shows them). Every board is opened in
    turn to read its identity; one that another program holds is "busy"."""
    result = []
    for index, (port, usb, serial) in enumerate(_board_ports()):
        identity, state = None, "ok"
        try:
            with Board(index) as board:
                identity = board.board_id()
        except PylError as e:
            if e.code == ERR_NO_BOARD:
                break                       # the boards went away meanwhile
            state = "busy" if e.code == ERR_PORT else "unreadable"
        result.append(BoardInfo(index, port, usb, serial, identity, state))
    return result


class Board:
    """One open board. Use as a context manager, or call close().

    Calls on one board run one at a time (the board's lock); boards do not wait
    for each other."""

    def __init__(self, index: int = 0, port: Optional[str] = None) -> None:
        """Opens the index-th board the host lists (0 is the first), or the board
        on `port`: a tty path, socket://HOST:PORT or rfc2217://HOST:PORT (a board
        on another machine, behind ser2net or the like). Raises PylError
        (ERR_NO_BOARD, ERR_PORT) when it cannot; for a port, the error names it."""
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        if port is None:
            _check("index", index, 0, 0x7FFFFFFF)
        elif not port or (":" in port and not is_network_port(port)):
            # A name with a colon that is no URL is most likely a mistyped one.
            raise ValueError("port must be a tty path (without ':'), "
                             "socket://HOST:PORT or rfc2217://HOST:PORT")
        # Opened by its port, a board has no index (None).
        self.index: Optional[int] = index if port is None else None
        self.port = port
        if port is None:
            self._handle = _call("PylOpenHandle", index, ok=lambda h: h not in (-1, 0))
            return
        try:
            self._handle = _call("PylOpenPort", os.fsencode(port), ok=lambda h: h not in (-1, 0))
        except PylError as e:
            what = "cannot reach" if is_network_port(port) else "cannot open"
            raise PylError(e.function, e.code, f"{what} {port}") from None

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return f"<pyl71.Board {self.port if self.index is None else self.index} {state}>"

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, exc_type, exc, tb) -> bool:
        if exc_type is None:
            self.close()
        else:
            try:
                self.close()
            except PylError:
                pass  # the exception on its way out says more
        return False

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._handle is None

    @property
    def handle(self) -> int:
        """The library's handle (an integer); ValueError once closed, since the
        library would take a stale handle for a live one."""
        if self._handle is None:
            raise ValueError("the board is closed")
        return self._handle

    def _request(self, fname: str, *args, ok: Callable[[int], bool] = lambda r: r == 1) -> int:
        """One library call on this board, under its lock."""
        lib = load_library()
        with self._lock:
            result = getattr(lib, fname)(self.handle, *args)
            if not ok(result):
                raise PylError(fname, lib.PylGetLastError())
            return result

    def close(self) -> None:
        """Stops automatic transfer if it runs and closes the board. Closing a
        closed board does nothing. The library releases the board even when the
        stop fails; the PylError then raised carries the stop's error."""
        lock = getattr(self, "_lock", None)
        if lock is None or self._handle is None:
            return
        lib = load_library()
        with lock:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            if lib.PylCloseHandle(handle) != 1:
                raise PylError("PylCloseHandle", lib.PylGetLastError())

    # words, bytes and blocks
    def read_word(self, address: int) -> int:
        """The 16-bit word at an even chip address (at most 0x0F02)."""
        word = ctypes.c_uint16()
        self._request("PylReadWord", _check("address", address, 0, 0xFFFFFFFF), ctypes.byref(word))
        return word.value

    def write_word(self, address: int, word: int) -> None:
        """Writes the 16-bit word at an even chip address (at most 0x0F02)."""
        self._request("PylWriteWord", _check("address", address, 0, 0xFFFFFFFF), _check("word", word, 0, 0xFFFF))

    def read_byte(self, address: int) -> int:
        """The byte at any chip address (odd: high byte of the word below)."""
        value = ctypes.c_uint8()
        self._request("PylReadByte", _check("address", address, -0x80000000, 0x7FFFFFFF), ctypes.byref(value))
        return value.value

    def write_byte(self, address: int, value: int) -> None:
        """Reads the word, replaces one byte, writes the word back."""
        self._request("PylWriteByte", _check("address", address, -0x80000000, 0x7FFFFFFF),
                      _check("value", value, 0, 0xFF))

    def read_data(self, address: int, words: int) -> bytes:
        """`words` words (1 to 1024) from an even address, as 2 * words bytes in address order."""
        buf = (ctypes.c_uint8 * (2 * max(_check("words", words, 0, 0xFFFF), 1)))()
        self._request("PylReadData", _check("address", address, 0, 0xFFFF), words, buf)
        return bytes(buf)[:2 * words]

    def write_data(self, address: int, data: bytes) -> None:
        """Writes bytes (an even number, 2 to 2048) at an even address in address order."""
        data = bytes(data)
        if len(data) % 2:
            raise ValueError("data: an even number of bytes needed")
        self._request("PylWriteData", _check("address", address, 0, 0xFFFF),
                      _check("words", len(data) // 2, 0, 0xFFFF), _buffer(data, "data"))

    # registers by name (pyl71.regs holds the description)
    def regs(self, names: Optional[List[str]] = None) -> List[dict]:
        """The registers (all, or those named) with their values decoded, as
        pyl71.decode() gives them; one block read."""
        chosen = [_regs.find(n)[0] for n in names] if names else list(_regs.REGISTERS)
        for n in names or []:
            if _regs.find(n)[1] is not None:
                raise RegisterError(f"regs takes register names, not fields: {n}")
        first = min(r.address for r in _regs.REGISTERS)
        end = max(r.address + r.width // 8 for r in _regs.REGISTERS)
        data = self.read_data(first, (end - first) // 2)
        return [_regs.decode(r.name, _regs.value_of(r, data[r.address - first:])) for r in chosen]

    def _reg_value(self, reg: "_regs.Register") -> int:
        if reg.width == 16:
            return self.read_word(reg.address)
        return _regs.value_of(reg, self.read_data(reg.address, reg.width // 16))

    def read_reg(self, name: str) -> int:
        """A register ("SCR", "MFR": 64-bit registers whole) or a field
        ("SCR.START") by name, case-insensitive."""
        reg, field = _regs.find(name)
        value = self._reg_value(reg)
        return value if field is None else (value & field.mask) >> field.lo

    def write_reg(self, name: str, value: int, force: bool = False) -> None:
        """Writes a register, or one field of it (read, changed, written back).
        WriteRefused, with nothing sent, for a read-only register or BCR
        outside GMM unless force; RegisterError when the value does not fit."""
        reg, field = _regs.find(name)
        bits = reg.width if field is None else field.hi - field.lo + 1
        if not isinstance(value, int) or not 0 <= value < 1 << bits:
            raise RegisterError(f"the value of {name} must be from 0 to {(1 << bits) - 1:#x}, not {value!r}")
        if not force:
            gmm = reg.rule != "gmm-only" or bool(self.read_word(chip.SCR) & _regs.SCR_GMM)
            why = _regs.refusal(reg, field, gmm)
            if why:
                raise WriteRefused(why + "; force=True writes it anyway")
        if field is not None:
            value = (self._reg_value(reg) & ~field.mask) | (value << field.lo)
        if reg.width == 16:
            self.write_word(reg.address, value)
        else:
            self.write_data(reg.address, value.to_bytes(reg.width // 8, "little"))

    # the chip's state as a file (pyl71.image holds the formats and rules)
    def save(self, path: str, areas: Optional[List[str]] = None) -> None:
        """Saves the chip image 0x000-0x7FF (or the areas named: "gm", "mail",
        "hpb", "regs") to path; .hex Intel HEX, .srec/.s19 S-record, .bin raw,
        as `pyl71 save` writes it. The file is written whole or not at all."""
        fmt = _image.format_of(path)
        addresses = _image.area_addresses(areas)
        data = self.read_data(0, _image.IMAGE_BYTES // 2)
        content = _image.render({a: data[a] for a in addresses}, fmt, _image.header_text(version()))
        _image.write_file(path, content)

    def restore(self, path: str, dry_run: bool = False):
        """Writes an image file back in the safe order: memory areas, then the
        registers under their write rules (read-only ones only compared, BCR
        with SCR.GMM set around it), SCR last. Returns pyl71.diff's result of
        the file against the board afterwards ("equal" True when all came
        back). dry_run: returns the plan as lines and writes nothing. A file
        that does not fit the board raises ImageError before anything is sent."""
        wanted = _image.load(path)
        _image.plan(wanted, bytes(_image.IMAGE_BYTES))  # refuses a bad file before any request
        if dry_run:
            return [_plan_line(step) for step in _image.plan(wanted, bytes(_image.IMAGE_BYTES))]
        current = self.read_data(0, _image.IMAGE_BYTES // 2)
        for kind, *rest in _image.plan(wanted, current):
            if kind == "memory":
                self.write_data(rest[0], rest[1])
            elif kind == "gmm":
                scr = self.read_word(chip.SCR)
                if not scr & chip.SCR_GMM:
                    self.write_word(chip.SCR, scr | chip.SCR_GMM)
                self.write_reg(rest[0].name, rest[1], force=True)
                if not scr & chip.SCR_GMM:
                    self.write_word(chip.SCR, scr)
            elif kind == "reg":
                self.write_reg(rest[0].name, rest[1], force=True)
        after = self.read_data(0, _image.IMAGE_BYTES // 2)
        return _image.diff(wanted, {a: after[a] for a in wanted})

    def read_protect(self, block: int) -> bytes:
        """Protection block 0 to 63: 8 bytes in wire order."""
        buf = (ctypes.c_uint8 * chip.PROTECT_BLOCK_BYTES)()
        self._request("PylReadProtect", _check("block", block, 0, 0xFFFF), buf)
        return bytes(buf)

    def write_protect(self, block: int, data: bytes) -> None:
        """Writes protection block 0 to 63 (8 bytes in wire order)."""
        self._request("PylWriteProtect", _check("block", block, 0, 0xFFFF), _buffer(data, "data", chip.PROTECT_BLOCK_BYTES))

    def board_id(self) -> int:
        """The board's identity, 0 to 3."""
        return self._request("PylBoardID", ok=lambda r: r >= 0)

    # settings
    def set_wait(self, ms: int, count: int) -> None:
        """Receive thread throttle: sleep `ms` (0 to 100) after every `count` (0 to 5000) reads."""
        self._request("PylSetWaitTimeMs_WaitCount", _check("ms", ms, 0, 0xFFFFFFFF),
                      _check("count", count, 0, 0xFFFFFFFF))

    def set_timeout_ms(self, ms: int) -> None:
        """Response time-out in ms for the next requests."""
        self._request("PylSetTimeOutMs", _check("ms", ms, -0x80000000, 0x7FFFFFFF))

    # automatic snapshot transfer
    def start_auto_trans(self, interval: int) -> None:
        """Asks the board to push snapshots every `interval` (8 to 800, the board's unit)."""
        self._request("PylStartAutoTrans", _check("interval", interval, 0, 0xFFFF))

    def stop_auto_trans(self) -> None:
        """Asks the board to stop pushing snapshots."""
        self._request("PylStopAutoTrans")

    def read_gm(self) -> bytes:
        """The 512 bytes of global memory of the newest snapshot."""
        buf = (ctypes.c_uint8 * chip.GM_BYTES)()
        self._request("PylReadGM", buf)
        return bytes(buf)

    def read_mfr(self) -> bytes:
        """The 8 bytes of the MFR register of the newest snapshot, in wire order."""
        buf = (ctypes.c_uint8 * chip.MFR_BYTES)()
        self._request("PylReadMFR", buf)
        return bytes(buf)

    def watch(self, interval: int = 100, period: float = 0.1, count: Optional[int] = None,
              changes_only: bool = False) -> Iterator[Snapshot]:
        """Yields Snapshot tuples of the pushed snapshots, every `period` seconds.

        Starts automatic transfer with `interval` unless it already runs, and
        stops it again when the generator ends (closed, garbage-collected, or
        after `count` snapshots) if it started it; a transfer that ran before is
        left running. Until the board has pushed its first snapshot nothing is
        yielded. `changes_only` skips snapshots equal to the one yielded before."""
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

    def record(self, path: str, interval: int = 100, duration: Optional[float] = None,
               words: Tuple[int, int] = (chip.GM_FIRST, chip.GM_LAST - 1), period: float = 0.002) -> Tuple[int, int]:
        """Records the pushed snapshots into `path` as `pyl71 record` does: a
        Value Change Dump for .vcd, rows of time_us,address,old,new for .csv.

        Global memory words words[0] to words[1] (even byte addresses) and the
        MFR register; until `duration` seconds have passed, or until Ctrl-C
        (KeyboardInterrupt ends the recording, and the file is complete). Starts
        the transfer unless it runs and stops it again if it started it.
        Returns (snapshots with changes, changes)."""
        first, last = words
        _check("first word", first, chip.GM_FIRST, chip.GM_LAST - 1)
        _check("last word", last, first, chip.GM_LAST - 1)
        if first % 2 or last % 2:
            raise ValueError("words: even byte addresses needed")
        with _RecordingFile(path, first, last, f"board {self.port if self.index is None else self.index}, interval {interval}") as out:
            start = time.monotonic()
            snaps = self.watch(interval=interval, period=period, changes_only=True)
            t0 = None
            try:
                for snap in snaps:
                    t0 = snap.time if t0 is None else t0
                    out.add(int((snap.time - t0) * 1e6), snap.gm, snap.mfr)
                    if duration is not None and time.monotonic() - start >= duration:
                        break
            except KeyboardInterrupt:
                pass
            finally:
                snaps.close()
            out.end_us = int((time.monotonic() - t0) * 1e6) if t0 is not None else 0
            return out.snapshots, out.changes


def _plan_line(step: tuple) -> str:
    kind, *rest = step
    if kind == "memory":
        return f"write 0x{rest[0]:04X}-0x{rest[0] + len(rest[1]) - 1:04X} ({len(rest[1]) // 2} words)"
    reg, value = rest
    digits = reg.width // 4
    note = {"gmm": " (with SCR.GMM set around it, then SCR put back)",
            "compare": " (read-only: not written)"}.get(kind, " (last: START as the file has it)" if reg.name == "SCR" else "")
    return f"{'compare' if kind == 'compare' else 'write'} {reg.name} 0x{value:0{digits}X}{note}"


def diff(a: str, b=None) -> dict:
    """Image file a against image file b, or against a board (a Board, or
    board 0 when b is None): {"equal", "memory": [{first, last, old, new}],
    "registers": [{name, old, new, fields}], "only_old", "only_new"}, as
    `pyl71 diff --json` gives it."""
    before = _image.load(a)
    if isinstance(b, str):
        return _image.diff(before, _image.load(b))
    board = b if b is not None else Board(0)
    try:
        data = board.read_data(0, _image.IMAGE_BYTES // 2)
    finally:
        if b is None:
            board.close()
    return _image.diff(before, {addr: data[addr] for addr in before})


class _RecordingFile:
    """The files of `pyl71 record`, written alike (see its description)."""

    def __init__(self, path: str, first: int, last: int, comment: str) -> None:
        if not (path.endswith(".vcd") or path.endswith(".csv")) or len(path) < 5:
            raise ValueError("record: the file name must end in .vcd or .csv (it chooses the format)")
        self.vcd = path.endswith(".vcd")
        self._path = path
        self.first, self.last = first, last
        self.addresses = list(range(first, last + 1, 2))
        self.snapshots = self.changes = 0
        self.end_us = 0
        self._last_us = 0
        self._values: List[int] = []
        self._file = open(path, "w")
        self._header(comment)

    @staticmethod
    def _id(signal: int) -> str:
        out = ""
        while True:
            out += chr(33 + signal % 94)
            signal //= 94
            if not signal:
                return out

    def _header(self, comment: str) -> None:
        f = self._file
        if not self.vcd:
            f.write("time_us,address,old,new\n")
            return
        f.write(f"$date {time.strftime('%Y-%m-%d %H:%M:%S')} $end\n$version pyl71 record $end\n")
        f.write(f"$comment {comment} $end\n$timescale 1 us $end\n$scope module pyl71 $end\n")
        block = None
        for signal, address in enumerate(self.addresses):
            if address // 8 != block:
                if block is not None:
                    f.write("$upscope $end\n")
                block = address // 8
                f.write(f"$scope module station_{block:02d} $end\n")
            f.write(f"$var wire 16 {self._id(signal)} gm_{address:04X} $end\n")
        mfr = len(self.addresses)
        f.write("$upscope $end\n$scope module registers $end\n")
        f.write(f"$var wire 64 {self._id(mfr)} MFR $end\n$scope module MFR_flags $end\n")
        for flag in range(64):
            f.write(f"$var wire 1 {self._id(mfr + 1 + flag)} M{flag:02d} $end\n")
        f.write("$upscope $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n")

    def add(self, time_us: int, gm: bytes, mfr: bytes) -> None:
        initial = self.snapshots == 0
        time_us = max(time_us, self._last_us)
        values = [gm[a] | gm[a + 1] << 8 for a in self.addresses] + [int.from_bytes(mfr, "little")]
        lines: List[str] = []
        flags: List[str] = []
        for signal, value in enumerate(values):
            old = None if initial else self._values[signal]
            if old == value:
                continue
            mfr_signal = signal == len(self.addresses)
            if self.vcd:
                lines.append(f"b{value:0{64 if mfr_signal else 16}b} {self._id(signal)}\n")
                if mfr_signal:  # the member flags that changed, beside the whole value
                    flags.extend(f"{value >> n & 1}{self._id(signal + 1 + n)}\n" for n in range(64)
                                 if old is None or (old ^ value) >> n & 1)
            else:
                address = chip.MFR if mfr_signal else self.addresses[signal]
                digits = 16 if mfr_signal else 4
                old_text = "" if old is None else f"0x{old:0{digits}X}"
                lines.append(f"{time_us},0x{address:04X},{old_text},0x{value:0{digits}X}\n")
        changed = len(lines)
        if lines and self.vcd:
            lines.insert(0, f"#{time_us}\n" + ("$dumpvars\n" if initial else ""))
            lines.extend(flags)
            if initial:
                lines.append("$end\n")
        self._file.writelines(lines)
        if not initial:
            self.changes += changed
        self._values = values
        self.snapshots += 1
        self._last_us = time_us

    def __enter__(self) -> "_RecordingFile":
        return self

    def __exit__(self, *exc) -> None:
        if self.vcd and self.snapshots and self.end_us > self._last_us:
            self._file.write(f"#{self.end_us}\n")
        self._file.close()
        if self.vcd:
            with open(self._path[:-4] + ".gtkw", "w") as f:
                f.write(self._save_file(max(self.end_us, self._last_us)))

    def _save_file(self, end_us: int) -> str:
        """The GTKWave save file beside the VCD, as `pyl71 record` writes it."""
        import math
        name = os.path.abspath(self._path)
        zoom = -math.log2(end_us * 200 / 800) if end_us > 0 else 0.0
        out = [f"[*] pyl71 record: GTKWave save file for {name}\n", f'[dumpfile] "{name}"\n',
               "[timestart] 0\n[size] 1400 800\n[pos] -1 -1\n", f"*{zoom:.6f} 0" + " -1" * 26 + "\n",
               "[treeopen] pyl71.\n[sst_width] 200\n[signals_width] 240\n",
               "[sst_expanded] 1\n[sst_vpaned_height] 200\n",
               "@800200\n-MFR\n@22\npyl71.registers.MFR[63:0]\n@c00200\n-member flags\n@28\n"]
        out += [f"pyl71.registers.MFR_flags.M{flag:02d}\n" for flag in range(64)]
        out.append("@1401200\n-member flags\n@1000200\n-MFR\n")
        block = None
        for address in self.addresses:
            if address // 8 != block:
                if block is not None:
                    out.append(f"@1401200\n-station {block:02d}\n")
                block = address // 8
                out.append(f"@c00200\n-station {block:02d}\n@22\n")
            out.append(f"pyl71.station_{block:02d}.gm_{address:04X}[15:0]\n")
        if block is not None:
            out.append(f"@1401200\n-station {block:02d}\n")
        out.append("[pattern_trace] 1\n[pattern_trace] 0\n")
        return "".join(out)
