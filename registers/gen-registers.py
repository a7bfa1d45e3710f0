#!/usr/bin/env python3
"""Writes the C++ header registers/pyl71registers.h and the Python module
python/pyl71/_registers.py from the register description registers/hzp71.json.

The description is the one place where the chip's registers, their bit fields,
meanings, reset values, write rules and memory areas are written down; the
command-line tool, the Python module and the editor read the generated files.
The generator checks the description first (even addresses, fields inside the
register, no two placed fields on one bit, unique names, a read-only register
under the read-only rule) and stops on any fault.

    registers/gen-registers.py            rewrite both generated files
    registers/gen-registers.py --check    exit 1 when either file is stale
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DESCRIPTION = os.path.join(HERE, "hzp71.json")
HEADER = os.path.join(HERE, "pyl71registers.h")
MODULE = os.path.join(ROOT, "python", "pyl71", "_registers.py")

RULES = {"none": "none", "read-only": "readOnly", "gmm-only": "gmmOnly", "gm-in-gmm": "gmInGmm",
         "gm-outside-own-area": "gmOutsideOwnArea"}
REGISTER_RULES = ("none", "read-only", "gmm-only")


def number(text):
    return int(text, 0) if isinstance(text, str) else int(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        desc = json.load(f)
    regs = desc["registers"]
    names = [r["name"].upper() for r in regs]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise ValueError("registers named twice: " + ", ".join(twice))
    for r in regs:
        r["address"] = number(r["address"])
        r["reset"] = number(r["reset"]) if "reset" in r else None
        where = r["name"]
        if r["width"] not in (16, 64):
            raise ValueError(f"{where}: width must be 16 or 64")
        if r["address"] % (2 if r["width"] == 16 else 8):
            raise ValueError(f"{where}: address 0x{r['address']:X} is not aligned")
        if r["access"] not in ("rw", "ro"):
            raise ValueError(f"{where}: access must be rw or ro")
        if r["rule"] not in REGISTER_RULES or (r["access"] == "ro") != (r["rule"] == "read-only"):
            raise ValueError(f"{where}: a read-only register takes the read-only rule, and only it")
        if r["reset"] is not None and r["reset"] >> r["width"]:
            raise ValueError(f"{where}: reset value wider than the register")
        used = 0
        fnames = [f["name"].upper() for f in r.get("fields", [])]
        if len(set(fnames)) != len(fnames):
            raise ValueError(f"{where}: two fields of one name")
        for f in r.get("fields", []):
            if "bits" not in f:
                continue
            hi, lo = f["bits"]
            if not (0 <= lo <= hi < r["width"]):
                raise ValueError(f"{where}.{f['name']}: bits {hi}-{lo} outside the register")
            mask = ((1 << (hi - lo + 1)) - 1) << lo
            if used & mask:
                raise ValueError(f"{where}.{f['name']}: bits {hi}-{lo} overlap another field")
            used |= mask
            for v in f.get("values", {}):
                if number(v) >> (hi - lo + 1):
                    raise ValueError(f"{where}.{f['name']}: value {v} does not fit the field")
    for tab in range(len(desc["hint_tabs"])):
        if not any(r["hint_tab"] == tab for r in regs):
            raise ValueError(f"hint tab {tab} has no register")
    return desc


def cstr(text):
    out = '"'
    for ch in text:
        if ch in '"\\':
            out += "\\" + ch
        elif ord(ch) < 0x20:
            out += f"\\x{ord(ch):02x}"
        else:
            out += ch
    return out + '"'


def tr(text):
    return f'QT_TRANSLATE_NOOP("RegisterDescription", {cstr(text)})'


def ident(name):
    return "".join(ch if ch.isalnum() else "_" for ch in name)


def header(desc):
    out = []
    w = out.append
    w("/*")
    w(" * pyl71registers.h - the HZP71 chip's registers, bit fields, write rules and")
    w(" * memory areas, as constant data.")
    w(" *")
    w(" * Generated from registers/hzp71.json by registers/gen-registers.py: edit the")
    w(" * description and run the generator, not this file. Texts a person reads are")
    w(" * marked for the editor's translation; without Qt the mark is the text itself.")
    w(" */")
    w("// clang-format off")
    w("#ifndef PYL71REGISTERS_H")
    w("#define PYL71REGISTERS_H")
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("#include <span>")
    w("")
    w("#ifndef QT_TRANSLATE_NOOP")
    w("#define QT_TRANSLATE_NOOP(scope, x) x")
    w("#endif")
    w("")
    w("namespace pyl71regs {")
    w("")
    w("enum class Access : uint8_t { readWrite, readOnly };")
    w("// What holds before a write: nothing, the register is read-only, or it is")
    w("// written only while SCR.GMM is set; and for global memory words: none while")
    w("// GMM is set, none outside the own area while START is set.")
    w("enum class Rule : uint8_t { none, readOnly, gmmOnly, gmInGmm, gmOutsideOwnArea };")
    w("")
    w("struct Value {")
    w("    uint64_t value;")
    w("    const char* name;")
    w("};")
    w("")
    w("// hi/lo < 0: a field known by name whose bits are not known.")
    w("struct Field {")
    w("    const char* name;")
    w("    int hi, lo;")
    w("    const char* access;  // \"W/R\", \"R\", or \"\" where nothing is known")
    w("    const char* meaning;")
    w("    bool perBit;  // one flag per bit, named name + bit number")
    w("    std::span<const Value> values;")
    w("    constexpr bool placed() const { return hi >= 0; }")
    w("    constexpr unsigned bits() const { return static_cast<unsigned>(hi - lo + 1); }")
    w("    constexpr uint64_t mask() const {")
    w("        return (bits() >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits()) - 1) << lo;")
    w("    }")
    w("};")
    w("")
    w("struct Register {")
    w("    const char* name;")
    w("    const char* paddedName;  // as the register windows show it (6 or 5 characters)")
    w("    uint16_t address;        // a 64-bit register: four words, least significant first")
    w("    unsigned width;          // 16 or 64")
    w("    Access access;")
    w("    int64_t reset;  // the value the chip initialisation leaves; -1: it sets none")
    w("    const char* longName;  // nullptr where not known")
    w("    Rule rule;")
    w("    uint8_t row;    // row in its register window")
    w("    uint8_t group;  // rows of one group stand together")
    w("    uint8_t hintTab;  // page of the register hint window")
    w("    bool refreshesHpb;  // a write re-reads the hazard protection buffer window")
    w("    std::span<const Field> fields;")
    w("    std::span<const char* const> notes;")
    w("    constexpr unsigned bytes() const { return width / 8; }")
    w("};")
    w("")
    w("struct Area {")
    w("    const char* key;  // gm, mail, regs, hpb")
    w("    const char* name;")
    w("    uint16_t first, last;")
    w("};")
    w("")
    w("struct RuleText {")
    w("    Rule rule;")
    w("    const char* notice;  // what the editor shows before such a write")
    w("    const char* text;    // the rule in words")
    w("};")
    w("")
    w("struct HintTab {")
    w("    const char* caption;")
    w("    std::span<const char* const> notes;")
    w("};")
    w("")
    w("namespace detail {")
    for r in desc["registers"]:
        base = ident(r["name"])
        for f in r.get("fields", []):
            if f.get("values"):
                items = ", ".join(f"{{{number(k)}u, {cstr(v)}}}" for k, v in
                                  sorted(f["values"].items(), key=lambda kv: number(kv[0])))
                w(f"inline constexpr Value {base}_{ident(f['name'])}_values[] = {{{items}}};")
        if r.get("fields"):
            w(f"inline constexpr Field {base}_fields[] = {{")
            for f in r["fields"]:
                hi, lo = f.get("bits", [-1, -1])
                values = (f"{base}_{ident(f['name'])}_values" if f.get("values")
                          else "std::span<const Value>{}")
                w(f"    {{{cstr(f['name'])}, {hi}, {lo}, {cstr(f.get('access', ''))},")
                w(f"     {tr(f['meaning'])},")
                w(f"     {'true' if f.get('per_bit') else 'false'}, {values}}},")
            w("};")
        if r.get("notes"):
            w(f"inline constexpr const char* {base}_notes[] = {{")
            for n in r["notes"]:
                w(f"    {tr(n)},")
            w("};")
    for i, tab in enumerate(desc["hint_tabs"]):
        if tab.get("notes"):
            w(f"inline constexpr const char* tab{i}_notes[] = {{")
            for n in tab["notes"]:
                w(f"    {tr(n)},")
            w("};")
    w("}  // namespace detail")
    w("")
    w("inline constexpr Register registers[] = {")
    rows = {16: 0, 64: 0}
    for r in desc["registers"]:
        base = ident(r["name"])
        pad = 6 if r["width"] == 16 else 5
        fields = f"detail::{base}_fields" if r.get("fields") else "std::span<const Field>{}"
        notes = f"detail::{base}_notes" if r.get("notes") else "std::span<const char* const>{}"
        reset = -1 if r["reset"] is None else r["reset"]
        reset_text = f"int64_t{{{reset}}}" if reset >= 0 else "int64_t{-1}"
        long_name = tr(r["long_name"]) if r.get("long_name") else "nullptr"
        w(f"    {{{cstr(r['name'])}, {cstr(r['name'].ljust(pad))}, 0x{r['address']:03X}, {r['width']},")
        w(f"     Access::{'readOnly' if r['access'] == 'ro' else 'readWrite'}, {reset_text}, {long_name},")
        w(f"     Rule::{RULES[r['rule']]}, {rows[r['width']]}, {r['group']}, {r['hint_tab']},"
          f" {'true' if r.get('refreshes_hpb') else 'false'},")
        w(f"     {fields}, {notes}}},")
        rows[r["width"]] += 1
    w("};")
    w("")
    w("inline constexpr Area areas[] = {")
    for a in desc["areas"]:
        w(f"    {{{cstr(a['key'])}, {cstr(a['name'])}, 0x{number(a['first']):03X}, 0x{number(a['last']):03X}}},")
    w("};")
    w("")
    w("inline constexpr RuleText rules[] = {")
    for key, rule in desc["rules"].items():
        if key not in RULES:
            raise ValueError(f"unknown rule {key}")
        w(f"    {{Rule::{RULES[key]}, {tr(rule['notice'])},")
        w(f"     {tr(rule['text'])}}},")
    w("};")
    w("")
    w("inline constexpr HintTab hintTabs[] = {")
    for i, tab in enumerate(desc["hint_tabs"]):
        notes = f"detail::tab{i}_notes" if tab.get("notes") else "std::span<const char* const>{}"
        w(f"    {{{cstr(tab['caption'])}, {notes}}},")
    w("};")
    w("")
    w("}  // namespace pyl71regs")
    w("")
    w("#endif /* PYL71REGISTERS_H */")
    w("// clang-format on")
    return "\n".join(out) + "\n"


def module(desc):
    out = ['"""The HZP71 chip\'s registers, bit fields, write rules and memory areas.',
           "",
           "Generated from registers/hzp71.json by registers/gen-registers.py: edit the",
           "description and run the generator, not this file.",
           '"""',
           "",
           "# (name, hi, lo, access, meaning, per_bit, {value: name}); hi = lo = -1: bits not known",
           "# (name, address, width, access, reset or None, rule, fields, notes)",
           "REGISTERS = ["]
    for r in desc["registers"]:
        fields = []
        for f in r.get("fields", []):
            hi, lo = f.get("bits", [-1, -1])
            values = {number(k): v for k, v in f.get("values", {}).items()}
            fields.append((f["name"], hi, lo, f.get("access", ""), f["meaning"],
                           bool(f.get("per_bit")), dict(sorted(values.items()))))
        out.append(f"    ({r['name']!r}, 0x{r['address']:03X}, {r['width']}, {r['access']!r}, "
                   f"{'None' if r['reset'] is None else hex(r['reset'])}, {r['rule']!r},")
        out.append(f"     {fields!r},")
        out.append(f"     {list(r.get('notes', []))!r}),")
    out.append("]")
    out.append("")
    out.append("# rule: (notice the editor shows, the rule in words)")
    out.append("RULES = {")
    for key, rule in desc["rules"].items():
        out.append(f"    {key!r}: ({rule['notice']!r}, {rule['text']!r}),")
    out.append("}")
    out.append("")
    out.append("# (key, name, first, last)")
    out.append("AREAS = [")
    for a in desc["areas"]:
        out.append(f"    ({a['key']!r}, {a['name']!r}, 0x{number(a['first']):03X}, 0x{number(a['last']):03X}),")
    out.append("]")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--description", default=DESCRIPTION)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    try:
        desc = load(args.description)
    except (ValueError, KeyError) as e:
        sys.exit(f"{args.description}: {e}")
    outputs = {HEADER: header(desc), MODULE: module(desc)}
    stale = []
    for path, text in outputs.items():
        if args.check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(path)
            except FileNotFoundError:
                stale.append(path)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if stale:
        sys.exit(", ".join(stale) + f" differ from what {args.description} gives: run {sys.argv[0]}")


if __name__ == "__main__":
    main()
