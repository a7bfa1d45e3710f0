"""The Python module pyl71 against the simulated board, and the behaviour of the
library and the pyl71 program when the board goes away mid-session."""

import _thread
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyl71
from simhost import BusiestThread, SimHost

# A thread that spins on a hung-up port wants a processor all the time (a share
# near 1); over 2 s of waiting every thread must stay far below that.
IDLE_SECONDS = 2.0
BUSY_BOUND = 0.5


class ErrorTable(unittest.TestCase):
    """The module's meanings are the header's meanings."""

    def test_agrees_with_header(self):
        with open(os.environ["PYL71_HEADER"]) as f:
            text = f.read()
        values = {name: int(v) for name, v in re.findall(r"\b(PYL_ERR_\w+)\s*=\s*(\d+)", text)}
        # A long meaning may be written as adjacent string literals over several lines.
        literal = r'"(?:[^"\\]|\\.)*"'
        cases = re.findall(rf"case (PYL_ERR_\w+):\s*return ((?:{literal}\s*)+);", text)
        self.assertGreater(len(cases), 5)
        header = {values[name]: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', meaning)).replace("\\'", "'")
                  for name, meaning in cases}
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

    def test_watch_leaves_a_running_transfer_running(self):
        with pyl71.Board(0) as b:
            b.start_auto_trans(20)
            self.assertEqual(len(list(b.watch(interval=30, period=0.02, count=2))), 2)
            b.read_gm()                 # still running: no ERR_AUTO_STOPPED
            b.stop_auto_trans()         # and it is the caller's to stop

    def test_watch_changes_only(self):
        with pyl71.Board(0) as b:
            w = b.watch(interval=8, period=0.005, changes_only=True)
            snaps = [next(w)]
            for value in (0x1111, 0x2222):
                b.write_word(0x0020, value)
                snaps.append(next(w))   # the same snapshot again is never yielded
            w.close()
            self.assertEqual([s.gm[0x20] | s.gm[0x21] << 8 for s in snaps[1:]], [0x1111, 0x2222])
            for before, after in zip(snaps, snaps[1:]):
                self.assertNotEqual(before.gm, after.gm)

    def test_list_boards_agrees_with_the_tool(self):
        # The USB device's serial number, where the kernel shows it.
        serial = os.path.join(os.environ["PYL71_SYSFS_ROOT"], "devices", "usb1", "1-1", "serial")
        with open(serial, "w") as f:
            f.write("PYL0042\n")
        boards = pyl71.list_boards()
        self.assertEqual([(b.index, b.identity, b.state, b.usb, b.serial) for b in boards],
                         [(0, 2, "ok", "1-1", "PYL0042")])
        self.assertEqual(boards[0].port, os.path.join(os.environ["PYL71_DEV_ROOT"], "ttyACM0"))
        cli = os.environ.get("PYL71_CLI")
        self.assertTrue(cli, "PYL71_CLI names the pyl71 program to compare with")
        out = json.loads(subprocess.run([cli, "list", "--json"], capture_output=True, text=True,
                                        timeout=30, check=True).stdout)
        self.assertEqual([(b["index"], b["port"], b["usb"], b["serial"], b["identity"], b["state"])
                          for b in out["boards"]], [tuple(b)[:6] for b in boards])


