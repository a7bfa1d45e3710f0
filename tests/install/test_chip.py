"""pyl71.chip: the checked-in python/pyl71/_chip.py is what the generator makes
of the C header, and its values are the C compiler's values of the header's
macros. Needs a C compiler (cc, or CC)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pyl71

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "devlib", "include", "pyl71chip.h")
GENERATOR = os.path.join(ROOT, "scripts", "gen-chip-constants.py")
CHECKED_IN = os.path.join(ROOT, "python", "pyl71", "_chip.py")
CC = os.environ.get("CC", "cc")


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


def generate(header=HEADER):
    return run(sys.executable, GENERATOR, "--header", header, "--output", "-")


def module_constants():
    return {name: value for name, value in vars(pyl71.chip).items() if re.fullmatch(r"[A-Z][A-Z0-9_]*", name)}


class CheckedInFile(unittest.TestCase):
    def test_is_the_generators_output(self):
        generated = generate()
        self.assertEqual(generated.returncode, 0, generated.stderr)
        with open(CHECKED_IN, encoding="utf-8") as f:
            self.assertEqual(f.read(), generated.stdout,
                             "python/pyl71/_chip.py is stale: run scripts/gen-chip-constants.py")
        self.assertEqual(run(sys.executable, GENERATOR, "--check").returncode, 0)

    def test_values_are_the_c_preprocessors(self):
        # The names the preprocessor defines, and each one's value as a C program
        # computes it: the generator must neither drop a macro nor misread one.
        macros = run(CC, "-E", "-dM", HEADER)
        self.assertEqual(macros.returncode, 0, macros.stderr)
        names = sorted(re.findall(r"^#define PYL71_(\w+) ", macros.stdout, re.MULTILINE))
        self.assertEqual(sorted(module_constants()), names)

        work = tempfile.mkdtemp(prefix="pyl71-chip-")
        try:
            source, exe = os.path.join(work, "values.c"), os.path.join(work, "values")
            with open(source, "w") as f:
                f.write("#include <stdio.h>\n#include <pyl71chip.h>\nint main(void) {\n")
                for name in names:
                    f.write(f'  printf("{name} %lld\\n", (long long)(PYL71_{name}));\n')
                f.write("  return 0;\n}\n")
            built = run(CC, "-Wall", "-Werror", "-I", os.path.dirname(HEADER), source, "-o", exe)
            self.assertEqual(built.returncode, 0, built.stderr)
            c_values = dict(line.split() for line in run(exe).stdout.splitlines())
        finally:
            shutil.rmtree(work)
        self.assertEqual({name: int(value) for name, value in c_values.items()}, module_constants())

    def test_the_module_exposes_the_chip(self):
        self.assertIn("chip", pyl71.__all__)
        for name, value in [("SCR", 0x366), ("BCR", 0x356), ("MFR", 0x310), ("GM_BYTES", 512),
                            ("MAX_BLOCK_WORDS", 1024), ("HIGHEST_WORD_ADDRESS", 0x0F02)]:
            with self.subTest(name=name):
                self.assertEqual(getattr(pyl71.chip, name), value)


class Generator(unittest.TestCase):
    def test_refuses_what_it_cannot_carry_over(self):
        cases = [
            ("an expression", "#define PYL71_A (1 << 2)\n", "not one integer literal"),
            ("a suffix", "#define PYL71_A 8u\n", "not one integer literal"),
            ("another macro", "#define PYL71_A 1\n#define PYL71_B PYL71_A\n", "not one integer literal"),
            ("no value", "#define PYL71_A\n", "not one integer literal"),
            ("a name twice", "#define PYL71_A 1\n#define PYL71_A 1\n", "more than once"),
        ]
        work = tempfile.mkdtemp(prefix="pyl71-chip-")
        try:
            for what, text, message in cases:
                with self.subTest(what):
                    header = os.path.join(work, "h.h")
                    with open(header, "w") as f:
                        f.write(text)
                    result = generate(header)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
        finally:
            shutil.rmtree(work)

    def test_keeps_literals_and_comments_and_skips_other_macros(self):
        text = ("#ifndef PYL71CHIP_H\n#define PYL71CHIP_H\n#define OTHER 5\n"
                "#define PYL71_A 0x01F /* first */\n#  define PYL71_B 0\n#endif\n")
        work = tempfile.mkdtemp(prefix="pyl71-chip-")
        try:
            header = os.path.join(work, "h.h")
            with open(header, "w") as f:
                f.write(text)
            result = generate(header)
        finally:
            shutil.rmtree(work)
        self.assertEqual(result.returncode, 0, result.stderr)
        body = [line for line in result.stdout.splitlines() if "=" in line]
        self.assertEqual(body, ["A = 0x01F  # first", "B = 0"])


if __name__ == "__main__":
    unittest.main()
