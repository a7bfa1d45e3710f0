"""pyl71's outputs read by other projects' tools (jq, GTKWave's vcd2fst and
fst2vcd), its frame trace, the simulator's replay of a recording, and a board
reached through socat, all against the board simulator as a child process."""

import csv
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from simhost import SimHost

CLI = os.environ["PYL71_CLI"]
TRACE_LINE = re.compile(r"^\(\d+\.\d{6}\) (tx|rx) [0-9A-F]{2} (\d+) (-|[0-9A-F]+|seq=\d+)$")


def pyl71(*args, check=True, **kwargs):
    out = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, **kwargs)
    if check and out.returncode != 0:
        raise AssertionError(f"pyl71 {' '.join(args)}: {out.returncode}: {out.stderr}")
    return out


def jq(program, text):
    """jq -e: the exit status says whether the program's result is true."""
    return subprocess.run(["jq", "-e", program], input=text, capture_output=True, text=True, timeout=30)


def vcd_changes(text):
    """Per signal name, the values it takes in order (repeats folded)."""
    names, seqs, body = {}, {}, False
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if not body:
            if words[0] == "$var":
                names[words[3]] = words[4]
            body = words[0] == "$enddefinitions"
            continue
        if words[0][0] in "bB" and len(words) == 2 and words[1] in names:
            values = seqs.setdefault(names[words[1]], [])
            value = int(words[0][1:].replace("x", "0").replace("z", "0"), 2)
            if not values or values[-1] != value:
                values.append(value)
    return seqs


class Tools(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pyl71-kit-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)


