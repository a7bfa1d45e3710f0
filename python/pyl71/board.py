"""One open board: its requests, the snapshot stream, and (through the mixins
of registers, images and recordings) its registers by name, the chip image as a
file and recordings of the snapshots."""

from __future__ import annotations

import ctypes
import os
import threading
import time
from collections import namedtuple
from typing import Callable, Iterator, Optional

from . import _chip as chip
from .binding import (ERR_AUTO_RUNNING, ERR_PORT, ERR_RESPONSE, TIMEOUT_ERRORS, PylError,
                      link_detail, _buffer, _call, _check, load_library)
from .images import _ImageMethods
from .ports import is_network_port
from .recordings import _RecordingMethods
from .registers import _RegisterMethods

Snapshot = namedtuple("Snapshot", "gm mfr time")
Snapshot.__doc__ = """One pushed snapshot: `gm` the 512 bytes of global memory,
`mfr` the 8 bytes of the MFR register in wire order, `time` time.monotonic()
when it was read."""


class Board(_RegisterMethods, _ImageMethods, _RecordingMethods):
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
            try:
                self._handle = _call("PylOpenHandle", index, ok=lambda h: h not in (-1, 0))
            except PylError as e:
                # Why the port could not be opened (the server's words, a busy port).
                detail = link_detail() if e.code == ERR_PORT else None
                raise PylError(e.function, e.code, detail) from None
            return
        try:
            self._handle = _call("PylOpenPort", os.fsencode(port), ok=lambda h: h not in (-1, 0))
        except PylError as e:
            what = "cannot reach" if is_network_port(port) else "cannot open"
            why = link_detail() if e.code == ERR_PORT else None
            raise PylError(e.function, e.code, f"{what} {port}" + (f": {why}" if why else "")) from None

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
                code = lib.PylGetLastError()
                # A lost link (closed or reset connection, unplugged board) is told
                # apart from a board that does not answer.
                detail = link_detail(self.handle) if code in TIMEOUT_ERRORS else None
                raise PylError(fname, code, detail)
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