class Numbering(unittest.TestCase):
    """list_boards numbers the boards as the library does, so that a script that
    opens the index list_boards showed reaches that board: ports by their number
    (ttyACM10 after ttyACM2), devices that are no board left out, then the ports
    of PYL71_PORTS."""

    def setUp(self):
        self.addCleanup(os.environ.pop, "PYL71_PORTS", None)

    def _device(self, sys_root, dev_root, n, vendor, product, target):
        usb = os.path.join(sys_root, "devices", "usb1", f"1-{n + 1}")
        interface = os.path.join(usb, f"1-{n + 1}:1.0")
        os.makedirs(interface)
        for name, value in (("idVendor", vendor), ("idProduct", product)):
            with open(os.path.join(usb, name), "w") as f:
                f.write(value + "\n")
        os.symlink("../../../../bus/usb/drivers/cdc_acm", os.path.join(interface, "driver"))
        tty = os.path.join(sys_root, "class", "tty", f"ttyACM{n}")
        os.makedirs(tty)
        os.symlink(f"../../../devices/usb1/1-{n + 1}/1-{n + 1}:1.0", os.path.join(tty, "device"))
        os.symlink(target, os.path.join(dev_root, f"ttyACM{n}"))

    def test_agrees_with_the_library(self):
        with SimHost("--scenario", "idle", "--boards", "4") as sim:
            deadline = time.monotonic() + 30
            while "ready" not in sim.output() and time.monotonic() < deadline:
                time.sleep(0.02)
            sys_root, dev_root = os.environ["PYL71_SYSFS_ROOT"], os.environ["PYL71_DEV_ROOT"]
            ttys = os.path.join(sys_root, "class", "tty")
            # Board 0 (identity 0) becomes ttyACM10: last by number, second by name.
            os.rename(os.path.join(ttys, "ttyACM0"), os.path.join(ttys, "ttyACM10"))
            os.rename(os.path.join(dev_root, "ttyACM0"), os.path.join(dev_root, "ttyACM10"))
            # Board 3 is reached only through PYL71_PORTS, as a remote board is.
            remote = os.path.realpath(os.path.join(dev_root, "ttyACM3"))
            shutil.rmtree(os.path.join(ttys, "ttyACM3"))
            os.remove(os.path.join(dev_root, "ttyACM3"))
            os.environ["PYL71_PORTS"] = remote
            # Serial devices that are no board, in between.
            self._device(sys_root, dev_root, 5, "1234", "4302", remote)
            self._device(sys_root, dev_root, 6, "203c", "4303", remote)

            boards = pyl71.list_boards()
            self.assertEqual([(b.port, b.identity, b.state) for b in boards],
                             [(os.path.join(dev_root, "ttyACM1"), 1, "ok"),
                              (os.path.join(dev_root, "ttyACM2"), 2, "ok"),
                              (os.path.join(dev_root, "ttyACM10"), 0, "ok"),
                              (remote, 3, "ok")])
            self.assertEqual([b.index for b in boards], [0, 1, 2, 3])
            # The library's numbering: the same board at every index.
            for b in boards:
                with pyl71.Board(b.index) as board:
                    self.assertEqual(board.board_id(), b.identity, b)
            with self.assertRaises(pyl71.PylError) as caught:
                pyl71.Board(len(boards))
            self.assertEqual(caught.exception.code, pyl71.ERR_NO_BOARD)
            # A board held open elsewhere keeps its place, shown busy.
            with pyl71.Board(1):
                held = pyl71.list_boards()
            self.assertEqual([(b.index, b.identity, b.state) for b in held],
                             [(0, 1, "ok"), (1, None, "busy"), (2, 0, "ok"), (3, 3, "ok")])


