"""pyl71 serve as a child process against the board simulator: many clients at
once (threads, processes, the tool, Python), a client that leaves before its
answer, garbage, stream subscribers, a slow client, the allow-list and the client
limit, a board that goes away and comes back, and the end on SIGTERM."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

import pyl71
from simhost import SimHost, child_options, kill_child, wait_for

CLI = os.environ["PYL71_CLI"]
# Generous: the machine that runs the tests may be heavily loaded.
WAIT_S = 90


def frame(command, payload=b""):
    return bytes([0x02, command, len(payload) >> 8, len(payload) & 0xFF]) + payload + b"\x03"


def read_word_frame(address):
    return frame(0x01, address.to_bytes(2, "big"))


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError(f"the server closed the connection after {len(data)} bytes")
        data += chunk
    return data


def read_frame(sock, timeout=WAIT_S):
    """One whole frame from the socket: (command, payload)."""
    sock.settimeout(timeout)
    head = recv_exact(sock, 4)
    rest = recv_exact(sock, int.from_bytes(head[2:4], "big") + 1)
    assert head[0] == 0x02 and rest[-1] == 0x03, (head + rest)[:16].hex()
    return head[1], rest[:-1]


def hung_up(sock, timeout=WAIT_S):
    """True when the peer closes the connection within `timeout` (bytes before it are read)."""
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def newest_gm(board):
    """The global memory of the newest snapshot, or None while there is none."""
    try:
        return board.read_gm()
    except pyl71.PylError:
        return None


class Server:
    """`pyl71 serve --listen 127.0.0.1:0 ARGS` and the URL it reports."""

    def __init__(self, *args, listen="127.0.0.1:0"):
        self.dir = tempfile.mkdtemp(prefix="pyl71-serve-")
        # Appended to by the child (a shared offset), read from the start here.
        self.err = open(os.path.join(self.dir, "stderr"), "a+")
        self.proc = subprocess.Popen([CLI, "serve", "--listen", listen, "--json", *args],
                                     stdout=subprocess.DEVNULL, stderr=self.err, **child_options())
        found = wait_for("the server's URL", lambda: (
            re.search(r"at socket://([\d.]+):(\d+)", self.stderr()) or self.proc.poll() is not None))
        if self.proc.returncode is not None:
            raise AssertionError(f"the server ended: {self.stderr()}")
        self.host, self.port = found.group(1), int(found.group(2))
        self.url = f"socket://127.0.0.1:{self.port}"

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def connect(self, source=None, rcvbuf=None):
        sock = socket.socket()
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source:
            sock.bind((source, 0))
        sock.connect(("127.0.0.1", self.port))
        return sock

    def status(self):
        """The figures of a fresh status line (SIGUSR1)."""
        before = len(self.stderr().splitlines())
        self.proc.send_signal(signal.SIGUSR1)
        line = wait_for("a status line", lambda: next((l for l in self.stderr().splitlines()[before:]
                                                       if l.startswith("{")), None))
        return json.loads(line)

    def cli(self, *args):
        return subprocess.run([CLI, "--port", self.url, *args], capture_output=True, text=True,
                              timeout=WAIT_S)

    def close(self):
        kill_child(self.proc)
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.use_simulator("--scenario", "idle")

    def use_simulator(self, *options):
        """A fresh simulator with these options in place of the one before."""
        if getattr(self, "sim", None):
            self.sim.close()
        self.sim = SimHost(*options)
        self.addCleanup(self.sim.close)

    def serve(self, *args, **kw):
        server = Server(*args, **kw)
        self.addCleanup(server.close)
        return server

    def board(self, server):
        board = pyl71.Board(port=server.url)
        self.addCleanup(board.close)
        return board

    def sim_transfer(self):
        """The interval of board 0's automatic transfer, as the simulator tells (0: off)."""
        before = len(self.sim.output())
        self.sim.command("status")
        found = wait_for("the simulator's status", lambda: re.search(
            r"board 0: .*automatic transfer (\d+)", self.sim.output()[before:]))
        return int(found.group(1))


