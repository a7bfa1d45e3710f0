"""The chip's state as a file: Board.save and Board.restore, and diff()
(pyl71.image holds the formats and rules)."""

from __future__ import annotations

import os

from typing import List, Optional

from . import _chip as chip
from . import image as _image
from .binding import version


class _ImageMethods:
    """Board's image methods (on top of its block requests and registers)."""

    def save(self, path: str, areas: Optional[List[str]] = None) -> None:
        """Saves the chip's state, the image 0x000-0x7FF and the 64 protection
        blocks from 0x10000 on (or the areas named: "gm", "mail", "hpb", "regs",
        "protect") to path; .hex Intel HEX, .srec/.s19 S-record, .bin raw (the
        chip's memory only), as `pyl71 save` writes it. The file is written whole or
        not at all."""
        fmt = _image.format_of(path)
        addresses = _image.area_addresses(areas)
        if not areas and fmt != "bin":
            # The whole state: .hex and .srec hold the protection blocks too.
            addresses += _image.area_addresses(["protect"])
        if fmt == "bin":
            addresses = [a for a in addresses if not _image.in_protect_area(a)]
            if not addresses:
                raise ValueError("a .bin file cannot hold the protection blocks; save to .hex or .srec")
        state = self._state(any(_image.in_protect_area(a) for a in addresses))
        content = _image.render({a: state[a] for a in addresses}, fmt, _image.header_text(version()))
        _image.write_file(path, content)

    def _state(self, protection: bool) -> dict:
        """The chip's memory (and with protection its protection blocks) at the
        addresses of an image file."""
        data = self.read_data(0, _image.IMAGE_BYTES // 2)
        state = dict(enumerate(data))
        for block in range(_image.PROTECT_BLOCKS if protection else 0):
            first = _image.PROTECT_BASE + block * _image.PROTECT_BLOCK_BYTES
            state.update(zip(range(first, first + _image.PROTECT_BLOCK_BYTES), self.read_protect(block)))
        return state

    def restore(self, path: str, dry_run: bool = False):
        """Writes an image file back in the safe order: memory areas, then the
        registers under their write rules (read-only ones only compared, BCR
        with SCR.GMM set around it), SCR last. The bytes that no register or
        buffer describes (0x368-0x36F, 0x390-0x3FF, 0x600-0x7FF; the chip may
        reserve them) are not written. Returns pyl71.diff's result of the
        described part of the file against the board afterwards ("equal" True
        when all came back), with "skipped": the [first, last] ranges of the
        file left unwritten. dry_run: returns the plan as lines and writes
        nothing. A file that does not fit the board raises ImageError before
        anything is sent."""
        wanted = _image.load(path)
        _image.plan(wanted, bytes(_image.IMAGE_BYTES))  # refuses a bad file before any request
        if dry_run:
            return [_plan_line(step) for step in _image.plan(wanted, bytes(_image.IMAGE_BYTES))]
        current = self.read_data(0, _image.IMAGE_BYTES // 2)
        skipped = []
        for kind, *rest in _image.plan(wanted, current):
            if kind == "skip":
                skipped.append(rest)
            elif kind == "protect":
                self.write_protect(rest[0], rest[1])
            elif kind == "memory":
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
        after = self._state(any(_image.in_protect_area(a) for a in wanted))
        restored = _image.described_part(wanted)
        result = _image.diff(restored, {a: after[a] for a in restored})
        result["skipped"] = skipped
        return result


def _plan_line(step: tuple) -> str:
    kind, *rest = step
    if kind == "protect":
        return f"write protection block {rest[0]} {rest[1].hex(' ').upper()}"
    if kind == "skip":
        return f"skip 0x{rest[0]:04X}-0x{rest[1]:04X} (no register or buffer is described there: not written)"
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
    from .board import Board               # (the board module needs this one)

    files = [_image.load(os.fspath(x)) for x in (a, b) if isinstance(x, (str, os.PathLike))]
    # A board's protection blocks are read when a file to compare holds them.
    protection = any(_image.in_protect_area(addr) for f in files for addr in f)

    def side(x, which: str):
        if isinstance(x, (str, os.PathLike)):
            return _image.load(os.fspath(x))
        if isinstance(x, Board):
            return x._state(protection)
        raise TypeError(f"pyl71.diff: {which} must be an image file's path or a pyl71.Board, "
                        f"not {type(x).__name__}")

    before = side(a, "a")
    if b is None:
        with Board(0) as board:
            after = side(board, "b")
    else:
        after = side(b, "b")
    # A file against a board: the bytes the file holds.
    if isinstance(b, Board) or b is None:
        after = {addr: after[addr] for addr in before if addr in after}
    if isinstance(a, Board) and not isinstance(b, Board) and b is not None:
        before = {addr: before[addr] for addr in after if addr in before}
    return _image.diff(before, after)
