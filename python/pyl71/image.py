"""The chip's state as a file: Intel HEX, Motorola S-record and raw binary
images of the chip's address space (bytes at their byte addresses, the low
byte of a word at the even address), the order in which Board.restore()
writes one back, and diff() of two images. The same files and rules as
`pyl71 save`, `pyl71 restore` and `pyl71 diff`."""

from __future__ import annotations

import os
import time
from typing import Dict, List, Optional, Tuple

from . import regs as _regs

IMAGE_BYTES = 0x800
# The 64 protection blocks have no address in the chip's memory: a file holds
# them in an area of its own beyond it, block n at PROTECT_BASE + 8 n.
PROTECT_BASE = 0x10000
PROTECT_BLOCK_BYTES = 8
PROTECT_BLOCKS = 64
PROTECT_END = PROTECT_BASE + PROTECT_BLOCKS * PROTECT_BLOCK_BYTES


def in_protect_area(address: int) -> bool:
    return PROTECT_BASE <= address < PROTECT_END


class ImageError(ValueError):
    """A file that is not a well-formed image of the board; nothing was sent."""


def format_of(path: str) -> str:
    low = path.lower()
    for fmt, tails in (("hex", (".hex", ".ihex", ".ihx")), ("srec", (".srec", ".s19", ".s28", ".s37", ".mot")),
                       ("bin", (".bin",))):
        if low.endswith(tails):
            return fmt
    raise ImageError(f"{path}: the name must end in .hex, .srec, .s19 or .bin (it names the format)")


def _place(image: Dict[int, int], address: int, data: bytes, where: str) -> None:
    for i, value in enumerate(data):
        a = address + i
        if a >= IMAGE_BYTES and not in_protect_area(a):
            raise ImageError(f"{where}address 0x{a:X} lies outside the board's image (0x000-0x{IMAGE_BYTES - 1:03X}, "
                             f"and the protection blocks at 0x{PROTECT_BASE:X}-0x{PROTECT_END - 1:X})")
        if image.get(a, value) != value:
            raise ImageError(f"{where}address 0x{a:03X} is given twice with different values")
        image[a] = value


def parse(content: bytes, fmt: str) -> Tuple[Dict[int, int], str]:
    """(address -> byte, S0 header text) of a file's content."""
    if fmt == "bin":
        if len(content) > IMAGE_BYTES:
            raise ImageError(f"{len(content)} bytes: larger than the board's image (0x{IMAGE_BYTES:X} bytes)")
        return dict(enumerate(content)), ""
    image: Dict[int, int] = {}
    header, base, ended = "", 0, False
    last_was_count, data_records = False, 0
    for number, raw in enumerate(content.decode("ascii", "replace").split("\n"), 1):
        line = raw.rstrip("\r \t")
        if not line:
            continue
        where = f"line {number}: "
        if ended:
            raise ImageError(where + "records after the end record")
        try:
            data = bytes.fromhex(line[1:] if fmt == "hex" else line[2:])
        except ValueError:
            raise ImageError(where + "not a well-formed record") from None
        if fmt == "hex":
            if line[0] != ":" or len(data) < 5 or data[0] + 5 != len(data):
                raise ImageError(where + "not a well-formed Intel HEX record")
            if sum(data) & 0xFF:
                raise ImageError(where + "checksum mismatch")
            kind, payload = data[3], data[4:-1]
            if kind == 0:
                _place(image, base + (data[1] << 8 | data[2]), payload, where)
            elif kind == 1:
                ended = True
            elif kind in (2, 4):
                if len(payload) != 2:
                    raise ImageError(where + "an address record holds two bytes")
                base = (payload[0] << 8 | payload[1]) << (4 if kind == 2 else 16)
            elif kind not in (3, 5):
                raise ImageError(where + "unknown record type")
        else:
            if line[0] not in "Ss" or not line[1:2].isdigit() or line[1] == "4":
                raise ImageError(where + "an S-record starts with S and its type")
            kind = int(line[1])
            width = (2, 2, 3, 4, 0, 2, 3, 4, 3, 2)[kind]
            if len(data) < 2 + width or data[0] + 1 != len(data):
                raise ImageError(where + "not a well-formed S-record")
            if sum(data) & 0xFF != 0xFF:
                raise ImageError(where + "checksum mismatch")
            address = int.from_bytes(data[1:1 + width], "big")
            payload = data[1 + width:-1]
            last_was_count = False
            if kind == 0:
                header = payload.decode("latin-1")
            elif kind in (1, 2, 3):
                _place(image, address, payload, where)
                data_records += 1
            elif kind in (5, 6):
                if address != data_records:
                    raise ImageError(f"{where}the count record counts {address} data records, "
                                     f"the file holds {data_records}")
                last_was_count = True
            elif kind >= 7:
                ended = True
    # S-records may end with the count record when there is no start address.
    if not ended and not (fmt == "srec" and last_was_count):
        raise ImageError("no end record: the file is cut short")
    return image, header