class ManyClients(ServeTest):
    def test_threads_processes_and_the_tool_each_read_back_their_own_values(self):
        server = self.serve()
        errors = []

        def python_client(n):
            try:
                with pyl71.Board(port=server.url) as board:
                    address = 0x100 + 0x20 * n
                    for i in range(40):
                        board.write_word(address, n * 1000 + i)
                        self.assertEqual(board.read_word(address), n * 1000 + i)
                        data = bytes((n + i + k) & 0xFF for k in range(16))
                        board.write_data(address + 2, data)
                        self.assertEqual(board.read_data(address + 2, 8), data)
            except Exception as e:  # reported by the main thread
                errors.append(f"client {n}: {e!r}")

        threads = [threading.Thread(target=python_client, args=(n,)) for n in range(4)]
        # Processes: the tool writes and reads back its own words meanwhile.
        procs = []
        for n in range(3):
            address = f"0x{0x200 + 0x10 * n:03X}"
            value = f"0x{0xA000 + n:04X}"
            script = (f'"{CLI}" --port {server.url} write {address} {value} && '
                      f'for i in 1 2 3 4 5; do "{CLI}" --port {server.url} read {address} || exit 1; done')
            procs.append(subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE, text=True,
                                          **child_options()))
        for t in threads:
            t.start()
        for n, proc in enumerate(procs):
            out, _ = proc.communicate(timeout=WAIT_S)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(out.split(), [f"0x{0xA000 + n:04X}"] * 5)
        for t in threads:
            t.join(WAIT_S)
        self.assertEqual(errors, [])
        self.assertEqual(server.status()["answers_dropped"], 0)

    def test_a_stream_of_requests_from_one_client_does_not_starve_another(self):
        server = self.serve()
        greedy = server.connect()
        # Many requests at once (the server takes them as its queue allows).
        greedy.sendall(read_word_frame(0x20) * 2000)
        board = self.board(server)
        start = time.monotonic()
        for _ in range(10):
            board.read_word(0x22)
        # In turn with the greedy client: each read waits for one greedy request
        # at most, not for the 2000.
        self.assertLess(time.monotonic() - start, WAIT_S / 3)
        answers = 0
        while answers < 10:
            command, payload = read_frame(greedy)
            self.assertEqual((command, payload), (0x01, b"\x01\x00\x00"))
            answers += 1
        greedy.close()


class Isolation(ServeTest):
    def test_a_client_that_leaves_before_its_answer_costs_no_one_else(self):
        self.use_simulator("--scenario", "idle", "--log")
        server = self.serve("--timeout", "10000")
        board = self.board(server)
        board.set_timeout_ms(10000)  # its read waits for the leaver's too
        board.write_word(0x40, 0x4444)
        self.sim.command("delay 1500")
        self.sim_transfer()  # the simulator has taken the delay
        leaver = server.connect()
        leaver.sendall(frame(0x21, bytes([0x00, 0x00, 0x08, 0x00])))  # the whole chip
        # The simulator logs a request when it takes it, and answers 1.5 s later.
        wait_for("the request at the board",
                 lambda: "read data block 0x0000, 2048 bytes" in self.sim.output())
        leaver.close()
        # The next request of another client gets its own answer, not the dropped one.
        self.assertEqual(board.read_word(0x40), 0x4444)
        self.sim.command("delay 0")
        self.assertEqual(board.read_data(0x40, 2), b"\x44\x44\x00\x00")
        wait_for("the dropped answer counted", lambda: server.status()["answers_dropped"] >= 1)

    def test_garbage_and_unknown_commands_stay_with_their_client(self):
        self.use_simulator("--scenario", "idle", "--log")
        server = self.serve()
        board = self.board(server)
        board.write_word(0x60, 0x6060)
        dirty = server.connect()
        hidden = frame(0x11, bytes([0x00, 0x60, 0xDE, 0xAD]))  # a write inside another frame
        dirty.sendall(b"\x00\xff garbage \x02\x02" + frame(0x77, hidden) +
                      frame(0x01, b"\x00") +  # a read word with a length it never has
                      frame(0x22, bytes([0x00, 0x80, 0x00, 0x04, 1, 2])) +  # count 4, 2 bytes
                      read_word_frame(0x60))
        self.assertEqual(read_frame(dirty), (0x01, b"\x01\x60\x60"))
        self.assertEqual(board.read_word(0x60), 0x6060)
        self.assertEqual(board.read_word(0x80), 0)
        self.assertNotIn("unknown command", self.sim.output())
        self.assertGreater(server.status()["garbage_bytes"], 0)
        dirty.close()

    def test_a_request_the_board_would_refuse_is_answered_with_a_refusal(self):
        server = self.serve()
        client = server.connect()
        cases = [
            (frame(0x01, b"\x00\x21"), 0x01),                          # odd address
            (frame(0x02, b"\x40"), 0x02),                              # block 64
            (frame(0x21, bytes([0x07, 0xFE, 0x00, 0x04])), 0x21),     # past the chip
            (frame(0x21, bytes([0x00, 0x00, 0x00, 0x03])), 0x21),     # odd byte count
            (frame(0xB0, b"\x00\x07"), 0xB0),                          # interval below 8
            (frame(0x11, bytes([0x0F, 0x02, 0x00, 0x01])), 0x11),     # the read-only IDR
        ]
        for request, command in cases:
            with self.subTest(request=request.hex()):
                client.sendall(request)
                self.assertEqual(read_frame(client), (command, b"\x00"))
        client.close()


