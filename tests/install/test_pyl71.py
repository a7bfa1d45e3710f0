"""The Python module pyl71 against the simulated board, and the behaviour of the
library and the pyl71 program when the board goes away mid-session."""

import os
import re
import subprocess
import time
import unittest

import pyl71
from simhost import SimHost, cpu_seconds

# A process that spins on a hung-up port burns a whole core: 2 s of waiting must
# stay far below that.
IDLE_SECONDS = 2.0
CPU_BOUND = 0.8


class ErrorTable(unittest.TestCase):
    """The module's meanings are the header's meanings."""

    def test_agrees_with_header(self):
        with open(os.environ["PYL71_HEADER"]) as f:
            text = f.read()
        values = {name: int(v) for name, v in re.findall(r"\b(PYL_ERR_\w+)\s*=\s*(\d+)", text)}
        cases = re.findall(r'case (PYL_ERR_\w+): return "((?:[^"\\]|\\.)*)";', text)
        self.assertGreater(len(cases), 5)
        header = {values[name]: meaning.replace("\\'", "'") for name, meaning in cases}
        self.assertEqual(header, pyl71.ERROR_TEXT)
        self.assertEqual(set(values.values()), set(header))
        for name, value in values.items():
            self.assertEqual(getattr(pyl71, name[len("PYL_"):]), value, name)
        default = re.search(r'default: return "([^"]*)"', text).group(1)
        self.assertEqual(pyl71.error_text(5), default)
        self.assertEqual(pyl71.error_text(-1), default)


class OneBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimHost("--identity", "6", "--scenario", "idle")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def test_discovery(self):
        self.assertEqual(pyl71.version(), 0x0300)
        self.assertEqual(pyl71.count_devices(), 1)
        self.assertEqual(pyl71.search_boards(), (1, [2, 0xFF, 0xFF, 0xFF]))
        with self.assertRaises(pyl71.PylError) as caught:
            pyl71.Board(1)
        self.assertEqual(caught.exception.code, pyl71.ERR_NO_BOARD)
        self.assertEqual(caught.exception.function, "PylOpenHandle")
        self.assertEqual(pyl71.last_error(), pyl71.ERR_NO_BOARD)

    def test_words_bytes_blocks(self):
        with pyl71.Board(0) as b:
            self.assertEqual(b.board_id(), 2)
            self.assertEqual(b.read_word(0x0F02) & 3, 2)
            b.write_word(0x0010, 0x1234)
            self.assertEqual(b.read_word(0x0010), 0x1234)
            self.assertEqual(b.read_byte(0x0011), 0x12)
            b.write_byte(0x0011, 0xAB)
            self.assertEqual(b.read_word(0x0010), 0xAB34)
            data = bytes(range(64))
            b.write_data(0x0100, data)
            self.assertEqual(b.read_data(0x0100, 32), data)
            self.assertEqual(b.read_word(0x0100), 0x0100)       # low byte at the even address
            b.write_protect(63, b"\x01\x02\x03\x04\x05\x06\x07\x08")
            self.assertEqual(b.read_protect(63), b"\x01\x02\x03\x04\x05\x06\x07\x08")
            b.set_wait(0, 0)
            b.set_timeout_ms(500)

    def test_refusals_carry_last_error_and_meaning(self):
        with pyl71.Board(0) as b:
            cases = [
                (lambda: b.read_word(0x0F03), pyl71.ERR_ARGUMENT),
                (lambda: b.read_word(0x0F04), pyl71.ERR_ARGUMENT),
                (lambda: b.read_data(0x07FE, 2), pyl71.ERR_ARGUMENT),
                (lambda: b.read_data(0, 0), pyl71.ERR_ARGUMENT),
                (lambda: b.read_protect(64), pyl71.ERR_ARGUMENT),
                (lambda: b.start_auto_trans(7), pyl71.ERR_ARGUMENT),
                (lambda: b.set_wait(101, 0), pyl71.ERR_ARGUMENT),
                (lambda: b.read_gm(), pyl71.ERR_AUTO_STOPPED),
                (lambda: b.read_mfr(), pyl71.ERR_AUTO_STOPPED),
                (lambda: b.stop_auto_trans(), pyl71.ERR_AUTO_STOPPED),
            ]
            for call, code in cases:
                with self.assertRaises(pyl71.PylError) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.meaning, pyl71.ERROR_TEXT[code])
                self.assertIn(pyl71.ERROR_TEXT[code], str(caught.exception))
            # Values that do not fit the library's argument types never reach it.
            for call in (lambda: b.read_word(-2), lambda: b.read_word(1 << 32),
                         lambda: b.read_data(0x10000, 1), lambda: b.write_word(0, 0x10000),
                         lambda: b.write_protect(0, b"short"), lambda: b.write_data(0, b"odd")):
                self.assertRaises(ValueError, call)
            self.assertEqual(b.read_word(0x0F02) & 3, 2)       # the handle stays usable

    def test_context_manager_closes(self):
        with pyl71.Board(0) as b:
            pass
        self.assertTrue(b.closed)
        self.assertRaises(ValueError, b.read_word, 0)
        b.close()                                               # closing twice does nothing
        with self.assertRaises(RuntimeError):
            with pyl71.Board(0) as b2:
                raise RuntimeError("inside")
        self.assertTrue(b2.closed)
        with pyl71.Board(0) as b3:                              # the port was given back
            self.assertEqual(b3.board_id(), 2)

    def test_watch_yields_snapshots(self):
        with pyl71.Board(0) as b:
            b.write_data(0, bytes(range(256)) * 2)
            snaps = list(b.watch(interval=20, period=0.03, count=3))
            self.assertEqual(len(snaps), 3)
            for s in snaps:
                self.assertEqual(len(s.gm), 512)
                self.assertEqual(len(s.mfr), 8)
            self.assertEqual(snaps[-1].gm, bytes(range(256)) * 2)
            self.assertLess(snaps[0].time, snaps[-1].time)
            # the generator stopped the transfer it started
            with self.assertRaises(pyl71.PylError) as caught:
                b.stop_auto_trans()
            self.assertEqual(caught.exception.code, pyl71.ERR_AUTO_STOPPED)
            # an abandoned generator stops it too
            w = b.watch(interval=20, period=0.03)
            next(w)
            w.close()
            self.assertRaises(pyl71.PylError, b.read_gm)


