#!/usr/bin/env python3
"""The editor's texts and their English translation agree.

  check_translations.py LUPDATE LRELEASE EDITOR_DIR TS_FILE [SOURCE...]

SOURCE: further files whose texts the editor shows (the register description's
generated header).

Fails when
  - the code shows a Japanese text outside the translation system (a string
    literal with a non-ASCII character that lupdate does not find),
  - lupdate finds a text that the translation file lacks, or leaves unfinished,
  - the translation file keeps a text that the code no longer has,
  - lrelease reports an unfinished translation.
"""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# Literals that are names, not texts: the font families the editor asks for.
NOT_TEXTS = {"ＭＳ ゴシック", "IPAゴシック"}

TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)


def literals(path):
    """(line, text) of every string literal with a non-ASCII character."""
    with open(path, encoding="utf-8") as f:
        code = f.read()
    for m in TOKEN.finditer(code):
        token = m.group(0)
        if not token.startswith('"'):
            continue
        text = token[1:-1]
        if all(ord(c) < 128 for c in text):
            continue
        text = text.encode("utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
        yield code.count("\n", 0, m.start()) + 1, text


def messages(ts):
    """{(context, source): (translation, type)} of a .ts file."""
    out = {}
    for context in ET.parse(ts).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            out[(name, message.findtext("source"))] = (
                translation.text or "",
                translation.get("type", ""),
            )
    return out


def main():
    lupdate, lrelease, editor, ts = sys.argv[1:5]
    more = sys.argv[5:]
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "fresh.ts")
        shutil.copy(ts, fresh)
        run = subprocess.run(
            [lupdate, "-silent", "-locations", "none", "-no-obsolete", editor, *more, "-ts", fresh],
            capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        found = messages(fresh)
        kept = messages(ts)
        for key, (translation, kind) in sorted(found.items()):
            if key not in kept:
                faults.append("not in the translation file: %s %r" % key)
            elif kind == "unfinished" or not translation:
                faults.append("no finished translation: %s %r" % key)
        for key in sorted(set(kept) - set(found)):
            faults.append("the code no longer has: %s %r" % key)

        sources = {source for (_, source) in found}
        for root, _, files in os.walk(editor):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                for line, text in literals(path):
                    if text not in sources and text not in NOT_TEXTS:
                        faults.append("outside the translation system: %s:%d %r"
                                      % (os.path.relpath(path, editor), line, text))

        run = subprocess.run([lrelease, ts, "-qm", os.path.join(tmp, "en.qm")],
                             capture_output=True, text=True)
        report = run.stdout + run.stderr
        counts = re.search(r"Generated (\d+) translation\(s\) \((\d+) finished and (\d+) unfinished\)",
                           report)
        if run.returncode != 0 or not counts:
            faults.append("lrelease failed: " + report.strip())
        elif counts.group(3) != "0":
            faults.append("lrelease: %s unfinished" % counts.group(3))
        elif counts.group(1) == "0":
            faults.append("lrelease generated no translation")

    for fault in faults:
        print(fault)
    if not faults:
        print("the editor's texts and %s agree" % os.path.basename(ts))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