def load(path: str) -> Dict[int, int]:
    with open(path, "rb") as f:
        content = f.read()
    try:
        return parse(content, format_of(path))[0]
    except ImageError as e:
        raise ImageError(f"{path}: {e}") from None


def render(image: Dict[int, int], fmt: str, header: str) -> bytes:
    """The file's content for an image, as `pyl71 save` writes it."""
    if fmt == "bin":
        end = max(image) + 1 if image else 0
        return bytes(image.get(a, 0) for a in range(end))
    runs: List[List[int]] = []
    for a in sorted(image):
        if runs and runs[-1][1] + 1 == a:
            runs[-1][1] = a
        else:
            runs.append([a, a])
    lines = []

    def record(kind: int, address: int, data: bytes) -> None:
        if fmt == "hex":
            body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
            lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
        else:
            width = 3 if kind == 2 else 2    # S2 above 0xFFFF
            body = bytes([len(data) + width + 1]) + address.to_bytes(width, "big") + data
            lines.append(f"S{kind}" + (body + bytes([~sum(body) & 0xFF])).hex().upper())

    if fmt == "srec":
        record(0, 0, header.encode("latin-1")[:60])
    count, upper = 0, 0
    for first, last in runs:
        for a in range(first, last + 1, 16):
            data = bytes(image[b] for b in range(a, min(a + 16, last + 1, (a | 0xFFFF) + 1)))
            if fmt == "hex" and a >> 16 != upper:
                upper = a >> 16
                record(4, 0, upper.to_bytes(2, "big"))
            record(0 if fmt == "hex" else (2 if a + len(data) - 1 > 0xFFFF else 1), a, data)
            count += 1
    if fmt == "hex":
        lines.append(":00000001FF")
    else:
        record(5, count, b"")
        record(9, 0, b"")
    return ("\n".join(lines) + "\n").encode("ascii")


def area_addresses(areas: Optional[List[str]]) -> List[int]:
    if not areas:
        return list(range(IMAGE_BYTES))
    chosen = set()
    for key in areas:
        found = [(first, last) for k, _, first, last in _regs.AREAS if k == key]
        if key == "protect":
            found = [(PROTECT_BASE, PROTECT_END - 1)]
        if not found:
            raise ValueError(f"areas: gm, mail, hpb, regs and protect, not {key!r}")
        for first, last in found:
            chosen.update(range(first, last + 1))
    return sorted(chosen)


def header_text(version: int) -> str:
    return f"pyl71 HZP71 library 0x{version:04X} {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}"


