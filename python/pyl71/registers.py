"""The board's registers by name (pyl71.regs holds their description)."""

from __future__ import annotations

from typing import List, Optional

from . import _chip as chip
from . import regs as _regs
from .regs import RegisterError, WriteRefused


class _RegisterMethods:
    """Board's register methods (on top of its word and block requests)."""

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