class Recording(unittest.TestCase):
    """A recording that the user ends (Ctrl-C: SIGINT for pyl71 record,
    KeyboardInterrupt for Board.record) leaves a complete file, in either
    format, holding the chosen words only."""

    WORDS = (0x0100, 0x0104)

    def _wait_for_rows(self, path, rows, stop):
        """Until the file holds `rows` data lines past its header (or 60 s)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not stop.is_set():
            try:
                with open(path) as f:
                    text = f.read()
            except OSError:
                text = ""
            body = text.split("$enddefinitions $end\n", 1)[-1] if path.endswith(".vcd") \
                else "\n".join(text.splitlines()[1:])
            if len([l for l in body.splitlines() if l.startswith("#") or "," in l]) >= rows:
                return True
            time.sleep(0.02)
        return False

    def _check_file(self, path):
        with open(path) as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"), "the last line is cut")
        lines = text.splitlines()
        names = {f"0x{a:04X}" for a in range(self.WORDS[0], self.WORDS[1] + 1, 2)} | {"0x0310"}
        if path.endswith(".csv"):
            self.assertEqual(lines[0], "time_us,address,old,new")
            self.assertGreater(len(lines), 1)
            times = []
            for line in lines[1:]:
                time_us, address, old, new = line.split(",")
                self.assertIn(address, names, line)
                self.assertRegex(new, r"^0x[0-9A-F]+$", line)
                times.append(int(time_us))
            self.assertEqual(times, sorted(times))
        else:
            self.assertIn("$enddefinitions $end", lines)
            variables = re.findall(r"\$var wire (?:16|64) \S+ (\w+) \$end", text)
            self.assertEqual(variables, [f"gm_{a:04X}" for a in range(self.WORDS[0], self.WORDS[1] + 1, 2)]
                             + ["MFR"])
            body = lines[lines.index("$enddefinitions $end") + 1:]
            self.assertIn("$dumpvars", body)
            self.assertIn("$end", body)             # the initial values are closed
            self.assertRegex(body[-1], r"^(#\d+|b[01]+ \S+)$")

    def test_board_record_ended_by_keyboard_interrupt(self):
        for suffix in (".csv", ".vcd"):
            with self.subTest(format=suffix), SimHost("--scenario", "busy") as sim:
                path = os.path.join(sim.dir, "rec" + suffix)
                stop = threading.Event()

                def interrupt():
                    if self._wait_for_rows(path, 3, stop):
                        _thread.interrupt_main()
                watcher = threading.Thread(target=interrupt)
                watcher.start()
                try:
                    with pyl71.Board(0) as board:
                        snapshots, changes = board.record(path, interval=20, words=self.WORDS,
                                                          duration=120)
                finally:
                    stop.set()
                    watcher.join()
                self.assertGreater(snapshots, 1)
                self._check_file(path)

    def test_cli_record_ended_by_sigint(self):
        cli = os.environ.get("PYL71_CLI")
        self.assertTrue(cli, "PYL71_CLI names the pyl71 program")
        for suffix in (".csv", ".vcd"):
            with self.subTest(format=suffix), SimHost("--scenario", "busy") as sim:
                path = os.path.join(sim.dir, "rec" + suffix)
                p = subprocess.Popen([cli, "record", "-o", path, "--interval", "20",
                                      "--words", f"0x{self.WORDS[0]:04X}-0x{self.WORDS[1]:04X}"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertTrue(self._wait_for_rows(path, 3, threading.Event()), "nothing recorded")
                    p.send_signal(signal.SIGINT)
                    out, err = p.communicate(timeout=30)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.communicate()
                self.assertEqual(p.returncode, 0, err)
                self._check_file(path)


class BoardsApart(unittest.TestCase):
    """Each board has its own lock: a board that does not answer does not hold
    up the calls on another."""

    def test_a_silent_board_does_not_stall_another(self):
        with SimHost("--scenario", "idle", "--silent", "--log") as mute:
            silent = pyl71.Board(0)
            with SimHost("--scenario", "idle") as other:
                # A second host tree: the library looks at the variables at each open.
                with pyl71.Board(0) as answering:
                    stuck = threading.Thread(target=self._read_and_fail, args=(silent,))
                    stuck.start()
                    deadline = time.monotonic() + 30
                    while "read word 0x0000" not in mute.output() and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertIn("read word 0x0000", mute.output())
                    for _ in range(20):
                        answering.write_word(0x10, 0x55AA)
                        self.assertEqual(answering.read_word(0x10), 0x55AA)
                    self.assertTrue(stuck.is_alive(), "the silent board's request ended early")
                    mute.hang_up()          # ends the stuck request
                    stuck.join(60)
                    self.assertFalse(stuck.is_alive())
            # The stuck request failed the link; the close still succeeds.
            silent.close()

    def _read_and_fail(self, board):
        board.set_timeout_ms(5000)
        with self.assertRaises(pyl71.PylError):
            board.read_word(0)


class Packaging(unittest.TestCase):
    def test_library_not_found_names_the_variable(self):
        env = dict(os.environ, PYL71_LIBRARY="/nonexistent/libpyl71usbqrs.so.3")
        out = subprocess.run([sys.executable, "-c", "import pyl71; pyl71.version()"], env=env,
                             capture_output=True, text=True, timeout=60)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("pyl71.LibraryNotFound", out.stderr)
        self.assertIn("PYL71_LIBRARY", out.stderr.splitlines()[-1])

    def test_pip_installs_the_package_offline(self):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
        work = tempfile.mkdtemp(prefix="pyl71-venv-")
        try:
            # Debian's python with its setuptools, seen through the venv.
            python = shutil.which("python3", path="/usr/bin") or sys.executable
            subprocess.run([python, "-m", "venv", "--system-site-packages", os.path.join(work, "venv")],
                           check=True, timeout=120)
            shutil.copytree(source, os.path.join(work, "src"))
            pip = subprocess.run([os.path.join(work, "venv", "bin", "python"), "-m", "pip", "install", "--no-index",
                                  "--no-build-isolation", "--no-cache-dir", os.path.join(work, "src")],
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(pip.returncode, 0, pip.stdout + pip.stderr)
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            out = subprocess.run([os.path.join(work, "venv", "bin", "python"), "-c",
                                  "import pyl71, os; print(pyl71.__file__); print(hex(pyl71.version()))"],
                                 env=env, capture_output=True, text=True, timeout=60, cwd=work)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn(os.path.join(work, "venv"), out.stdout)
            self.assertTrue(out.stdout.endswith("0x300\n"), out.stdout)
        finally:
            shutil.rmtree(work, ignore_errors=True)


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
                    busiest = BusiestThread()
                    time.sleep(IDLE_SECONDS)        # the receive thread lives on the dead port
                    self.assertLess(busiest.share(), BUSY_BOUND)
                    if automatic:
                        # The transfer cannot be stopped: the close says so, and
                        # still releases the board.
                        with self.assertRaises(pyl71.PylError) as caught:
                            b.close()
                        self.assertEqual(caught.exception.code, pyl71.ERR_LINK_FAILED)
                    else:
                        b.close()
                    self.assertTrue(b.closed)
                self.assert_board_back()

    def test_cli_watch(self):
        cli = os.environ.get("PYL71_CLI")
        if not cli:
            self.skipTest("pyl71 is not built")
        with SimHost("--scenario", "idle") as sim:
            p = subprocess.Popen([cli, "watch", "--interval", "20"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            try:
                # The tool says so once the board has accepted the start.
                ready, _, _ = select.select([p.stderr], [], [], 30)
                started = p.stderr.readline() if ready else ""
                self.assertIn("watching the global memory", started)
                sim.hang_up()
                # It ends by itself, at once, with the error line.
                _, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            self.assertEqual(p.returncode, 1, err)
            self.assertEqual(err, "pyl71: board 0 went away (unplugged, or its port closed): "
                                  "its watch ends\n")
        with SimHost("--identity", "3", "--scenario", "idle"):
            out = subprocess.run([cli, "read", "0x0F02"], capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, "0x0003\n")


if __name__ == "__main__":
    unittest.main()