class Stream(ServeTest):
    def test_two_subscribers_one_stops_the_other_keeps_its_snapshots(self):
        self.use_simulator("--scenario", "busy")
        server = self.serve()
        first, second = self.board(server), self.board(server)
        first.start_auto_trans(100)
        second.start_auto_trans(20)
        wait_for("the stream at the shortest interval",
                 lambda: server.status()["stream_interval"] == 20)
        self.assertEqual(self.sim_transfer(), 20)
        snapshot = wait_for("a snapshot for the first", lambda: newest_gm(first))
        wait_for("a snapshot for the second", lambda: newest_gm(second))
        first.stop_auto_trans()
        with self.assertRaises(pyl71.PylError):
            first.read_gm()  # stopped: its own stream is off
        wait_for("fresh snapshots for the second", lambda: newest_gm(second) not in (None, snapshot))
        second.stop_auto_trans()
        wait_for("the board's stream off", lambda: server.status()["stream_interval"] == 0)

    def test_the_last_subscriber_leaving_stops_the_boards_stream(self):
        server = self.serve()
        client = server.connect()
        client.sendall(frame(0xB0, (50).to_bytes(2, "big")))
        self.assertEqual(read_frame(client), (0xB0, b"\x01"))
        command, payload = read_frame(client)
        self.assertEqual((command, len(payload)), (0xA0, 520))
        client.close()
        wait_for("the board's stream off", lambda: server.status()["stream_interval"] == 0)

    def test_a_slow_client_loses_snapshots_not_answers_and_holds_no_one_up(self):
        server = self.serve()
        slow = server.connect(rcvbuf=4096)
        slow.sendall(frame(0xB0, (8).to_bytes(2, "big")) + read_word_frame(0x00))
        board = self.board(server)
        wait_for("snapshots dropped for the slow client",
                 lambda: server.status()["snapshots_dropped"] > 0)
        # Meanwhile another client is served at once.
        for i in range(20):
            board.write_word(0x10, i)
            self.assertEqual(board.read_word(0x10), i)
        # The slow client's answers are all there, among its snapshots.
        answers = []
        slow.sendall(read_word_frame(0x10))
        while len(answers) < 3:
            command, payload = read_frame(slow)
            if command != 0xA0:
                answers.append((command, payload))
        self.assertEqual(answers, [(0xB0, b"\x01"), (0x01, b"\x01\x00\x00"), (0x01, b"\x01\x00\x13")])
        slow.close()


