"""The pytest plugin of the pyl71 package, run by pytest itself (pytester):
sample board tests against the simulated board, against a board named on
the command line, the options, the trace on a failure and the simulator
controls. Each inner run is a pytest child process with the plugin loaded as
the installed package's entry point would load it."""

import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

from simhost import SimHost

pytest_plugins = ["pytester"]

PLUGIN = ("-p", "pyl71.pytest_plugin")
TRACE_LINE = re.compile(r"^\(\d+\.\d{6}\) (tx|rx) [0-9A-F]{2} \d+ ", re.M)

SAMPLE = """
import pyl71
import pytest

def test_station_runs(pyl71_board):
    assert pyl71_board.read_word(pyl71.chip.SCR) & pyl71.chip.SCR_START

def test_word_written_comes_back(pyl71_board):
    pyl71_board.write_word(0x20, 0x1234)
    assert pyl71_board.read_word(0x20) == 0x4321, "a deliberate failure"

def test_controls(pyl71_sim, pyl71_board):
    pyl71_sim.snapshot()
"""


def run(pytester, *args, timeout=240):
    return pytester.runpytest_subprocess(*PLUGIN, "-p", "no:cacheprovider", "-rs", *args,
                                         timeout=timeout)


def test_passing_and_failing_tests_on_the_simulated_board_with_the_trace(pytester):
    pytester.makepyfile(test_sample=SAMPLE)
    trace = pytester.path / "frames.txt"
    result = run(pytester, f"--pyl71-trace={trace}")
    result.assert_outcomes(passed=2, failed=1)
    out = result.stdout.str()
    # The failing test's report carries its last frames: the write and the read.
    section = out[out.index("pyl71 frames"):]
    assert TRACE_LINE.search(section), out
    assert re.search(r"tx [0-9A-F]{2} \d+ 0020", section), section
    # Its own frames only, after a line that says so: not the SCR read of the
    # test before it.
    assert "--- frames of this test" in section, section
    assert not re.search(r"tx [0-9A-F]{2} \d+ 0366", section), section
    assert "a deliberate failure" in out
    # The whole run is kept.
    frames = TRACE_LINE.findall(trace.read_text())
    assert "tx" in frames and "rx" in frames


def test_no_frames_are_attached_without_a_trace(pytester):
    pytester.makepyfile(test_sample=SAMPLE)
    result = run(pytester, "-k", "written")
    result.assert_outcomes(failed=1, deselected=2)
    assert "pyl71 frames" not in result.stdout.str()


@pytest.mark.parametrize("args, message", [
    (["--pyl71-board", "0", "--pyl71-port", "/dev/ttyACM0"], "name the board twice"),
    (["--pyl71-board", "-1"], "counts from 0"),
    (["--pyl71-board", "one"], "invalid int value"),
    (["--pyl71-port", "host:2000"], "takes the path of a tty"),
    (["--pyl71-trace", "/nonexistent-dir/frames.txt"], "cannot create"),
])
def test_wrong_options_are_usage_errors(pytester, args, message):
    pytester.makepyfile(test_sample=SAMPLE)
    result = run(pytester, *args, timeout=120)
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert message in result.stderr.str()


def test_options_are_listed_in_the_help(pytester):
    result = run(pytester, "--help", timeout=120)
    for option in ("--pyl71-port", "--pyl71-board", "--pyl71-trace"):
        result.stdout.fnmatch_lines([f"*{option}*"])


@pytest.fixture
def lab_board():
    """A board that the inner run does not start: for it, a real board."""
    with SimHost("--scenario", "network") as sim:
        yield os.path.join(sim.host, "dev", "ttyACM0")


@pytest.mark.parametrize("choice", ["port", "resolved port", "board", "url"])
def test_a_named_board_is_used_and_the_simulator_controls_are_skipped(pytester, lab_board, choice):
    pytester.makepyfile(test_sample="""
        import pyl71
        import pytest

        def test_on_the_lab_board(pyl71_board):
            pyl71_board.write_word(0x40, 0xBEEF)
            assert pyl71_board.read_word(0x40) == 0xBEEF

        def test_needs_the_simulator(pyl71_sim, pyl71_board):
            pyl71_sim.silent()

        @pytest.mark.pyl71_sim(scenario="idle")
        def test_idle_chip(pyl71_board):
            assert pyl71_board.read_word(pyl71.chip.SCR) == 0
    """)
    if choice == "url":
        if shutil.which("ser2net") is None:
            pytest.skip("ser2net is not installed")
        from test_network_port import Ser2net
        server = Ser2net(lab_board)
        url = f"socket://127.0.0.1:{server.raw}"
    args = {"port": lambda: ["--pyl71-port", lab_board],
            "resolved port": lambda: ["--pyl71-port", os.path.realpath(lab_board)],
            "board": lambda: ["--pyl71-board", "0"],
            "url": lambda: ["--pyl71-port", url]}[choice]()
    try:
        result = run(pytester, *args)
    finally:
        if choice == "url":
            server.close()
    # The marked test wants the simulated board: skipped on this one.
    result.assert_outcomes(passed=1, skipped=2)
    result.stdout.fnmatch_lines(["*SKIPPED*pyl71_sim needs the simulated board*real one*"])
    # The inner run wrote to this board, and started no board of its own.
    from pyl71 import Board
    with Board(0) as board:
        assert board.read_word(0x40) == 0xBEEF


