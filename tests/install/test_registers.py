"""Registers by name in Python: the generated files are the generator's output
of the description, a faulty description is refused, pyl71.decode agrees with
`pyl71 regs --json`, and Board.read_reg / write_reg keep the write rules."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pyl71
from simhost import SimHost

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "registers", "gen-registers.py")
DESCRIPTION = os.path.join(ROOT, "registers", "hzp71.json")


def generate(*args):
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True, timeout=60)


class Description(unittest.TestCase):
    def test_generated_files_are_current(self):
        result = generate("--check")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_faulty_descriptions_are_refused(self):
        with open(DESCRIPTION, encoding="utf-8") as f:
            good = json.load(f)

        def bcr(desc):
            return next(r for r in desc["registers"] if r["name"] == "BCR")

        def overlap(desc):
            bcr(desc)["fields"][1]["bits"] = [14, 5]

        def outside(desc):
            bcr(desc)["fields"][0]["bits"] = [16, 16]

        def odd(desc):
            bcr(desc)["address"] = "0x357"

        def twice(desc):
            desc["registers"][1]["name"] = "SCR"

        def read_only_without_rule(desc):
            bcr(desc)["access"] = "ro"

        def value_too_wide(desc):
            bcr(desc)["fields"][2]["values"]["4"] = "none"

        cases = [(overlap, "overlap"), (outside, "outside the register"), (odd, "not aligned"),
                 (twice, "named twice"), (read_only_without_rule, "read-only rule"),
                 (value_too_wide, "does not fit")]
        tmp = tempfile.mkdtemp(prefix="pyl71-desc-")
        self.addCleanup(shutil.rmtree, tmp, True)
        for spoil, message in cases:
            with self.subTest(spoil.__name__):
                desc = json.loads(json.dumps(good))
                spoil(desc)
                path = os.path.join(tmp, "bad.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(desc, f)
                result = generate("--description", path, "--check")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_decode_without_a_board(self):
        bcr = pyl71.decode("bcr", 0x01C0)
        self.assertEqual((bcr["name"], bcr["address"], bcr["width"]), ("BCR", 0x356, 16))
        fields = {f["name"]: f for f in bcr["fields"]}
        self.assertEqual((fields["SA"]["value"], fields["OWN"]["value"], fields["BPS"]["value"]), (0, 1, 3))
        self.assertEqual(fields["BPS"]["value_name"], "12 Mbps")
        self.assertEqual(pyl71.decode("MFR", 1 << 63)["fields"][0]["value"], 1 << 63)
        for name, value, message in [("SRC", 0, "near names: SCR"), ("SCR", 0x10000, "16 bits"),
                                     ("SCR.START", 0, "not a field")]:
            with self.subTest(name), self.assertRaises(pyl71.RegisterError) as caught:
                pyl71.decode(name, value)
            self.assertIn(message, str(caught.exception))


@unittest.skipUnless(os.environ.get("PYL71_CLI"), "needs the pyl71 program")
class OnTheSimulator(unittest.TestCase):
    def test_regs_read_reg_write_reg(self):
        with SimHost("--scenario", "idle"):
            with pyl71.Board(0) as board:
                # Not SCR (START would start the network) nor MFR (the chip keeps it).
                for address in [a for a in range(0x300, 0x366, 2) if not 0x310 <= a < 0x318]:
                    board.write_word(address, (address * 0x9E37) & 0xFFFF)
                decoded = board.regs()
            tool = subprocess.run([os.environ["PYL71_CLI"], "regs", "--json"], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(tool.returncode, 0, tool.stderr)
            with pyl71.Board(0) as board:
                ours = {r["name"]: r for r in decoded}
                for reg in json.loads(tool.stdout):
                    reg.pop("hex")
                    # The tool writes 64-bit values above 2^53 as hex strings (jq rounds them).
                    for item in [reg, *reg["fields"]]:
                        if isinstance(item["value"], str):
                            item["value"] = int(item["value"], 16)
                    self.assertEqual(ours[reg["name"]], reg)
                    self.assertEqual(board.read_reg(reg["name"].lower()), reg["value"])

                board.write_reg("SCR", pyl71.chip.SCR_GMM)
                board.write_reg("BCR", 0x01C0)
                board.write_reg("bcr.sa", 5)
                self.assertEqual(board.read_word(pyl71.chip.BCR), 0x01C5)
                self.assertEqual(board.read_reg("BCR.BPS"), 3)
                board.write_reg("LGR", 0x0123456789ABCDEF)
                self.assertEqual(board.read_data(0x320, 4), bytes.fromhex("EFCDAB8967452301"))

                board.write_reg("SCR.GMM", 0)
                before = board.read_data(0x300, 0x34)
                for name, value in [("BCR", 0x0100), ("BCR.SA", 1), ("MFR", 0), ("FSR", 0),
                                    ("MR0CR.ST7", 1)]:
                    with self.subTest(name), self.assertRaises(pyl71.WriteRefused):
                        board.write_reg(name, value)
                self.assertEqual(board.read_data(0x300, 0x34), before)
                with self.assertRaises(pyl71.RegisterError):
                    board.write_reg("SCR.START", 2)
                board.write_reg("BCR", 0x0102, force=True)
                self.assertEqual(board.read_reg("BCR"), 0x0102)


if __name__ == "__main__":
    unittest.main()