def _register_at(address: int) -> Optional[_regs.Register]:
    return next((r for r in _regs.REGISTERS if r.address <= address < r.address + r.width // 8), None)


def described(address: int) -> bool:
    """Whether a register or a buffer of the description covers address (the
    chip's other bytes may be reserved: restore does not write them)."""
    return in_protect_area(address) or any(first <= address <= last for _, _, first, last in _regs.AREAS) or \
        _register_at(address) is not None


def plan(image: Dict[int, int], current: bytes) -> List[tuple]:
    """The steps of a restore: ("memory", address, bytes) and ("skip", first,
    last) for bytes that nothing describes (not written), ("protect", block,
    bytes), then ("reg" | "gmm" | "compare", register, value), SCR last."""
    steps: List[tuple] = []
    for reg in _regs.REGISTERS:
        held = sum(1 for i in range(reg.width // 8) if reg.address + i in image)
        if held not in (0, reg.width // 8):
            raise ImageError(f"the file holds {held} of the {reg.width // 8} bytes of {reg.name} "
                             f"(0x{reg.address:04X}): registers are restored whole")
    run: Optional[list] = None
    skip: Optional[list] = None
    for word in range(0, IMAGE_BYTES, 2):
        held = word in image or word + 1 in image
        if held and not described(word):
            if skip is None or skip[2] + 1 != word:
                skip = ["skip", word, word + 1]
                steps.append(skip)
            skip[2] = word + 1
            run = None
            continue
        skip = None
        if not held or _register_at(word):
            run = None
            continue
        pair = bytes([image.get(word, current[word]), image.get(word + 1, current[word + 1])])
        if run is None or len(run[2]) >= 2048:
            run = ["memory", word, b""]
            steps.append(run)
        run[2] += pair
    steps = [tuple(s) for s in steps]
    for block in range(PROTECT_BLOCKS):
        first = PROTECT_BASE + block * PROTECT_BLOCK_BYTES
        held = sum(1 for a in range(first, first + PROTECT_BLOCK_BYTES) if a in image)
        if held not in (0, PROTECT_BLOCK_BYTES):
            raise ImageError(f"the file holds {held} of the {PROTECT_BLOCK_BYTES} bytes of protection block {block} "
                             f"(0x{first:X}): protection blocks are restored whole")
        if held:
            steps.append(("protect", block, bytes(image[a] for a in range(first, first + PROTECT_BLOCK_BYTES))))
    scr = None
    for reg in _regs.REGISTERS:
        if reg.address not in image:
            continue
        value = int.from_bytes(bytes(image[reg.address + i] for i in range(reg.width // 8)), "little")
        if reg.name == "SCR":
            scr = ("reg", reg, value)
            continue
        kind = {"read-only": "compare", "gmm-only": "gmm"}.get(reg.rule, "reg")
        steps.append((kind, reg, value))
    if scr:
        steps.append(scr)
    return steps


def described_part(image: Dict[int, int]) -> Dict[int, int]:
    """The bytes of image that a register or a buffer describes."""
    return {a: v for a, v in image.items() if described(a)}


def diff(before: Dict[int, int], after: Dict[int, int]) -> dict:
    """{"equal", "memory": [{first, last, old, new}], "registers": [{name, old,
    new, fields: [{name, old, new}]}], "only_old", "only_new"}, as `pyl71 diff
    --json` gives it."""
    out: dict = {"memory": [], "registers": [], "only_old": [], "only_new": []}

    def extend(ranges: list, a: int) -> None:
        if ranges and ranges[-1][1] + 1 == a:
            ranges[-1][1] = a
        else:
            ranges.append([a, a])

    for a in [*range(IMAGE_BYTES), *range(PROTECT_BASE, PROTECT_END)]:
        b, n = a in before, a in after
        if b and not n:
            extend(out["only_old"], a)
        if n and not b:
            extend(out["only_new"], a)
        if not (b and n) or _register_at(a) or before[a] == after[a]:
            continue
        mem = out["memory"]
        if mem and mem[-1]["last"] + 1 == a:
            mem[-1]["last"] = a
        else:
            mem.append({"first": a, "last": a, "old": [], "new": []})
        mem[-1]["old"].append(before[a])
        mem[-1]["new"].append(after[a])
    for reg in _regs.REGISTERS:
        span = range(reg.address, reg.address + reg.width // 8)
        if not all(a in before and a in after for a in span):
            continue
        old = int.from_bytes(bytes(before[a] for a in span), "little")
        new = int.from_bytes(bytes(after[a] for a in span), "little")
        if old != new:
            fields = [{"name": f.name, "old": (old & f.mask) >> f.lo, "new": (new & f.mask) >> f.lo}
                      for f in reg.fields if f.placed and (old ^ new) & f.mask]
            out["registers"].append({"name": reg.name, "old": old, "new": new, "fields": fields})
    out["equal"] = not (out["memory"] or out["registers"] or out["only_old"] or out["only_new"])
    return {"equal": out["equal"], **{k: v for k, v in out.items() if k != "equal"}}


def write_file(path: str, content: bytes) -> None:
    """Whole or not at all: a temporary beside it, then renamed."""
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(content)
    os.replace(part, path)
