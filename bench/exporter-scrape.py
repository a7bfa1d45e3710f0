#!/usr/bin/env python3
"""Scrapes of pyl71 exporter with idle connections open, and its processor time
per scrape, on four simulated boards.

    bench/exporter-scrape.py [--build DIR] [--scrapes N] [--boards N]

The board simulator plays the boards; one exporter polls them every second.
For 0, 8 and 64 idle connections (each connected and silent, one with half a
request head) the script times N scrapes of /metrics, each on a new connection,
and prints p50, p90 and the longest. Then it times N scrapes on one kept-alive
connection and takes the exporter's processor time (all its threads, from the
kernel's schedstat) over them, less what polling alone costs in the same time.
Goals: p50 with 64 idle connections within 1.5x of the p50 with none; under
2 ms of processor time per scrape.
"""

import argparse
import http.client
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "install"))
from simhost import SimHost, child_options, kill_child  # noqa: E402


def process_ns(pid):
    """Nanoseconds that every thread of `pid` has run."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


def scrape(address, connection=None):
    host, port = address
    c = connection or http.client.HTTPConnection(host, port, timeout=30)
    c.request("GET", "/metrics")
    reply = c.getresponse()
    body = reply.read()
    if reply.status != 200:
        raise SystemExit(f"exporter-scrape: status {reply.status}")
    if connection is None:
        c.close()
    return body


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--scrapes", type=int, default=200)
    parser.add_argument("--boards", type=int, default=4)
    args = parser.parse_args()
    cli = os.path.join(args.build, "bin", "pyl71")
    sim_program = os.path.join(args.build, "bin", "pyl71-sim")
    for f in (cli, sim_program):
        if not os.access(f, os.X_OK):
            raise SystemExit(f"exporter-scrape: {f} is missing; build first (cmake --build {args.build})")

    sim = SimHost("--scenario", "network", "--boards", str(args.boards), program=sim_program)
    err = tempfile.TemporaryFile(mode="w+")
    boards = [a for b in range(args.boards) for a in ("--board", str(b))]
    exporter = subprocess.Popen([cli, "exporter", "--listen", "127.0.0.1:0", "--interval", "1000", *boards],
                                stdout=subprocess.DEVNULL, stderr=err, **child_options())
    try:
        deadline = time.monotonic() + 60
        address = None
        while address is None:
            err.seek(0)
            m = re.search(r"listening on http://([\d.]+):(\d+)/", err.read())
            if m:
                address = (m.group(1), int(m.group(2)))
            elif time.monotonic() > deadline or exporter.poll() is not None:
                raise SystemExit("exporter-scrape: the exporter did not start")
            time.sleep(0.1)
        while scrape(address).count(b"\npyl71_up{") < args.boards or \
                re.search(rb"\npyl71_up\{[^}]*\} 0", scrape(address)):
            if time.monotonic() > deadline:
                raise SystemExit("exporter-scrape: the boards did not come up")
            time.sleep(0.2)

        print(f"exporter-scrape: {args.boards} boards, {args.scrapes} scrapes each, a new connection each")
        print(f"{'idle connections':>18} {'p50 ms':>8} {'p90 ms':>8} {'max ms':>8}")
        p50 = {}
        idle = []
        for count in (0, 8, 64):
            while len(idle) < count:
                s = socket.create_connection(address, timeout=30)
                if not idle:
                    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")  # half a head
                idle.append(s)
            times = []
            for _ in range(args.scrapes):
                start = time.perf_counter()
                scrape(address)
                times.append((time.perf_counter() - start) * 1000)
            times.sort()
            p50[count] = statistics.median(times)
            print(f"{count:>18} {p50[count]:>8.3f} {times[int(len(times) * 0.9)]:>8.3f} {times[-1]:>8.3f}")
        for s in idle:
            s.close()

        # Processor time: polling alone, then polling with scrapes, over the same time.
        kept = http.client.HTTPConnection(*address, timeout=30)
        scrape(address, kept)
        n = max(args.scrapes * 5, 500)
        before, start = process_ns(exporter.pid), time.perf_counter()
        for _ in range(n):
            scrape(address, kept)
        busy_ns, wall = process_ns(exporter.pid) - before, time.perf_counter() - start
        before = process_ns(exporter.pid)
        time.sleep(wall)
        idle_ns = process_ns(exporter.pid) - before
        per_scrape_ms = max(busy_ns - idle_ns, 0) / n / 1e6
        kept.close()
        print(f"processor time per scrape (kept-alive, {n} scrapes, polling's share taken off): "
              f"{per_scrape_ms:.3f} ms")
        ratio = p50[64] / p50[0] if p50[0] > 0 else float("inf")
        ok_ratio, ok_cpu = ratio <= 1.5, per_scrape_ms < 2.0
        print(f"goal p50(64 idle) <= 1.5 x p50(0): {ratio:.2f}x {'met' if ok_ratio else 'MISSED'}")
        print(f"goal under 2 ms per scrape: {per_scrape_ms:.3f} ms {'met' if ok_cpu else 'MISSED'}")
        return 0 if ok_ratio and ok_cpu else 1
    finally:
        exporter.send_signal(signal.SIGTERM)
        try:
            exporter.wait(30)
        except subprocess.TimeoutExpired:
            kill_child(exporter)
        sim.close()


if __name__ == "__main__":
    sys.exit(main())
