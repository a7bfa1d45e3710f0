"""pytest fixtures for hardware-in-the-loop tests of a PYL-71USB-QRS board.

Installed with the pyl71 package and loaded by pytest through its `pytest11`
entry point. The same test runs on a desk without hardware (against the board
simulator, pyl71-sim, which the plugin starts with a device tree of its own)
and in a lab with a board:

    def test_station_runs(pyl71_board):
        assert pyl71_board.read_word(pyl71.chip.SCR) & pyl71.chip.SCR_START

    pytest                          # the simulated board
    pytest --pyl71-board 0          # the host's first board
    pytest --pyl71-port /dev/ttyACM3

Fixtures:
  pyl71_board  an open pyl71.Board, closed after the test.
  pyl71_sim    the simulated board's controls (faults, unplug and replug, a
               pushed snapshot); a test that asks for it is skipped when the
               run uses a real board.

The marker `pyl71_sim(scenario="idle", replay="run.vcd", speed=2, loop=True,
identity=1, options=[...])` chooses how the simulator is started for a test
(a relative replay path is taken from the test file's folder).

--pyl71-trace FILE keeps the library's frame trace of the run in FILE; the last
frames before a failure are attached to the failing test's report.

The simulator is found through the environment variable PYL71_SIM (a path),
else as pyl71-sim on PATH.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Dict, List, Optional, Sequence, Tuple

import pytest

import pyl71

# Frames shown for a failing test.
TRACE_TAIL_LINES = 40
# How long the simulator may take to come up on a loaded machine.
START_TIMEOUT_S = 30.0
_URL_SCHEMES = ("socket://", "rfc2217://")
_MARKER_KEYS = {"scenario", "replay", "speed", "loop", "identity", "boards", "options"}
_REAL_BOARD_SKIP = ("pyl71_sim needs the simulated board, and this run uses a real one "
                    "(--pyl71-port / --pyl71-board)")


def pytest_addoption(parser):
    group = parser.getgroup("pyl71", "PYL-71USB-QRS board (pyl71 fixtures)")
    group.addoption("--pyl71-port", metavar="NAME", default=None,
                    help="run the board fixtures on the board at this tty path, or on the "
                         "network port socket://HOST:PORT or rfc2217://HOST:PORT "
                         "(default: a simulated board)")
    group.addoption("--pyl71-board", metavar="N", type=int, default=None,
                    help="run the board fixtures on the host's N-th board, counting from 0 "
                         "(default: a simulated board)")
    group.addoption("--pyl71-trace", metavar="FILE", default=None,
                    help="keep the frame trace of the run in FILE; a failing test's report "
                         "shows its last frames")


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "pyl71_sim(scenario=NAME, replay=FILE, speed=X, loop=BOOL, identity=N, boards=N, "
        "options=[...]): how the simulated board of pyl71_board and pyl71_sim is started")
    port = config.getoption("pyl71_port")
    board = config.getoption("pyl71_board")
    if port is not None and board is not None:
        raise pytest.UsageError("--pyl71-port and --pyl71-board name the board twice: give one")
    if board is not None and board < 0:
        raise pytest.UsageError("--pyl71-board counts from 0")
    if port is not None and (not port or (":" in port and not port.startswith(_URL_SCHEMES))):
        raise pytest.UsageError(f"--pyl71-port takes the path of a tty, or socket://HOST:PORT or "
                                f"rfc2217://HOST:PORT, not {port!r}")
    trace = config.getoption("pyl71_trace")
    if trace:
        trace = os.path.abspath(trace)
        try:
            open(trace, "w").close()  # a fresh trace for this run; the library appends
        except OSError as e:
            raise pytest.UsageError(f"--pyl71-trace: cannot create {trace}: {e.strerror}")
        config._pyl71_env = _Environment()
        config._pyl71_env.set("PYL71_TRACE", trace)
    config._pyl71_trace = trace


def pytest_unconfigure(config):
    env = getattr(config, "_pyl71_env", None)
    if env is not None:
        env.restore()


class _Environment:
    """Variables set for the library (which reads them when a board is opened)
    and put back as they were at the end."""

    def __init__(self) -> None:
        self._saved: Dict[str, Optional[str]] = {}

    def set(self, name: str, value: str) -> None:
        self._saved.setdefault(name, os.environ.get(name))
        os.environ[name] = value

    def restore(self) -> None:
        for name, value in self._saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved.clear()


def _simulator_program() -> Optional[str]:
    return os.environ.get("PYL71_SIM") or shutil.which("pyl71-sim")


def _die_with_parent():  # pragma: no cover - runs in the child
    """In the simulator before exec: killed when the test process dies."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class SimulatedBoard:
    """pyl71-sim as a child process with its own host device tree; the
    library is pointed at the tree while it runs. The simulator reads its
    commands from a pipe this process holds and ends when the pipe closes."""

    def __init__(self, program: str, options: Sequence[str]) -> None:
        self.options = tuple(options)
        self.dir = tempfile.mkdtemp(prefix="pyl71-pytest-")
        self.host = os.path.join(self.dir, "host")
        self._env = _Environment()
        # The simulator shares this file's offset: opened for appending, its lines
        # land at the end even while output() reads from the start.
        self._log = open(os.path.join(self.dir, "sim.log"), "a+")
        try:
            self.proc = subprocess.Popen(
                [program, "--fake-host", self.host, "--end-on-eof", *self.options],
                stdin=subprocess.PIPE, stdout=self._log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=_die_with_parent)
        except OSError as e:
            self._log.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            raise RuntimeError(f"cannot start the board simulator {program}: {e}") from None
        deadline = time.monotonic() + START_TIMEOUT_S
        while not os.path.exists(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                output = self.output()
                self.close()
                raise RuntimeError(f"the board simulator did not start ({program} "
                                   f"{' '.join(self.options)}):\n{output}")
            time.sleep(0.02)
        self._env.set("PYL71_SYSFS_ROOT", os.path.join(self.host, "sys"))
        self._env.set("PYL71_DEV_ROOT", os.path.join(self.host, "dev"))

    @property
    def port(self) -> str:
        """The first board's tty in the simulator's device tree."""
        return os.path.join(self.host, "dev", "ttyACM0")

    def output(self) -> str:
        """Everything the simulator printed so far."""
        if self._log.closed:
            return ""
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def command(self, line: str) -> None:
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def close(self) -> None:
        self._env.restore()
        if self.proc.returncode is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        if self.proc.stdin:
            self.proc.stdin.close()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SimControls:
    """The simulated board's controls, as the simulator takes them on its
    standard input. Every fault applies to the requests after it; the plugin
    starts a fresh simulator for the next test that uses one."""

    def __init__(self, sim: SimulatedBoard, on_use) -> None:
        self._sim = sim
        self._on_use = on_use

    @property
    def port(self) -> str:
        """The tty of the simulated board (its link in the device tree)."""
        return self._sim.port

    @property
    def scenario(self) -> str:
        """What the chip does by itself: network (the simulator's default), idle or busy."""
        options = list(self._sim.options)
        if "--replay" in options:
            return "replay"
        return options[options.index("--scenario") + 1] if "--scenario" in options else "network"

    @property
    def options(self) -> Tuple[str, ...]:
        """The simulator's command-line options for this test."""
        return self._sim.options

    def output(self) -> str:
        """What the simulator printed so far."""
        return self._sim.output()

    def command(self, line: str) -> None:
        """Sends one command line as `pyl71-sim --help` lists them; returns once
        the simulator has carried it out."""
        self._on_use()
        self._sim.command(line)
        self.status()  # answered after the command before it

    def wait_output(self, text: str, timeout: float = 30.0, after: int = 0) -> int:
        """Waits until `text` appears in the simulator's output after position
        `after`; returns the position after it. TimeoutError when it does not."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.output()
            found = out.find(text, after)
            if found >= 0:
                return found + len(text)
            if time.monotonic() > deadline or self._sim.proc.poll() is not None:
                raise TimeoutError(f"the simulator did not print {text!r}:\n{out[after:]}")
            time.sleep(0.02)

    def drop(self, count: int) -> None:
        """Swallows the next `count` responses (the requests are carried out)."""
        self.command(f"drop {int(count)}")

    def delay(self, ms: int) -> None:
        """Delays every response by `ms` milliseconds (0: no delay)."""
        self.command(f"delay {int(ms)}")

    def wrong_length(self, count: int) -> None:
        """The next `count` responses carry one data byte too many."""
        self.command(f"wrong-length {int(count)}")

    def wrong_end(self, count: int) -> None:
        """The next `count` responses end with a wrong end byte."""
        self.command(f"wrong-end {int(count)}")

    def garbage(self, count: int) -> None:
        """Sends `count` bytes of garbage."""
        self.command(f"garbage {int(count)}")

    def stray(self) -> None:
        """Sends a stray frame start."""
        self.command("stray")

    def silent(self, on: bool = True) -> None:
        """Stops (or resumes) answering."""
        self.command("silent on" if on else "silent off")

    def snapshot(self) -> None:
        """Pushes one snapshot."""
        self.command("snapshot")

    def hang_up(self) -> None:
        """Unplugs the board: its terminal closes and it leaves the device tree."""
        self.command("hang-up")

    def replug(self) -> None:
        """Plugs the board in again on a fresh terminal; returns once it is in
        the device tree."""
        self.command("replug")
        deadline = time.monotonic() + START_TIMEOUT_S
        while not os.path.exists(self.port) and time.monotonic() < deadline:
            time.sleep(0.02)

    def status(self) -> str:
        """The simulator's status lines: each board's terminal and transfer state."""
        mark = len(self.output())
        self._sim.command("status")
        self.wait_output("requests\n", after=mark)
        return self.output()[mark:]


class _Pyl71Run:
    """What the run uses: a real board, or the simulator (started on first use,
    and again when a test wants other options or left faults behind)."""

    def __init__(self, config) -> None:
        self.port: Optional[str] = config.getoption("pyl71_port")
        self.board: Optional[int] = config.getoption("pyl71_board")
        self.real = self.port is not None or self.board is not None
        self._sim: Optional[SimulatedBoard] = None
        self._dirty = False
        self._env = _Environment()

    def simulator(self, options: Tuple[str, ...]) -> SimulatedBoard:
        if self._sim is not None and (self._dirty or self._sim.options != options):
            self._sim.close()
            self._sim = None
        if self._sim is None:
            program = _simulator_program()
            if program is None:
                pytest.fail("no board given (--pyl71-port, --pyl71-board) and no board simulator "
                            "found: install pyl71-sim or set PYL71_SIM to its path", pytrace=False)
            self._sim = SimulatedBoard(program, options)
            self._dirty = False
        return self._sim

    def touched(self) -> None:
        self._dirty = True

    def open_board(self, options: Tuple[str, ...]) -> "pyl71.Board":
        """The board the run names (by its port or its index), else the simulated one."""
        if self.port is not None:
            return pyl71.Board(port=self.port)
        if self.board is not None:
            return pyl71.Board(self.board)
        self.simulator(options)
        return pyl71.Board(0)

    def close(self) -> None:
        if self._sim is not None:
            self._sim.close()
            self._sim = None
        self._env.restore()


def _sim_options(request) -> Tuple[str, ...]:
    marker = request.node.get_closest_marker("pyl71_sim")
    if marker is None:
        return ()
    if marker.args:
        raise pytest.UsageError("the pyl71_sim marker takes keywords only "
                                "(scenario=, replay=, speed=, loop=, identity=, boards=, options=)")
    kwargs = marker.kwargs
    unknown = set(kwargs) - _MARKER_KEYS
    if unknown:
        raise pytest.UsageError(f"the pyl71_sim marker does not know {', '.join(sorted(unknown))}")
    options: List[str] = []
    if "scenario" in kwargs:
        options += ["--scenario", str(kwargs["scenario"])]
    if "boards" in kwargs:
        options += ["--boards", str(int(kwargs["boards"]))]
    if "identity" in kwargs:
        options += ["--identity", str(int(kwargs["identity"]))]
    if kwargs.get("replay"):
        replay = os.fspath(kwargs["replay"])
        if not os.path.isabs(replay):
            replay = os.path.join(os.path.dirname(str(request.node.fspath)), replay)
        options += ["--replay", replay]
    if "speed" in kwargs:
        options += ["--speed", str(float(kwargs["speed"]))]
    if kwargs.get("loop"):
        options.append("--loop")
    options += [str(o) for o in kwargs.get("options", ())]
    return tuple(options)


@pytest.fixture(scope="session")
def _pyl71_run(request):
    run = _Pyl71Run(request.config)
    yield run
    run.close()


@pytest.fixture
def pyl71_sim(request, _pyl71_run):
    """The simulated board's controls; skipped on a run with a real board."""
    if _pyl71_run.real:
        pytest.skip(_REAL_BOARD_SKIP)
    sim = _pyl71_run.simulator(_sim_options(request))
    used = []
    yield SimControls(sim, lambda: used.append(True))
    if used:
        _pyl71_run.touched()


@pytest.fixture
def pyl71_board(request, _pyl71_run):
    """An open pyl71.Board: the board the run names, else the simulated one. A
    test marked pyl71_sim wants the simulated board: skipped on a real one."""
    if _pyl71_run.real and request.node.get_closest_marker("pyl71_sim") is not None:
        pytest.skip(_REAL_BOARD_SKIP)
    board = _pyl71_run.open_board(_sim_options(request))
    yield board
    try:
        board.close()
    except pyl71.PylError:
        # A test that unplugged or silenced the simulated board leaves a board
        # whose transfer cannot be stopped; that is its point, not a fault.
        if _pyl71_run.real or "pyl71_sim" not in request.fixturenames:
            raise


def _trace_tail(path: str, lines: int, since: int = 0) -> str:
    """The last frames of the trace, from byte `since` on (where the test began)."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            start = max(since, size - 256 * lines)
            f.seek(start)
            text = f.read().decode("ascii", "replace")
    except OSError as e:
        return f"(the trace {path} cannot be read: {e.strerror})"
    split = text.splitlines()
    if start > since:
        split = split[1:]  # begun in the middle of a line
    frames = [line for line in split if line and not line.startswith("#")]
    return "\n".join(frames[-lines:]) or "(no frames)"


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    # Where this test's frames begin: the report shows none of earlier tests.
    trace = getattr(item.config, "_pyl71_trace", None)
    if trace:
        try:
            item._pyl71_trace_start = os.path.getsize(trace)
        except OSError:
            item._pyl71_trace_start = 0


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    trace = getattr(item.config, "_pyl71_trace", None)
    if not trace or not report.failed or call.when == "teardown":
        return
    board = getattr(item, "funcargs", {}).get("pyl71_board")
    if isinstance(board, pyl71.Board):
        # The library writes its trace out when the board is closed; the
        # fixture's own close after this then does nothing.
        try:
            board.close()
        except pyl71.PylError:
            pass
    since = getattr(item, "_pyl71_trace_start", 0)
    report.sections.append(
        (f"pyl71 frames of {item.nodeid} (last {TRACE_TAIL_LINES}, from {trace})",
         f"--- frames of this test, from byte {since} of the trace ---\n"
         + _trace_tail(trace, TRACE_TAIL_LINES, since)))
