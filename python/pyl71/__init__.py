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

from . import _chip as chip
from .binding import *  # noqa: F401,F403  (the library, its errors and board-less calls)
from .binding import (SONAME, LIBRARY_VERSION, ERROR_TEXT, TIMEOUT_ERRORS, PylError,
                      LibraryNotFound, error_text, load_library, version, last_error,
                      count_devices, search_boards)
from .board import Board, Snapshot
from .images import diff
from .ports import BoardInfo, is_network_port, list_boards, split_ports
from .regs import RegisterError, WriteRefused, decode
from .image import ImageError

__all__ = [
    "Board", "BoardInfo", "chip", "PylError", "LibraryNotFound", "Snapshot", "ERROR_TEXT", "error_text",
    "version", "last_error", "count_devices", "search_boards", "list_boards", "load_library",
    "is_network_port", "split_ports",
    "decode", "RegisterError", "WriteRefused", "diff", "ImageError",
]

# The public names are the package's own, wherever they are defined (as printed
# in a traceback, by help() and by repr()).
for _name in __all__:
    _obj = globals()[_name]
    if getattr(_obj, "__module__", "").startswith(__name__ + ".") and \
            _obj.__module__.split(".")[1] in ("binding", "board", "images", "ports"):
        try:
            _obj.__module__ = __name__
        except (AttributeError, TypeError):
            pass
del _name, _obj