class HangUp(unittest.TestCase):
    """The board goes away mid-session (the simulator ends, its pseudo-terminal
    closes): requests fail with the time-out errors, nothing spins, and once a
    board is back a new open works."""

    def assert_board_back(self):
        with SimHost("--identity", "1", "--scenario", "idle"):
            with pyl71.Board(0) as b:
                self.assertEqual(b.board_id(), 1)

    def test_library(self):
        for automatic in (False, True):
            with self.subTest(automatic_transfer=automatic):
                with SimHost("--scenario", "idle") as sim:
                    b = pyl71.Board(0)
                    b.set_timeout_ms(200)
                    b.read_word(0)
                    if automatic:
                        b.start_auto_trans(20)
                    sim.hang_up()
                    cpu = time.process_time()
                    codes = []
                    for _ in range(3):
                        with self.assertRaises(pyl71.PylError) as caught:
                            b.read_word(0)
                        codes.append(caught.exception.code)
                        self.assertTrue(caught.exception.timed_out, caught.exception)
                    # A dead link fails at once: 10 for a request already sent when the
                    # hang-up is seen, 11 once the library knows; never a recovery.
                    self.assertIn(codes[0], (pyl71.ERR_TIMEOUT_FAILED, pyl71.ERR_LINK_FAILED))
                    self.assertEqual(codes[1:], [pyl71.ERR_LINK_FAILED] * 2)
                    time.sleep(IDLE_SECONDS)        # the receive thread lives on the dead port
                    self.assertLess(time.process_time() - cpu, CPU_BOUND)
                    try:
                        b.close()
                    except pyl71.PylError as e:
                        self.assertTrue(e.timed_out, e)
                self.assert_board_back()

    def test_cli_watch(self):
        cli = os.environ.get("PYL71_CLI")
        if not cli:
            self.skipTest("pyl71 is not built")
        with SimHost("--scenario", "idle") as sim:
            p = subprocess.Popen([cli, "watch", "--interval", "20"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            try:
                time.sleep(0.5)
                self.assertIsNone(p.poll(), "pyl71 watch ended early")
                sim.hang_up()
                cpu = cpu_seconds(p.pid)
                time.sleep(IDLE_SECONDS)
                if p.poll() is None:
                    self.assertLess(cpu_seconds(p.pid) - cpu, CPU_BOUND)
                    p.terminate()
                # Stopping the transfer on a dead link waits out the time-outs.
                _, err = p.communicate(timeout=90)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            self.assertEqual(p.returncode, 1, err)
            self.assertTrue(any(pyl71.ERROR_TEXT[c] in err for c in pyl71.TIMEOUT_ERRORS), err)
        with SimHost("--identity", "3", "--scenario", "idle"):
            out = subprocess.run([cli, "read", "0x0F02"], capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("3", out.stdout)


if __name__ == "__main__":
    unittest.main()
