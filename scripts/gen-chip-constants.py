#!/usr/bin/env python3
"""Writes python/pyl71/_chip.py, the Python module's copy of the chip's
addresses and the board's limits, from the C header devlib/include/pyl71chip.h.

Every PYL71_NAME macro of the header becomes NAME = value, with the value
written as the header writes it and the header's comment beside it. The header
keeps one integer literal per macro; any other PYL71_ definition stops the
generator, so that the Python module never goes without a value the C side has.

    scripts/gen-chip-constants.py              rewrite the checked-in file
    scripts/gen-chip-constants.py --output -   print it instead
    scripts/gen-chip-constants.py --check      exit 1 when the file is stale
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "devlib", "include", "pyl71chip.h")
OUTPUT = os.path.join(ROOT, "python", "pyl71", "_chip.py")

DEFINE = re.compile(r"#\s*define\s+PYL71_(\w+)(.*)$")
VALUE = re.compile(r"\s+(0[xX][0-9A-Fa-f]+|[1-9][0-9]*|0)\s*(?:/\*\s*(.*?)\s*\*/)?\s*$")


def constants(text):
    """(name, literal, comment) of each PYL71_ macro in the header, in order."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        define = DEFINE.match(line.strip())
        if not define:
            continue
        value = VALUE.fullmatch(define.group(2))
        if not value:
            raise ValueError(f"line {number}: PYL71_{define.group(1)} is not one integer literal: "
                             f"{define.group(2).strip()!r}")
        found.append((define.group(1), value.group(1), value.group(2)))
    names = [name for name, _, _ in found]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise ValueError("defined more than once: " + ", ".join(twice))
    return found


def module(text):
    lines = ['"""The HZP71 chip\'s addresses and the board\'s limits, as pyl71.chip.',
             "",
             "Generated from devlib/include/pyl71chip.h by scripts/gen-chip-constants.py:",
             "edit the header and run the script, not this file.",
             '"""', ""]
    for name, literal, comment in constants(text):
        lines.append(f"{name} = {literal}" + (f"  # {comment}" if comment else ""))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--header", default=HEADER)
    parser.add_argument("--output", default=OUTPUT, help="- for standard output")
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    with open(args.header, encoding="utf-8") as f:
        try:
            text = module(f.read())
        except ValueError as e:
            sys.exit(f"{args.header}: {e}")
    if args.output == "-":
        sys.stdout.write(text)
        return
    if args.check:
        with open(args.output, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{args.output} differs from what {args.header} gives: run {sys.argv[0]}")
        return
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
