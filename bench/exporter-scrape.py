#!/usr/bin/env python3
"""Scrapes of pyl71 exporter with idle connections open, and its processor time
per scrape, on four simulated boards.

    bench/exporter-scrape.py [--build DIR] [--scrapes N] [--boards N] [--tls]

The board simulator plays the boards; one exporter polls them every second.
For 0, 8 and 64 idle connections (each connected and silent, one with half a
request head) the script times N scrapes of /metrics, each on a new connection,
and prints p50, p90 and the longest. Then it times N scrapes on one kept-alive
connection and takes the exporter's processor time (all its threads, from the
kernel's schedstat) over them, less what polling alone costs in the same time.
With --tls the exporter serves HTTPS with basic auth (a CA, certificate and
bcrypt hash made for the run), and every scrape sends the password.
Goals: p50 with 64 idle connections within 1.5x of the p50 with none; under
2 ms of processor time per scrape.
"""

import argparse
import base64
import http.client
import os
import re
import signal
import socket
import ssl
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


# With --tls: the client's TLS context and the Authorization header.
TLS = {"context": None, "headers": {}}


def connect(address):
    if TLS["context"] is not None:
        return http.client.HTTPSConnection(*address, timeout=30, context=TLS["context"])
    return http.client.HTTPConnection(*address, timeout=30)


def make_web_config(folder):
    """A CA, a certificate for 127.0.0.1, a bcrypt hash; the web configuration."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    openssl("req", "-x509", *key, "-keyout", path("ca.key"), "-out", path("ca.crt"), "-days", "1",
            "-subj", "/CN=bench CA")
    openssl("req", *key, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=bench")
    with open(path("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-days", "1", "-out", path("server.crt"), "-extfile", path("server.ext"))
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    hashed = crypt.crypt("bench", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024))
    with open(path("web.yml"), "w") as f:
        f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                f"basic_auth_users:\n  bench: {hashed}\n")
    TLS["context"] = ssl.create_default_context(cafile=path("ca.crt"))
    TLS["headers"] = {"Authorization": "Basic " + base64.b64encode(b"bench:bench").decode()}
    return path("web.yml")


def scrape(address, connection=None):
    c = connection or connect(address)
    c.request("GET", "/metrics", headers=TLS["headers"])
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
    parser.add_argument("--tls", action="store_true", help="HTTPS with basic auth")
    args = parser.parse_args()
    cli = os.path.join(args.build, "bin", "pyl71")
    sim_program = os.path.join(args.build, "bin", "pyl71-sim")
    for f in (cli, sim_program):
        if not os.access(f, os.X_OK):
            raise SystemExit(f"exporter-scrape: {f} is missing; build first (cmake --build {args.build})")

    sim = SimHost("--scenario", "network", "--boards", str(args.boards), program=sim_program)
    err = tempfile.TemporaryFile(mode="w+")
    work = tempfile.TemporaryDirectory(prefix="pyl71-bench-exporter-")
    boards = [a for b in range(args.boards) for a in ("--board", str(b))]
    if args.tls:
        boards += ["--web-config", make_web_config(work.name)]
    exporter = subprocess.Popen([cli, "exporter", "--listen", "127.0.0.1:0", "--interval", "1000", *boards],
                                stdout=subprocess.DEVNULL, stderr=err, **child_options())
    try:
        deadline = time.monotonic() + 60
        address = None
        while address is None:
            err.seek(0)
            m = re.search(r"listening on https?://([\d.]+):(\d+)/", err.read())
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

        print(f"exporter-scrape: {args.boards} boards, {args.scrapes} scrapes each, a new connection each"
              + (" (HTTPS, basic auth)" if args.tls else ""))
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
        kept = connect(address)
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
        work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
