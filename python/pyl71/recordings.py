"""Recordings of the pushed snapshots: Board.record and the files of
`pyl71 record` (Value Change Dump, CSV)."""

from __future__ import annotations

import os
import time
from typing import List, Optional, Tuple

from . import _chip as chip
from .binding import _check


class _RecordingMethods:
    """Board's record method (on top of its snapshot stream)."""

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
