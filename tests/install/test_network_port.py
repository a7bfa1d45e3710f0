"""The Python module on a simulated board behind a real ser2net on loopback,
named by its URL: Board(port=...), list_boards() and the errors of an address
that cannot be reached."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import pyl71
from simhost import SimHost, child_options, kill_child

SER2NET = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin:/usr/bin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when something listens on 127.0.0.1:port (without connecting to it)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == wanted and line.split()[3] == "0A" for line in f.readlines()[1:])


class Ser2net:
    """ser2net serving `tty` on two loopback ports: raw TCP and Telnet (RFC 2217)."""

    def __init__(self, tty):
        self.dir = tempfile.mkdtemp(prefix="pyl71-ser2net-")
        for _ in range(5):
            self.raw, self.telnet = free_port(), free_port()
            if self.raw == self.telnet:
                continue
            config = os.path.join(self.dir, "ser2net.yaml")
            with open(config, "w") as f:
                f.write(f"connection: &rfc2217\n"
                        f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.telnet}\n"
                        f"  connector: serialdev,{tty},115200n81,local\n"
                        f"connection: &raw\n"
                        f"  accepter: tcp,127.0.0.1,{self.raw}\n"
                        f"  connector: serialdev,{tty},115200n81,local\n")
            self.proc = subprocess.Popen([SER2NET, "-n", "-d", "-c", config],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         **child_options())
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.proc.poll() is None:
                if listening(self.raw) and listening(self.telnet):
                    return
                time.sleep(0.02)
            kill_child(self.proc)
        raise RuntimeError("ser2net did not start")

    def close(self):
        kill_child(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


# ./test.sh and CI install every tool (PYL71_REQUIRE_TOOLS=1, CI=true): there a
# missing ser2net fails the tests, which run by hand skip (CTest reports them skipped).
TOOLS_REQUIRED = os.environ.get("PYL71_REQUIRE_TOOLS") == "1" or os.environ.get("CI") == "true"


class NetworkPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SER2NET:
            if TOOLS_REQUIRED:
                raise AssertionError("ser2net is not installed")
            raise unittest.SkipTest("ser2net is not installed")

    def setUp(self):
        self.sim = SimHost("--identity", "6", "--scenario", "idle")
        tty = os.path.realpath(os.path.join(self.sim.host, "dev", "ttyACM0"))
        # The host lists no USB boards: the network port is the only board.
        self.empty = tempfile.mkdtemp(prefix="pyl71-nohost-")
        os.makedirs(os.path.join(self.empty, "class", "tty"))
        os.environ["PYL71_SYSFS_ROOT"] = self.empty
        os.environ.pop("PYL71_PORTS", None)
        self.tty = tty
        self.server = Ser2net(tty)

    def tearDown(self):
        os.environ.pop("PYL71_PORTS", None)
        self.server.close()
        self.sim.close()
        shutil.rmtree(self.empty, ignore_errors=True)

    def test_board_on_both_kinds_of_port(self):
        # Each kind through its own ser2net: one that has just let a client of its
        # other port go holds the tty a moment longer and turns clients away.
        second = Ser2net(self.tty)
        self.addCleanup(second.close)
        for url in (f"socket://127.0.0.1:{self.server.raw}", f"rfc2217://127.0.0.1:{second.telnet}"):
            with self.subTest(url=url):
                with pyl71.Board(port=url) as b:
                    self.assertEqual(b.board_id(), 2)
                    block = bytes(range(256)) * 8            # every byte value, 0xFF included
                    before = b.read_data(0, 1024)
                    b.write_data(0, block)
                    # The chip keeps its read-only registers (RFR..DRFR, MSRR, FSR).
                    kept = bytearray(block)
                    for first, last in ((0x300, 0x31F), (0x342, 0x343), (0x354, 0x355)):
                        kept[first:last + 1] = before[first:last + 1]
                    self.assertEqual(b.read_data(0, 1024), bytes(kept))
                # Opened by its URL, the board is not added to the list: the list
                # shows it when PYL71_PORTS names it.
                os.environ["PYL71_PORTS"] = url
                boards = pyl71.list_boards()
                self.assertEqual([(i.index, i.port, i.identity, i.state) for i in boards],
                                 [(0, url, 2, "ok")])
                os.environ.pop("PYL71_PORTS", None)

    def test_ports_list_mixes_ttys_and_urls(self):
        self.assertEqual(pyl71.split_ports("/dev/ttyUSB7:socket://lab-pc:3001"),
                         ["/dev/ttyUSB7", "socket://lab-pc:3001"])
        self.assertEqual(pyl71.split_ports("rfc2217://[::1]:4702::/dev/ttyACM0:"),
                         ["rfc2217://[::1]:4702", "/dev/ttyACM0"])

    def test_unreachable_address_names_it(self):
        url = f"socket://127.0.0.1:{free_port()}"
        with self.assertRaises(pyl71.PylError) as caught:
            pyl71.Board(port=url)
        self.assertEqual(caught.exception.code, pyl71.ERR_PORT)
        self.assertIn("cannot reach " + url, str(caught.exception))
        with self.assertRaises(ValueError):
            pyl71.Board(port="socket:/lab-pc:3001")

    def test_unreachable_listed_with_its_reason_and_no_second_open(self):
        url = f"socket://127.0.0.1:{free_port()}"
        os.environ["PYL71_PORTS"] = url
        try:
            boards = pyl71.list_boards()
        finally:
            os.environ.pop("PYL71_PORTS", None)
        self.assertEqual([(b.port, b.state) for b in boards if b.usb is None], [(url, "unreachable")])
        self.assertIn("Connection refused", boards[-1].reason)
        # Why the last open failed, as the library tells it.
        kind, text = pyl71.link_event()
        self.assertEqual(kind, pyl71.LINK_UNREACHABLE)
        self.assertIn("Connection refused", text)

    def test_malformed_entries_skipped_whole(self):
        self.assertEqual(pyl71.split_ports("socket://::1:4702:/dev/ttyUSB7"), ["/dev/ttyUSB7"])
        self.assertEqual(pyl71.split_ports("rfc2217://[::1:/dev/pts/0"), ["/dev/pts/0"])


if __name__ == "__main__":
    unittest.main()
