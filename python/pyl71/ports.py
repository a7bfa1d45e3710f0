"""The boards the library lists, port names and port lists: all from the
library's board list (pyl71boards.h)."""

from __future__ import annotations

import ctypes
import os
from typing import List, NamedTuple, Optional, Tuple

from .binding import (ERR_NO_BOARD, ERR_PORT, LINK_BUSY, LINK_MISSING, PylError, _i32, _module_lock,
                      link_event, load_library)

class BoardInfo(NamedTuple):
    """One board as list_boards() finds it: its index (as Board() takes it), the
    tty or network port URL it is reached on, where it sits on the USB ("1-3"; None for a port named
    in PYL71_PORTS), its USB serial number (None when it has none), its identity
    (0 to 3; None when it could not be read) and its state: "ok", "busy" (another
    program holds its local port), "absent" (no such port), "unreachable" (a
    network port that cannot be connected to, or a port that cannot be opened)
    or "unreadable" (its identity could not be read); `reason` says why, in
    words, when the state is not "ok"."""
    index: int
    port: str
    usb: Optional[str]
    serial: Optional[str]
    identity: Optional[int]
    state: str
    reason: Optional[str] = None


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
    turn to read its identity; one whose open fails is "busy" only when another
    program holds its local port, and the reason comes from that one open (no
    second one to probe it)."""
    result = []
    for index, (port, usb, serial) in enumerate(_board_ports()):
        identity, state, reason = None, "ok", None
        try:
            from .board import Board        # (the board module needs this one)
            with Board(index) as board:
                identity = board.board_id()
        except PylError as e:
            if e.code == ERR_NO_BOARD:
                break                       # the boards went away meanwhile
            if e.code == ERR_PORT:
                kind, reason = link_event()
                state = {LINK_BUSY: "busy", LINK_MISSING: "absent"}.get(kind, "unreachable")
            else:
                state, reason = "unreadable", str(e)
        result.append(BoardInfo(index, port, usb, serial, identity, state, reason or None))
    return result