class Admission(ServeTest):
    def test_only_peers_on_the_allow_list_are_served(self):
        server = self.serve("--allow", "127.0.0.1/32", listen="0.0.0.0:0")
        for source, served in (("127.0.0.1", True), ("127.0.0.2", False)):
            with self.subTest(source=source):
                client = server.connect(source=source)
                client.sendall(read_word_frame(0x00))
                if served:
                    self.assertEqual(read_frame(client)[0], 0x01)
                else:
                    self.assertTrue(hung_up(client))
                client.close()
        self.assertIn("refused 127.0.0.2", server.stderr())

    def test_one_client_more_than_max_clients_is_closed(self):
        server = self.serve("--max-clients", "2")
        kept = [server.connect() for _ in range(2)]
        for client in kept:
            client.sendall(read_word_frame(0x00))
            self.assertEqual(read_frame(client)[0], 0x01)
        extra = server.connect()
        self.assertTrue(hung_up(extra))
        self.assertIn("--max-clients", server.stderr())
        for client in kept + [extra]:
            client.close()

    def test_bad_options_and_a_board_that_cannot_be_opened(self):
        cases = [
            (["--max-clients", "0"], 2, "--max-clients"),
            (["--allow", "nowhere"], 2, "--allow"),
            (["--listen", "127.0.0.1"], 2, "--listen"),
            (["--board", "0", "--board", "1"], 2, "one board"),
            (["--interval", "10"], 2, "does not apply"),
            (["--board", "3"], 1, "board 3"),
            (["--serial", "NOPE"], 1, "NOPE"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                run = subprocess.run([CLI, "serve", "--listen", "127.0.0.1:0", *args],
                                     capture_output=True, text=True, timeout=WAIT_S)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(text, run.stderr)

    def test_a_board_that_another_server_holds_is_named_busy(self):
        self.serve()
        run = subprocess.run([CLI, "serve", "--listen", "127.0.0.1:0"], capture_output=True,
                             text=True, timeout=WAIT_S)
        self.assertEqual(run.returncode, 1)
        self.assertIn("in use", run.stderr)


class Together(ServeTest):
    def test_the_exporter_monitors_through_the_server_while_python_and_the_tool_work(self):
        self.use_simulator("--scenario", "network")
        server = self.serve()
        err = open(os.path.join(server.dir, "exporter"), "a+")
        self.addCleanup(err.close)
        exporter = subprocess.Popen([CLI, "exporter", "--listen", "127.0.0.1:0", "--interval", "100",
                                     "--port", server.url, "--reg", "SCR"],
                                    stdout=subprocess.DEVNULL, stderr=err, **child_options())
        self.addCleanup(kill_child, exporter)

        def exporter_said():
            err.flush()
            err.seek(0)
            return err.read()

        address = wait_for("the exporter's address", lambda: re.search(
            r"listening on http://([\d.]+:\d+)/metrics", exporter_said())).group(1)

        def metrics():
            with urllib.request.urlopen(f"http://{address}/metrics", timeout=30) as reply:
                return reply.read().decode()

        wait_for("the board up in the exporter", lambda: re.search(r"^pyl71_up\{.*\} 1$", metrics(), re.M))
        with pyl71.Board(port=server.url) as board:
            for i in range(50):
                board.write_word(0x1F0, i)
                self.assertEqual(board.read_word(0x1F0), i)
                if i % 10 == 0:  # the tool in between, as a process of its own
                    self.assertEqual(server.cli("read", "0x1F0").stdout.strip(), f"0x{i:04X}")
        text = wait_for("snapshots in the exporter", lambda: (
            lambda t: t if re.search(r"^pyl71_snapshots_received_total\{.*\} [1-9]", t, re.M) else None)(metrics()))
        self.assertRegex(text, r'(?m)^pyl71_word\{.*name="SCR".*\} \d+')
        self.assertIsNone(re.search(r"(?m)^pyl71_request_errors_total\{.*\} [1-9]", text), text)
        self.assertEqual(exporter.poll(), None)


class Lifecycle(ServeTest):
    def test_the_board_unplugged_closes_the_clients_and_is_served_again_when_back(self):
        server = self.serve("--timeout", "300")
        client = server.connect()
        client.sendall(read_word_frame(0x00))
        read_frame(client)
        self.sim.command("hang-up")
        self.assertTrue(hung_up(client))
        client.close()
        self.sim.command("replug")
        self.sim.command("silent off")
        wait_for("the board back", lambda: server.status()["board_up"])
        self.assertEqual(server.cli("read", "0x0F02").stdout.strip(), "0x0000")
        self.assertGreaterEqual(server.status()["board_losses"], 1)

    def test_sigterm_stops_the_stream_and_releases_the_port(self):
        server = self.serve()
        client = server.connect()
        client.sendall(frame(0xB0, (50).to_bytes(2, "big")))
        self.assertEqual(read_frame(client), (0xB0, b"\x01"))
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.proc.wait(WAIT_S), 0)
        self.assertTrue(hung_up(client))
        client.close()
        # The port is free again, and the board's stream is off.
        direct = subprocess.run([CLI, "read", "0x0F02"], capture_output=True, text=True,
                                timeout=WAIT_S)
        self.assertEqual(direct.returncode, 0, direct.stderr)
        self.assertEqual(self.sim_transfer(), 0)

if __name__ == "__main__":
    unittest.main()
