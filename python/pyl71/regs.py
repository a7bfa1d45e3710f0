"""The HZP71 chip's registers by name: look-up, decoding and the write rules,
from the register description (pyl71._registers, generated from
registers/hzp71.json). Board.regs(), Board.read_reg() and Board.write_reg()
use these; decode() works without a board.

    >>> import pyl71
    >>> pyl71.decode("BCR", 0x01C0)["fields"][2]
    {'name': 'BPS', 'bits': [7, 6], 'value': 3, 'meaning': 'speed: ...', 'value_name': '12 Mbps'}
"""

from __future__ import annotations

from typing import Dict, List, NamedTuple, Optional, Tuple

from . import _registers


class Field(NamedTuple):
    name: str
    hi: int  # -1 with lo: the bits are not known
    lo: int
    access: str  # "W/R", "R" or ""
    meaning: str
    per_bit: bool
    values: Dict[int, str]

    @property
    def placed(self) -> bool:
        return self.hi >= 0

    @property
    def mask(self) -> int:
        return ((1 << (self.hi - self.lo + 1)) - 1) << self.lo


class Register(NamedTuple):
    name: str
    address: int
    width: int  # 16 or 64
    access: str  # "rw" or "ro"
    reset: Optional[int]
    rule: str  # "none", "read-only", "gmm-only"
    fields: Tuple[Field, ...]
    notes: Tuple[str, ...]


REGISTERS: Tuple[Register, ...] = tuple(
    Register(name, address, width, access, reset, rule, tuple(Field(*f) for f in fields), tuple(notes))
    for name, address, width, access, reset, rule, fields, notes in _registers.REGISTERS)
RULES = _registers.RULES
AREAS = _registers.AREAS

SCR_GMM = 0x8000


class RegisterError(ValueError):
    """An unknown register or field name, a field whose bits are not known, or
    a value that does not fit. `near` lists the names close to an unknown one."""

    def __init__(self, message: str, near: Optional[List[str]] = None) -> None:
        super().__init__(message)
        self.near = near or []


class WriteRefused(ValueError):
    """A write the register rules refuse (a read-only register, BCR outside
    GMM); nothing was sent. force=True writes anyway."""


def _distance(a: str, b: str) -> int:
    d = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) + 1):
        d[i][0] = i
    for j in range(len(b) + 1):
        d[0][j] = j
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


def _near(wanted: str, candidate: str) -> bool:
    w, c = wanted.upper(), candidate.upper()
    return (len(w) >= 2 and c.startswith(w)) or _distance(w, c) <= (1 if len(c) <= 3 else 2)


def find(name: str) -> Tuple[Register, Optional[Field]]:
    """The register, and the field for "REG.FIELD" (None for "REG");
    case-insensitive. RegisterError with the near names when unknown."""
    reg_name, _, field_name = name.partition(".")
    reg = next((r for r in REGISTERS if r.name.upper() == reg_name.upper()), None)
    if reg is None:
        near = [r.name for r in REGISTERS if _near(reg_name, r.name)]
        raise RegisterError(f'unknown register "{name}"' + (f"; near names: {' '.join(near)}" if near else ""),
                            near)
    if not field_name and "." not in name:
        return reg, None
    field = next((f for f in reg.fields if f.name.upper() == field_name.upper()), None)
    if field is None:
        near = [f"{reg.name}.{f.name}" for f in reg.fields if f.placed and _near(field_name, f.name)]
        raise RegisterError(f'unknown field "{name}"' + (f"; near names: {' '.join(near)}" if near else ""),
                            near)
    if not field.placed:
        raise RegisterError(f"{reg.name}.{field.name}: the bits of this field are not known")
    return reg, field


def place(name: str) -> Tuple[int, int]:
    """(address, width) of a register by name."""
    reg, _ = find(name)
    return reg.address, reg.width


def decode(name: str, value: int) -> dict:
    """The register's value with its fields decoded: {name, address, width,
    access, value, fields: [{name, bits: [hi, lo], value, meaning[, value_name]}]},
    as `pyl71 regs --json` gives it."""
    reg, field = find(name)
    if field is not None:
        raise RegisterError("decode takes a register name, not a field")
    if not 0 <= value < 1 << reg.width:
        raise RegisterError(f"{reg.name} holds {reg.width} bits: {value:#x} does not fit")
    fields = []
    for f in reg.fields:
        if not f.placed:
            continue
        v = (value & f.mask) >> f.lo
        entry = {"name": f.name, "bits": [f.hi, f.lo], "value": v, "meaning": f.meaning}
        if v in f.values:
            entry["value_name"] = f.values[v]
        fields.append(entry)
    return {"name": reg.name, "address": reg.address, "width": reg.width, "access": reg.access,
            "value": value, "fields": fields}


def refusal(reg: Register, field: Optional[Field], gmm: bool) -> Optional[str]:
    """Why the rules refuse the write, or None."""
    if reg.rule == "read-only":
        return f"{reg.name}: {RULES['read-only'][1]}"
    if reg.rule == "gmm-only" and not gmm:
        return f"{reg.name}: {RULES['gmm-only'][1]}, and SCR.GMM is 0 now"
    if field is not None and field.access == "R":
        return f"{reg.name}.{field.name} is a read-only field (the chip sets it)"
    return None


def value_of(reg: Register, data: bytes) -> int:
    """A register's value from its bytes in chip order."""
    return int.from_bytes(data[:reg.width // 8], "little")
