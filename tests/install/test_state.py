"""The chip's state as a file in Python: Board.save, Board.restore and
pyl71.diff write and read the files `pyl71 save` writes, in the same order and
under the same rules."""

import os
import shutil
import subprocess
import tempfile
import unittest

import pyl71
from simhost import SimHost

CLI = os.environ.get("PYL71_CLI")


@unittest.skipUnless(CLI, "needs the pyl71 program")
class State(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pyl71-state-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_save_restore_diff_agree_with_the_tool(self):
        with SimHost("--scenario", "idle"):
            with pyl71.Board(0) as board:
                for address in range(0, 0x300, 2):
                    board.write_word(address, (address * 0x9E37) & 0xFFFF)
                for name in ("a.hex", "a.srec", "a.bin"):
                    board.save(self.path(name))
                board.save(self.path("gm.s19"), areas=["gm", "hpb"])
            tool = subprocess.run([CLI, "save", "-o", self.path("tool.hex")], capture_output=True, text=True,
                                  timeout=60)
            self.assertEqual(tool.returncode, 0, tool.stderr)
            # The same image in every format, and the same bytes as the tool's file.
            for name in ("a.srec", "tool.hex"):
                with self.subTest(name):
                    self.assertTrue(pyl71.diff(self.path("a.hex"), self.path(name))["equal"])
                    out = subprocess.run([CLI, "diff", self.path("a.hex"), self.path(name)],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            # A .bin file is the memory alone: the protection blocks are only in the .hex.
            memory = pyl71.diff(self.path("a.hex"), self.path("a.bin"))
            self.assertEqual((memory["memory"], memory["registers"], memory["only_old"]),
                             ([], [], [[0x10000, 0x101FF]]))
            part = pyl71.diff(self.path("gm.s19"), self.path("a.hex"))
            self.assertEqual(part["only_new"][0], [0x200, 0x36F])
            self.assertEqual(part["memory"], [])

            with pyl71.Board(0) as board:
                board.write_word(0x0010, 0xBEEF)
                board.write_reg("SCR.GMM", 1)
                board.write_reg("BCR.SA", 7)
                changed = pyl71.diff(self.path("a.hex"), board)
                self.assertEqual(changed["memory"][0]["first"], 0x10)
                self.assertEqual({r["name"] for r in changed["registers"]}, {"SCR", "BCR"})
                bcr = next(r for r in changed["registers"] if r["name"] == "BCR")
                self.assertEqual(bcr["fields"], [{"name": "SA", "old": 0, "new": 7}])
                # Boards on either side, or both; anything else is named.
                self.assertTrue(pyl71.diff(board, board)["equal"])
                reverse = pyl71.diff(board, self.path("a.hex"))
                self.assertEqual(reverse["memory"][0]["first"], 0x10)
                self.assertEqual(reverse["only_old"], [])
                with self.assertRaisesRegex(TypeError, "image file's path or a pyl71.Board"):
                    pyl71.diff(42, board)

                plan = board.restore(self.path("a.srec"), dry_run=True)
                self.assertTrue(plan[0].startswith("write 0x0000-0x02FF"))
                self.assertTrue(plan[-1].startswith("write SCR 0x0000"))
                self.assertTrue(any(p.startswith("compare MFR") for p in plan))
                self.assertEqual(board.read_word(0x10), 0xBEEF)   # a dry run writes nothing

                result = board.restore(self.path("a.srec"))
                self.assertTrue(result["equal"], result)
                self.assertEqual(board.read_word(0x10), (0x10 * 0x9E37) & 0xFFFF)
            self.assertTrue(pyl71.diff(self.path("a.hex"))["equal"])

    def test_restore_leaves_undescribed_bytes_alone(self):
        # A file that holds every byte, with marks where no register or buffer is
        # described: those bytes are named and left as the board has them.
        undescribed = [(0x368, 0x36F), (0x390, 0x3FF), (0x600, 0x7FF)]
        with SimHost("--scenario", "idle"):
            with pyl71.Board(0) as board:
                board.write_word(0x0010, 0x1234)
                board.save(self.path("all.hex"))
                before = board.read_data(0, 0x400)
                image = pyl71.image.load(self.path("all.hex"))
                for first, last in undescribed:
                    for a in range(first, last + 1):
                        image[a] = 0xA5
                image[0x10] = 0x77
                with open(self.path("marked.hex"), "wb") as f:
                    f.write(pyl71.image.render(image, "hex", "marked"))

                plan = board.restore(self.path("marked.hex"), dry_run=True)
                skips = [p for p in plan if p.startswith("skip")]
                self.assertEqual([p.split()[1] for p in skips],
                                 [f"0x{a:04X}-0x{b:04X}" for a, b in undescribed])

                result = board.restore(self.path("marked.hex"))
                self.assertTrue(result["equal"], result)
                self.assertEqual(result["skipped"], [list(r) for r in undescribed])
                after = board.read_data(0, 0x400)
                self.assertEqual(after[0x10], 0x77)
                for first, last in undescribed:
                    with self.subTest(f"0x{first:03X}"):
                        self.assertEqual(after[first:last + 1], before[first:last + 1])

    def test_protection_blocks_are_an_area_of_their_own(self):
        with SimHost("--scenario", "idle"):
            with pyl71.Board(0) as board:
                for block in range(64):
                    board.write_protect(block, bytes([block, 1, 2, 3, 4, 5, 6, 0xFF - block]))
                board.save(self.path("p.srec"), areas=["gm", "protect"])
                with self.assertRaisesRegex(ValueError, r"\.hex or \.srec"):
                    board.save(self.path("p.bin"), areas=["protect"])
            tool = subprocess.run([CLI, "save", "-o", self.path("tool.hex"), "--areas", "gm,protect"],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(tool.returncode, 0, tool.stderr)
            # The tool's file and ours hold the same bytes at the same addresses.
            self.assertTrue(pyl71.diff(self.path("p.srec"), self.path("tool.hex"))["equal"])
            out = subprocess.run([CLI, "diff", self.path("p.srec"), self.path("tool.hex")],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

            with pyl71.Board(0) as board:
                board.write_protect(5, bytes(8))
                changed = pyl71.diff(self.path("p.srec"), board)
                self.assertEqual([(m["first"], m["last"]) for m in changed["memory"]], [(0x10028, 0x1002F)])
                plan = board.restore(self.path("tool.hex"), dry_run=True)
                self.assertIn("write protection block 5", "\n".join(plan))
                result = board.restore(self.path("tool.hex"))
                self.assertTrue(result["equal"], result)
                self.assertEqual(board.read_protect(5), bytes([5, 1, 2, 3, 4, 5, 6, 0xFA]))

    def test_refused_files_raise_before_anything_is_sent(self):
        cases = {"outside.hex": ":02080000ABCD7E\n:00000001FF\n",
                 "half.hex": ":01036600AAEC\n:00000001FF\n",
                 "short.hex": ":0100100001EE\n",
                 "count.srec": "S107000001020304EE\nS5030002FA\n"}
        with SimHost("--scenario", "idle"):
            with pyl71.Board(0) as board:
                before = board.read_data(0, 0x400)
                for name, text in cases.items():
                    with open(self.path(name), "w") as f:
                        f.write(text)
                    with self.subTest(name), self.assertRaises(pyl71.ImageError):
                        board.restore(self.path(name))
                self.assertEqual(board.read_data(0, 0x400), before)


if __name__ == "__main__":
    unittest.main()