def test_simulator_controls_and_a_fresh_simulator_after_a_fault(pytester, monkeypatch):
    # The silent board answers none of the recovery's tries: short ones (the
    # library's test-only setting), since their time is not what is tested here.
    monkeypatch.setenv("PYL71_TEST_RECOVERY_TRY_MS", "100")
    pytester.makepyfile(test_sample="""
        import pyl71
        import pytest

        def test_silence_times_out(pyl71_sim, pyl71_board):
            assert pyl71_sim.scenario == "network"
            pyl71_board.set_timeout_ms(200)
            pyl71_sim.silent()
            with pytest.raises(pyl71.PylError) as e:
                pyl71_board.read_word(0x20)
            assert e.value.timed_out

        def test_the_next_test_has_a_board_that_answers(pyl71_board):
            pyl71_board.set_timeout_ms(2000)
            assert pyl71_board.board_id() == 0

        def test_unplug_and_replug(pyl71_sim):
            pyl71_sim.hang_up()
            assert "hung up" in pyl71_sim.status()
            pyl71_sim.replug()
            pyl71_sim.silent(False)
            with pyl71.Board(0) as board:
                assert board.board_id() == 0

        @pytest.mark.pyl71_sim(scenario="idle", identity=2)
        def test_marker_starts_the_idle_scenario(pyl71_sim, pyl71_board):
            assert pyl71_sim.scenario == "idle"
            assert pyl71_board.read_word(pyl71.chip.SCR) == 0
            assert pyl71_board.board_id() == 2

        @pytest.mark.pyl71_sim(replay="run.vcd", loop=True)
        def test_replay(pyl71_board):
            assert pyl71_board.read_word(0x20) == 0xABCD

        @pytest.mark.pyl71_sim(sceanrio="idle")
        def test_misspelt_marker(pyl71_board):
            pass
    """)
    pytester.path.joinpath("run.vcd").write_text(
        "$timescale 1us $end\n$scope module chip $end\n$var wire 16 ! gm_0020 $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\nb1010101111001101 !\n#1000000\n")
    result = run(pytester, "-v")
    result.assert_outcomes(passed=5, errors=1)
    result.stdout.fnmatch_lines(["*does not know sceanrio*"])


def test_the_installed_package_brings_the_plugin(tmp_path):
    """pip install makes pytest load the plugin through its entry point."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
    # Debian's python with its pytest and setuptools, seen through the venv.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(tmp_path / "venv")],
                   check=True, timeout=300)
    shutil.copytree(source, tmp_path / "src")
    python = str(tmp_path / "venv" / "bin" / "python")
    pip = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-cache-dir",
                          str(tmp_path / "src")], capture_output=True, text=True, timeout=600)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_board.py").write_text(
        "def test_identity(pyl71_board):\n    assert pyl71_board.board_id() == 0\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([python, "-m", "pytest", "-p", "no:cacheprovider", "-v", "tests"], env=env,
                         capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "test_identity PASSED" in out.stdout
    assert str(tmp_path / "venv") in subprocess.run(
        [python, "-c", "import pyl71.pytest_plugin as p; print(p.__file__)"], env=env, capture_output=True,
        text=True, timeout=60, cwd=tmp_path).stdout


@pytest.mark.skipif(not os.environ.get("PYL71_INSTALL_ROOT"),
                    reason="needs the tree that cmake --install made (ctest install.local.pytest_plugin)")
def test_the_installed_tree_brings_the_plugin(pytester, monkeypatch):
    """cmake --install (and the Debian package) writes the package's metadata
    with the entry point, so that pytest finds the fixtures there too."""
    sites = glob.glob(os.path.join(os.environ["PYL71_INSTALL_ROOT"], "usr", "local", "lib", "python3*",
                                   "dist-packages"))
    assert len(sites) == 1, sites
    monkeypatch.setenv("PYTHONPATH", sites[0])
    pytester.makepyfile(test_board=f"""
        import pyl71

        def test_identity(pyl71_board):
            assert pyl71.__file__.startswith({sites[0]!r})
            assert pyl71_board.board_id() == 0
    """)
    result = pytester.run(sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-v", timeout=300)
    result.assert_outcomes(passed=1)