class Json(Tools):
    def test_documents_that_jq_reads(self):
        with SimHost("--identity", "6", "--scenario", "idle"):
            pyl71("write", "0x20", "0x1234", "0xBEEF")
            pyl71("protect", "write", "5", "1", "2", "3", "4", "5", "6", "7", "0xFF")
            checks = [
                (["list", "--json"], '.count == 1 and .boards[0].identity == 2 and .boards[0].state == "ok" '
                                     'and (.boards[0].port | endswith("/ttyACM0")) and .boards[0].usb == "1-1"'),
                (["list", "--count", "--json"], ".count == 1"),
                (["read", "0x20", "--json"], ".address == 32 and .words == [4660]"),
                (["--json", "read", "0x20", "2"], ".words == [4660, 48879]"),
                (["dump", "--json"], ".address == 0 and (.bytes | length) == 512 and .bytes[32] == 52"),
                (["dump", "--all", "--json"], "(.bytes | length) == 2048"),
                (["protect", "read", "5", "--json"], ".block == 5 and .bytes == [1,2,3,4,5,6,7,255]"),
            ]
            for args, program in checks:
                out = pyl71(*args)
                self.assertEqual(jq(program, out.stdout).returncode, 0, f"{args}: {out.stdout}")
            # The plain single value goes back in as it came out.
            value = pyl71("read", "0x22").stdout.strip()
            self.assertEqual(value, "0xBEEF")
            pyl71("write", "0x24", value)
            self.assertEqual(pyl71("read", "0x24").stdout, "0xBEEF\n")
            block = pyl71("protect", "read", "5").stdout.split()
            pyl71("protect", "write", "6", *block)
            self.assertEqual(pyl71("protect", "read", "6").stdout.split(), block)

    def test_watch_json_lines(self):
        with SimHost("--scenario", "network"):
            p = subprocess.Popen([CLI, "watch", "--interval", "8", "--json"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            try:
                lines = [p.stdout.readline() for _ in range(3)]
            finally:
                p.terminate()
                p.communicate(timeout=30)
            self.assertEqual(p.returncode, 0)
            for line in lines:
                self.assertEqual(jq('(.time | type) == "number" and .address < 512 and .old != .new', line)
                                 .returncode, 0, line)


class Versions(unittest.TestCase):
    def test_version_options(self):
        self.assertRegex(pyl71("--version").stdout, r"^pyl71 \d+\.\d+\.\d+\nlibrary version 0x0300\n$")
        out = subprocess.run([os.environ["PYL71_SIM"], "--version"], capture_output=True, text=True, timeout=30)
        self.assertRegex(out.stdout, r"^pyl71-sim \d+\.\d+\.\d+\n$")


class Trace(Tools):
    def test_every_frame_one_line(self):
        with SimHost("--scenario", "network"):
            trace = self.path("trace.log")
            pyl71("--trace", trace, "read", "0x0F02")
            pyl71("--trace", trace, "record", "-o", self.path("r.csv"), "--interval", "8", "--duration", "0.5")
            with open(trace) as f:
                lines = f.read().splitlines()
            self.assertTrue(lines[0].startswith("# "), lines[0])
            for line in lines[1:]:
                match = TRACE_LINE.match(line)
                self.assertIsNotNone(match, line)
                payload = match.group(3)
                if payload not in ("-",) and not payload.startswith("seq="):
                    self.assertEqual(len(payload), 2 * int(match.group(2)), line)
            frames = [line.split()[1:] for line in lines[1:]]
            self.assertEqual(frames[0], ["tx", "B0", "2", "0008"])       # a fresh file: the record's start
            self.assertEqual(frames[1], ["rx", "B0", "1", "01"])
            snapshots = [f for f in frames if f[1] == "A0"]
            self.assertGreater(len(snapshots), 3)
            self.assertEqual([f[3] for f in snapshots], [f"seq={n}" for n in range(1, len(snapshots) + 1)])
            self.assertTrue(all(f[2] == "520" for f in snapshots))
            self.assertIn(["tx", "C0", "0", "-"], frames)
            times = [float(line[1:line.index(")")]) for line in lines[1:]]
            self.assertEqual(times, sorted(times))

    def test_full_snapshots_and_standard_error(self):
        with SimHost("--identity", "6", "--scenario", "idle"):
            out = pyl71("--trace", "-", "read", "0x0F02")
            self.assertEqual(out.stdout, "0x0006\n")
            lines = out.stderr.splitlines()
            self.assertEqual([l.split()[1:] for l in lines[1:]], [["tx", "01", "2", "0F02"], ["rx", "01", "3", "010006"]])
            trace = self.path("full.log")
            pyl71("--trace", trace, "record", "-o", self.path("r.csv"), "--interval", "8", "--duration", "0.3",
                  env=dict(os.environ, PYL71_TRACE_SNAPSHOTS="1"))
            with open(trace) as f:
                snapshots = [l.split() for l in f if " rx A0 " in l]
            self.assertTrue(snapshots)
            self.assertTrue(all(len(s[4]) == 1040 for s in snapshots))


class Recordings(Tools):
    def record(self, name, seconds, *extra):
        path = self.path(name)
        pyl71("record", "-o", path, "--interval", "8", "--duration", str(seconds), *extra)
        with open(path) as f:
            return path, f.read()

    def record_network(self, name, seconds):
        """A recording that begins once the chip's own station is a member: the
        next change is the first station joining, half a second later."""
        deadline = time.monotonic() + 30
        while pyl71("read", "0x0310").stdout == "0x0000\n" and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.record(name, seconds)

    def test_vcd_read_by_gtkwave_tools_and_csv_alike(self):
        with SimHost("--scenario", "network"):
            vcd, text = self.record("net.vcd", 2)
            fst = self.path("net.fst")
            converted = subprocess.run(["vcd2fst", vcd, fst], capture_output=True, text=True, timeout=60)
            self.assertEqual(converted.returncode, 0, converted.stderr)
            back = subprocess.run(["fst2vcd", fst], capture_output=True, text=True, timeout=60)
            self.assertEqual(back.returncode, 0, back.stderr)
            ours, theirs = vcd_changes(text), vcd_changes(back.stdout)
            self.assertEqual(len(ours), 257)                         # 256 words and MFR
            self.assertEqual(ours, theirs)
            self.assertGreater(len(ours["MFR"]), 1)                  # stations joined
            self.assertIn("$timescale 1 us $end", text)

            csv_path, _ = self.record("net.csv", 0.4, "--words", "0x028-0x03E")
            with open(csv_path, newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(list(rows[0]), ["time_us", "address", "old", "new"])
            initial = [r for r in rows if r["old"] == ""]
            self.assertEqual([r["address"] for r in initial], [f"0x{a:04X}" for a in range(0x28, 0x40, 2)] + ["0x0310"])
            for r in rows:
                self.assertNotEqual(r["old"], r["new"])
            self.assertEqual([int(r["time_us"]) for r in rows], sorted(int(r["time_us"]) for r in rows))

    def test_station_scopes_member_flags_and_gtkwave_save_file(self):
        with SimHost("--scenario", "network"):
            vcd, text = self.record_network("net.vcd", 1.5)
        # Each word in the scope of its station block; MFR's flags beside it.
        scopes, names, ids = [], {}, {}
        for line in text.split("$enddefinitions")[0].splitlines():
            words = line.split()
            if words[:2] == ["$scope", "module"]:
                scopes.append(words[2])
            elif words[:1] == ["$upscope"]:
                scopes.pop()
            elif words[:1] == ["$var"]:
                names[".".join(scopes + [words[4]])] = words[3]
                ids[words[3]] = words[4]
        for address in range(0, 0x200, 2):
            self.assertIn(f"pyl71.station_{address // 8:02d}.gm_{address:04X}", names)
        flags = [names[f"pyl71.registers.MFR_flags.M{n:02d}"] for n in range(64)]
        # At every time stamp the 64 flags make up the MFR value.
        mfr_id, values, checked = names["pyl71.registers.MFR"], {}, 0

        def check():
            if mfr_id in values:
                self.assertEqual(sum(values.get(f, 0) << n for n, f in enumerate(flags)), values[mfr_id])

        for line in text.split("$enddefinitions")[1].splitlines():
            if line.startswith("#"):
                check()
                checked += 1
            elif line[:1] in "01" and line[1:] in ids:
                values[line[1:]] = int(line[0])
            elif line[:1] == "b":
                value, ident = line.split()
                values[ident] = int(value[1:], 2)
        check()
        self.assertGreater(checked, 2)
        self.assertGreater(len(vcd_changes(text)["MFR"]), 1)

        # GTKWave opens the save file on the whole recording, grouped by station.
        save = self.path("net.gtkw")
        self.assertTrue(os.path.exists(save))
        script = self.path("ask.tcl")
        with open(script, "w") as f:
            f.write("puts \"zoom [gtkwave::getZoomFactor] max [gtkwave::getMaxTime]\"\n"
                    "for {set i 0} {$i < [gtkwave::getTotalNumTraces]} {incr i} "
                    "{ puts \"trace [gtkwave::getTraceNameFromIndex $i]\" }\n"
                    "gtkwave::/File/Quit\n")
        shown = subprocess.run(["xvfb-run", "-a", "gtkwave", "-S", script, save], capture_output=True,
                               text=True, timeout=180, cwd=self.dir)
        zoom = re.search(r"^zoom (\S+) max (\d+)$", shown.stdout, re.MULTILINE)
        self.assertIsNotNone(zoom, shown.stdout + shown.stderr)
        # GTKWave shows 2^-zoom time units in 200 pixels: the whole recording
        # fits the 800 pixels of its wave area, and is not lost in empty time.
        per_pixel = 2 ** -float(zoom.group(1)) / 200
        last = int(zoom.group(2))
        self.assertGreaterEqual(800 * per_pixel, 0.99 * last)
        self.assertLess(300 * per_pixel, last)
        traces = re.findall(r"^trace (.*)$", shown.stdout, re.MULTILINE)
        for name in ["MFR", "MFR[63:0]", "member flags", "M63", "station 05"]:
            self.assertIn(name, traces)
        self.assertEqual(traces.count("station 05"), 2)  # the group's start and end

    def test_replay_gives_the_same_changes(self):
        with SimHost("--scenario", "network"):
            _, first = self.record_network("first.vcd", 2)
        # Half speed: the second recording is running well before the first change,
        # and a second longer than the replay.
        with SimHost("--replay", self.path("first.vcd"), "--speed", "0.5"):
            _, second = self.record("second.vcd", 5)
        a, b = vcd_changes(first), vcd_changes(second)
        self.assertGreater(sum(len(v) for v in a.values()), 257 + 10)
        self.assertEqual(a, b)

    def test_replay_of_some_words_through_gtkwaves_converters(self):
        """A recording of some words (--words), written back by GTKWave's fst2vcd,
        plays those words and MFR as they were recorded."""
        words = ("--words", "0x020-0x06E")  # the areas of stations 5 and 12
        with SimHost("--scenario", "network"):
            deadline = time.monotonic() + 30
            while pyl71("read", "0x0310").stdout == "0x0000\n" and time.monotonic() < deadline:
                time.sleep(0.01)
            path, first = self.record("first.vcd", 2, *words)
        fst = self.path("first.fst")
        self.assertEqual(subprocess.run(["vcd2fst", path, fst], capture_output=True, timeout=60).returncode, 0)
        back = subprocess.run(["fst2vcd", fst], capture_output=True, text=True, timeout=60)
        self.assertEqual(back.returncode, 0, back.stderr)
        converted = self.path("converted.vcd")
        with open(converted, "w") as f:
            f.write(back.stdout)
        with SimHost("--replay", converted, "--speed", "0.5"):
            _, second = self.record("second.vcd", 5, *words)
        a, b = vcd_changes(first), vcd_changes(second)
        self.assertEqual(len(a), 41)  # 40 words and MFR
        self.assertGreater(sum(len(v) for v in a.values()), 41 + 3)
        self.assertEqual(a, b)

    def test_replay_loops(self):
        with SimHost("--scenario", "network"):
            _, first = self.record_network("first.vcd", 1.2)
        members = vcd_changes(first)["MFR"]
        self.assertGreater(len(members), 1)
        with SimHost("--replay", self.path("first.vcd"), "--speed", "3", "--loop"):
            _, second = self.record("second.vcd", 3)
        again = vcd_changes(second)["MFR"]
        # The members join again and again, in the recorded order. The last state
        # lasts only from the last change to the recording's end before the loop
        # starts over, which a loaded machine's recorder may miss.
        self.assertGreaterEqual(again.count(members[0]), 2, again)
        start = again.index(members[0])
        self.assertEqual(again[start:start + len(members) - 1], members[:-1])

    def test_python_record_writes_what_the_tool_writes(self):
        import pyl71
        with SimHost("--scenario", "network"):
            with pyl71.Board(0) as board:
                snapshots, changes = board.record(self.path("py.vcd"), interval=8, duration=1.5)
            self.assertGreater(changes, 0)
            _, tool = self.record("tool.vcd", 0.5)
        with open(self.path("py.vcd")) as f:
            python = f.read()
        declarations = lambda text: [l for l in text.split("$enddefinitions")[0].splitlines()
                                     if not l.startswith(("$date", "$comment"))]
        self.assertEqual(declarations(python), declarations(tool))
        fst = self.path("py.fst")
        self.assertEqual(subprocess.run(["vcd2fst", self.path("py.vcd"), fst], capture_output=True,
                                        timeout=60).returncode, 0)
        back = subprocess.run(["fst2vcd", fst], capture_output=True, text=True, timeout=60).stdout
        self.assertEqual(vcd_changes(python), vcd_changes(back))


class RemoteBoard(Tools):
    """A board on another machine behind a serial server: the simulator's
    terminal served on TCP, socat making the local pty, pyl71 --port on it."""

    def test_through_socat(self):
        free = socket.socket()
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
        free.close()
        with SimHost("--identity", "5", "--scenario", "idle"):
            board = os.path.realpath(os.path.join(os.environ["PYL71_DEV_ROOT"], "ttyACM0"))
            server = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                       f"FILE:{board},raw,echo=0"], stderr=subprocess.DEVNULL)
            local = self.path("ttyREMOTE")
            client = None
            try:
                deadline = time.monotonic() + 30
                while client is None or not os.path.exists(local):
                    if client is not None and client.poll() is not None:
                        client = None           # the server was not listening yet
                    if client is None:
                        client = subprocess.Popen(["socat", f"PTY,link={local},raw,echo=0",
                                                   f"TCP:127.0.0.1:{port}"], stderr=subprocess.DEVNULL)
                    self.assertLess(time.monotonic(), deadline, "socat did not make the pty")
                    time.sleep(0.05)
                # No USB board at all: the port alone is the board.
                empty = self.path("nohost")
                os.makedirs(os.path.join(empty, "class", "tty"))
                env = dict(os.environ, PYL71_SYSFS_ROOT=empty)
                self.assertEqual(pyl71("--port", local, "read", "0x0F02", env=env).stdout, "0x0005\n")
                pyl71("--port", local, "write", "0x10", "0x4321", env=env)
                self.assertEqual(pyl71("--port", local, "read", "0x10", env=env).stdout, "0x4321\n")
                listed = f"boards: 1\nboard 0: identity 1, port {local}\n"
                self.assertEqual(pyl71("list", env=dict(env, PYL71_PORTS=local)).stdout, listed)
                self.assertEqual(pyl71("--port", local, "list", env=env).stdout, listed)
            finally:
                for p in (client, server):
                    if p is not None and p.poll() is None:
                        p.terminate()
                        p.wait(10)


if __name__ == "__main__":
    unittest.main()
