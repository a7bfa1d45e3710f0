"""pyl71 exporter as a child process against the board simulator: its text
checked by promtool (odd port names too), scraped by a Prometheus server on
loopback over HTTP and over HTTPS with basic auth, a board that goes away and
comes back, busy, absent and unreachable boards told apart, a time-out with its
recovery, HTTP requests it must refuse, and its end on SIGTERM."""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from simhost import SimHost, child_options, kill_child, wait_for

CLI = os.environ["PYL71_CLI"]
# Generous: the machine that runs the tests may be heavily loaded.
WAIT_S = 90


def http_get(url, timeout=30, context=None, headers=None):
    """(status, body) of a GET."""
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout, context=context) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def metric(text, name, /, **labels):
    """The value of the first sample of `name` whose labels include `labels`."""
    for line in text.splitlines():
        m = re.match(r"^(\w+)\{(.*)\} (\S+)$", line)
        if not m or m.group(1) != name:
            continue
        have = dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2)))
        if all(have.get(k) == v for k, v in labels.items()):
            return float(m.group(3))
    return None


class Exporter:
    """`pyl71 exporter --listen 127.0.0.1:0 ARGS` and the address it reports."""

    def __init__(self, *args, context=None, headers=None):
        self.context = context
        self.headers = headers
        self.dir = tempfile.mkdtemp(prefix="pyl71-exporter-")
        # Appended to by the child (a shared offset), read from the start here.
        self.err = open(os.path.join(self.dir, "stderr"), "a+")
        self.proc = subprocess.Popen([CLI, "exporter", "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.DEVNULL, stderr=self.err, **child_options())
        line = wait_for("the exporter's listening line", lambda: (
            re.search(r"listening on (https?)://([\d.]+:\d+)/metrics", self.stderr())
            or self.proc.poll() is not None))
        if self.proc.returncode is not None:
            raise AssertionError(f"the exporter ended: {self.stderr()}")
        self.scheme, self.address = line.group(1), line.group(2)

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def get(self, path="/metrics"):
        return http_get(f"{self.scheme}://{self.address}{path}", context=self.context,
                        headers=self.headers)

    def metrics(self):
        status, body = self.get()
        assert status == 200, body
        return body

    def close(self):
        kill_child(self.proc)
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ExporterTest(unittest.TestCase):
    def start(self, *args, **options):
        exporter = Exporter(*args, **options)
        self.addCleanup(exporter.close)
        return exporter

    def folder(self):
        path = tempfile.mkdtemp(prefix="pyl71-exporter-test-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def prometheus(self, scrape_config):
        """A Prometheus server on a free loopback port scraping with `scrape_config`
        (the YAML lines of one job after its name); returns query(expr)."""
        data = self.folder()
        config = os.path.join(data, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: pyl71\n" + scrape_config)
        port = free_port()
        log = open(os.path.join(data, "prometheus.log"), "a+")
        self.addCleanup(log.close)
        server = subprocess.Popen(["prometheus", f"--config.file={config}",
                                   f"--storage.tsdb.path={os.path.join(data, 'tsdb')}",
                                   f"--web.listen-address=127.0.0.1:{port}"],
                                  stdout=log, stderr=subprocess.STDOUT, cwd=data, **child_options())
        self.addCleanup(kill_child, server)
        base = f"http://127.0.0.1:{port}"

        def query(expr):
            if server.poll() is not None:
                log.seek(0)
                raise AssertionError("prometheus ended:\n" + log.read())
            try:
                status, body = http_get(f"{base}/api/v1/query?" + urllib.parse.urlencode({"query": expr}))
            except OSError:
                return None  # not listening yet
            if status != 200:
                return None
            result = json.loads(body)["data"]["result"]
            return float(result[0]["value"][1]) if result else None

        query.server = server
        return query

    def simulator(self, *options):
        sim = SimHost(*options)
        self.addCleanup(sim.close)
        return sim


class Text(ExporterTest):
    def test_promtool_accepts_the_metrics(self):
        self.simulator("--scenario", "network")
        exporter = self.start("--interval", "100", "--reg", "SCR", "--word", "area=0x0020")
        text = wait_for("the first poll round",
                        lambda: (lambda t: t if metric(t, "pyl71_up") == 1 else None)(exporter.metrics()))
        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        for name in ("pyl71_requests_total", "pyl71_request_duration_seconds_count",
                     "pyl71_snapshots_received_total", "pyl71_member_stations"):
            self.assertIsNotNone(metric(text, name, board="0"), name)
        self.assertEqual(metric(text, "pyl71_station_started"), 1)
        self.assertEqual(metric(text, "pyl71_word", name="SCR"), 0x0100)
        self.assertIsNotNone(metric(text, "pyl71_word", name="area"))

    def test_only_metrics_and_the_index_are_served(self):
        self.simulator("--scenario", "idle")
        exporter = self.start()
        cases = [("/", 200, "/metrics"), ("/metrics", 200, "# TYPE pyl71_up gauge"),
                 ("/favicon.ico", 404, "404"), ("/metrics/../", 404, "404")]
        for path, status, text in cases:
            got_status, body = exporter.get(path)
            self.assertEqual(got_status, status, path)
            self.assertIn(text, body, path)
        host, port = exporter.address.split(":")
        # An oversized request is refused without being read to its end.
        with socket.create_connection((host, int(port)), timeout=30) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nX-Filler: " + b"a" * 20000 + b"\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 431 "))
        # A client that sends nothing does not keep the others out for good.
        with socket.create_connection((host, int(port)), timeout=30):
            self.assertEqual(exporter.get("/")[0], 200)
        with socket.create_connection((host, int(port)), timeout=30) as s:
            s.sendall(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 405 "))

    def test_sigterm_stops_the_stream_and_closes_the_board(self):
        sim = self.simulator("--scenario", "idle")
        exporter = self.start("--interval", "100")
        wait_for("snapshots", lambda: (metric(exporter.metrics(), "pyl71_snapshots_received_total") or 0) > 0)
        exporter.proc.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.proc.wait(WAIT_S), 0, exporter.stderr())
        self.assertIn("exporter stopped", exporter.stderr())
        # The board's transfer was stopped, and the port is free again.
        sim.command("status")
        wait_for("the status line", lambda: "automatic transfer" in sim.output())
        self.assertIn("automatic transfer 0,", sim.output())
        out = subprocess.run([CLI, "read", "0x0F02"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_promtool_accepts_odd_port_names(self):
        """Quotes, backslashes, a line feed and bytes that are not UTF-8 in port
        names, of a board that answers (a link to its tty) and of ports that are
        not there: the text stays valid and every board keeps its series."""
        sim = self.simulator("--scenario", "idle")
        folder = self.folder()
        odd = os.path.join(folder, 'q"b\\n\nl\udcff\udcc3(')  # \udcXX: the byte XX
        os.symlink(os.path.join(sim.host, "dev", "ttyACM0"), odd)
        missing = [os.path.join(folder, name) for name in ('gone"\\', "gone\udcfe\udcff", "caf\u00e9\n")]
        args = ["--interval", "100", "--port", odd]
        for name in missing:
            args += ["--port", name]
        exporter = self.start(*args)
        text = wait_for("the odd board up", lambda: (lambda t: t if metric(t, "pyl71_up", board="0") == 1
                                                     else None)(exporter.metrics()))
        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # Invalid bytes are shown as \xHH; the rest as the text format escapes it.
        shown = folder + '/q\\"b\\\\n\\nl\\\\xFF\\\\xC3('
        self.assertEqual(metric(text, "pyl71_up", port=shown), 1, text)
        series = [line for line in text.splitlines() if line.startswith("pyl71_board_state{")]
        self.assertEqual(len(series), 4 * 5)
        for port in (folder + '/gone\\"\\\\', folder + "/gone\\\\xFE\\\\xFF", folder + "/caf\u00e9\\n"):
            self.assertEqual(metric(text, "pyl71_board_state", port=port, state="absent"), 1, port)

    def test_sigterm_ends_the_exporter_with_clients_connected(self):
        self.simulator("--scenario", "idle")
        exporter = self.start("--interval", "100")
        host, port = exporter.address.split(":")
        idle = [socket.create_connection((host, int(port)), timeout=30) for _ in range(8)]
        kept = http.client.HTTPConnection(host, int(port), timeout=30)
        kept.request("GET", "/metrics")
        self.assertIn(b"\npyl71_up{", kept.getresponse().read())
        idle[0].sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")  # half a request
        exporter.proc.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.proc.wait(WAIT_S), 0, exporter.stderr())
        self.assertIn("exporter stopped", exporter.stderr())
        for s in idle:
            self.assertEqual(s.recv(100), b"")  # closed by the exporter
            s.close()
        kept.close()

    def test_a_web_config_that_cannot_be_used_is_refused_at_start(self):
        folder = self.folder()
        unknown = os.path.join(folder, "unknown.yml")
        with open(unknown, "w") as f:
            f.write("basic_auth_users: {}\nhttp_server_config:\n  http2: true\n")
        # A key that is no key, and a client CA file without a certificate.
        tls = TestCertificates(folder)
        with open(tls.path("server.key"), "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
        bad_key = tls.web_config()
        no_ca = os.path.join(folder, "no-ca.yml")
        with open(no_ca, "w") as f:
            f.write("tls_server_config:\n  cert_file: ca.crt\n  key_file: ca.key\n"
                    "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: unknown.yml\n")
        for path, message in [(unknown, unknown + ":2: unknown key"),
                              (os.path.join(folder, "absent.yml"), "cannot read"),
                              (bad_key, "cert_file and key_file: "),
                              (no_ca, "client_ca_file: ")]:
            out = subprocess.run([CLI, "exporter", "--web-config", path], capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(out.returncode, 2, out.stderr)
            self.assertIn(message, out.stderr)
            self.assertNotIn("listening", out.stderr)

    def test_wrong_command_line_is_refused_before_listening(self):
        for args, message in [(["--reg", "NOPE"], "no register"), (["--word", "x=0x21"], "even"),
                              (["--listen", "nowhere"], "HOST:PORT")]:
            out = subprocess.run([CLI, "exporter", *args], capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn(message, out.stderr, args)
        out = subprocess.run([CLI, "--board", "1", "exporter"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 2)
        self.assertIn("options after its name", out.stderr)


class Link(ExporterTest):
    def test_each_board_has_its_own_series(self):
        sim = self.simulator("--scenario", "idle", "--boards", "2", "--identity", "1")
        first = os.path.join(sim.host, "dev", "ttyACM0")
        exporter = self.start("--interval", "100", "--port", first, "--board", "1", "--board", "3",
                              "--reg", "IDR")
        text = wait_for("both boards up", lambda: (lambda t: t if metric(t, "pyl71_up", board="0") == 1 and
                                                   metric(t, "pyl71_up", board="1") == 1 else None)(exporter.metrics()))
        self.assertEqual(metric(text, "pyl71_up", board="0", port=first), 1)
        self.assertEqual(metric(text, "pyl71_word", board="0", name="IDR"), 1)
        self.assertEqual(metric(text, "pyl71_word", board="1", name="IDR"), 2)
        self.assertEqual(metric(text, "pyl71_up", board="3"), 0)  # no such board: down, not an error

    def test_boards_named_as_the_other_commands_name_them(self):
        """--usb-path and --board 0,1 as the other commands take them."""
        self.simulator("--scenario", "idle", "--boards", "3", "--identity", "1")
        listed = subprocess.run([CLI, "list", "--json"], capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        third = json.loads(listed.stdout)["boards"][2]
        exporter = self.start("--interval", "100", "--usb-path", third["usb"], "-b", "0,1",
                              "--reg", "IDR")
        text = wait_for("three boards up", lambda: (lambda t: t if [
            metric(t, "pyl71_up", board=b) for b in ("0", "1", "2")] == [1, 1, 1] else None)(exporter.metrics()))
        self.assertEqual(metric(text, "pyl71_word", board="2", port=third["port"], name="IDR"), 3)

    def test_board_unplugged_and_replugged_shows_down_then_up(self):
        sim = self.simulator("--scenario", "network")
        exporter = self.start("--interval", "100", "--timeout", "300")
        wait_for("up", lambda: metric(exporter.metrics(), "pyl71_up", board="0") == 1)
        sim.command("hang-up")
        wait_for("down", lambda: metric(exporter.metrics(), "pyl71_up", board="0") == 0)
        # Unplugged: absent, not merely silent.
        wait_for("absent", lambda: metric(exporter.metrics(), "pyl71_board_state", state="absent") == 1)
        text = exporter.metrics()
        self.assertIsNone(metric(text, "pyl71_member_stations"))  # no stale state while down
        self.assertGreaterEqual(metric(text, "pyl71_link_losses_total"), 1)
        sim.command("replug")
        # A replugged simulator stays silent until told otherwise.
        sim.command("silent off")
        wait_for("up again", lambda: metric(exporter.metrics(), "pyl71_up", board="0") == 1)
        self.assertEqual(exporter.proc.poll(), None)

    def test_busy_absent_and_unreachable_boards_are_told_apart(self):
        """A second exporter on a board that the first one holds sees it busy,
        held by the first; no such board is absent, a network port nobody serves
        unreachable; the board is up for the second once the first lets it go."""
        self.simulator("--scenario", "idle")
        first = self.start("--interval", "100")
        wait_for("the first exporter's board up", lambda: metric(first.metrics(), "pyl71_up") == 1)
        nobody = f"socket://127.0.0.1:{free_port()}"
        second = self.start("--interval", "100", "--board", "0", "--board", "3",
                            "--port", "/dev/pyl71-test-no-such-tty", "--port", nobody)

        def states():
            text = second.metrics()
            return {label: next((s for s in ("up", "busy", "absent", "unreachable", "not_answering")
                                 if metric(text, "pyl71_board_state", state=s, **{key: label}) == 1), None)
                    for key, label in (("board", "0"), ("board", "3"),
                                       ("port", "/dev/pyl71-test-no-such-tty"), ("port", nobody))}

        want = {"0": "busy", "3": "absent", "/dev/pyl71-test-no-such-tty": "absent", nobody: "unreachable"}
        wait_for("the states", lambda: states() == want)
        text = second.metrics()
        self.assertEqual(metric(text, "pyl71_board_holder_pid", board="0"), first.proc.pid)
        self.assertEqual(metric(text, "pyl71_up", board="0"), 0)
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.proc.wait(WAIT_S), 0)
        wait_for("up for the second", lambda: metric(second.metrics(), "pyl71_board_state",
                                                      board="0", state="up") == 1)
        self.assertIsNone(metric(second.metrics(), "pyl71_board_holder_pid"))

    def test_a_silent_board_is_told_from_an_absent_one(self):
        sim = self.simulator("--scenario", "idle")
        exporter = self.start("--interval", "100", "--timeout", "300")
        wait_for("up", lambda: metric(exporter.metrics(), "pyl71_board_state", state="up") == 1)
        sim.command("silent on")
        wait_for("not answering", lambda: metric(exporter.metrics(), "pyl71_board_state",
                                                 state="not_answering") == 1)
        self.assertEqual(metric(exporter.metrics(), "pyl71_up"), 0)
        sim.command("silent off")
        wait_for("up again", lambda: metric(exporter.metrics(), "pyl71_board_state", state="up") == 1)

    def test_time_out_and_recovery_are_counted(self):
        sim = self.simulator("--scenario", "idle")
        exporter = self.start("--interval", "100", "--timeout", "300")
        wait_for("up", lambda: metric(exporter.metrics(), "pyl71_up") == 1)
        sim.command("drop 1")

        def timed_out():
            text = exporter.metrics()
            return text if (metric(text, "pyl71_timeouts_total") or 0) >= 1 else None

        text = wait_for("a time-out", timed_out)
        # The library says by its code whether its recovery succeeded (9) or not (10).
        recovered = metric(text, "pyl71_request_errors_total", code="9") or 0
        failed = metric(text, "pyl71_request_errors_total", code="10") or 0
        self.assertEqual(recovered + failed, metric(text, "pyl71_timeouts_total"))
        self.assertEqual(recovered, metric(text, "pyl71_recoveries_total"))
        # The link failed with the time-out: the board is opened again.
        wait_for("up after the time-out", lambda: (lambda t: metric(t, "pyl71_up") == 1 and
                                                   metric(t, "pyl71_link_losses_total") >= 1)(exporter.metrics()))


class Prometheus(ExporterTest):
    def test_a_prometheus_server_scrapes_the_board(self):
        # Ten member flags, in the first word and in both bytes of the last one (an
        # exporter that counts only part of the 64 flags falls short; the chip keeps
        # MFR from the host's writes, so the simulator starts with them), START and
        # GMM set, and a chosen word.
        self.simulator("--scenario", "idle", "--mfr", "0x8001000000000F0F")
        for args in (["write", "0x366", "0x8100"],
                     ["write", "0x20", "0xBEEF"]):
            out = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
        exporter = self.start("--interval", "200", "--word", "marker=0x20")
        query = self.prometheus(f"    static_configs:\n      - targets: ['{exporter.address}']\n")
        for expr, value in [('pyl71_member_stations{job="pyl71",board="0"}', 10),
                            ("pyl71_station_started", 1), ("pyl71_station_gmm", 1),
                            ('pyl71_word{name="marker"}', 0xBEEF), ("pyl71_up", 1),
                            ('up{job="pyl71"}', 1)]:
            wait_for(expr, lambda: query(expr) == value, timeout=120, period=0.5)
        self.assertGreater(query("pyl71_requests_total"), 0)
        query.server.terminate()
        self.assertEqual(query.server.wait(60), 0)

    def test_prometheus_scrapes_over_https_with_basic_auth(self):
        self.simulator("--scenario", "idle")
        tls = TestCertificates(self.folder())
        exporter = self.start("--interval", "200", "--web-config", tls.web_config(),
                              context=tls.client_context(), headers=tls.authorization("s3cret"))
        self.assertEqual(exporter.scheme, "https")
        wait_for("up over https", lambda: metric(exporter.metrics(), "pyl71_up") == 1)
        # No password, or a wrong one: 401 with the challenge, and no figures.
        for headers in ({}, tls.authorization("wrong")):
            request = urllib.request.Request(f"https://{exporter.address}/metrics", headers=headers)
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(request, timeout=30, context=tls.client_context())
            self.assertEqual(refused.exception.code, 401, headers)
            self.assertIn("Basic", refused.exception.headers["WWW-Authenticate"])
            self.assertNotIn("pyl71_up", refused.exception.read().decode())
        # Plain HTTP to the TLS port gets no answer.
        host, port = exporter.address.split(":")
        plain = http.client.HTTPConnection(host, int(port), timeout=30)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            plain.request("GET", "/metrics")
            plain.getresponse()
        plain.close()
        query = self.prometheus(
            "    scheme: https\n"
            f"    tls_config:\n      ca_file: {tls.ca}\n"
            "    basic_auth:\n      username: prometheus\n      password: s3cret\n"
            f"    static_configs:\n      - targets: ['{exporter.address}']\n")
        for expr, value in [('up{job="pyl71"}', 1), ('pyl71_up{job="pyl71",board="0"}', 1),
                            ('pyl71_board_state{job="pyl71",state="up"}', 1)]:
            wait_for(expr, lambda: query(expr) == value, timeout=120, period=0.5)
        query.server.terminate()
        self.assertEqual(query.server.wait(60), 0)

    def test_client_certificates_are_checked_as_the_file_asks(self):
        self.simulator("--scenario", "idle")
        tls = TestCertificates(self.folder())
        exporter = self.start("--web-config", tls.web_config(client_auth="RequireAndVerifyClientCert"),
                              context=tls.client_context(with_certificate=True))
        self.assertEqual(exporter.get("/")[0], 200)
        self.assertEqual(http_get(f"https://{exporter.address}/", context=tls.client_context())[0], 403)


class TestCertificates:
    """A CA, a server certificate for 127.0.0.1 and a client certificate made
    with openssl, and the web configuration file that uses them."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = self.path("ca.crt")
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", self.path("ca.key"), "-out", self.ca, "-days", "2",
                     "-subj", "/CN=pyl71 test CA")
        for name, extension in (("server", "subjectAltName=IP:127.0.0.1"),
                                ("client", "extendedKeyUsage=clientAuth")):
            with open(self.path(f"{name}.ext"), "w") as f:
                f.write(extension + "\n")
            self.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", self.path(f"{name}.key"), "-out", self.path(f"{name}.csr"),
                         "-subj", f"/CN=pyl71 test {name}")
            self.openssl("x509", "-req", "-in", self.path(f"{name}.csr"), "-CA", self.ca,
                         "-CAkey", self.path("ca.key"), "-CAcreateserial", "-days", "2",
                         "-out", self.path(f"{name}.crt"), "-extfile", self.path(f"{name}.ext"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *args):
        out = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr

    def web_config(self, client_auth=None):
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import crypt
        hashed = crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16))
        text = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
        if client_auth:
            text += f"  client_auth_type: {client_auth}\n  client_ca_file: ca.crt\n"
        else:
            text += f"basic_auth_users:\n  prometheus: {hashed}\n"
        with open(self.path("web.yml"), "w") as f:
            f.write(text)
        return self.path("web.yml")

    def client_context(self, with_certificate=False):
        context = ssl.create_default_context(cafile=self.ca)
        if with_certificate:
            context.load_cert_chain(self.path("client.crt"), self.path("client.key"))
        return context

    @staticmethod
    def authorization(password):
        import base64
        token = base64.b64encode(f"prometheus:{password}".encode()).decode()
        return {"Authorization": f"Basic {token}"}


if __name__ == "__main__":
    unittest.main()
