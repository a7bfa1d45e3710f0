"""The board simulator as a child process with its own host device tree."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In the child before exec: killed when the test process dies, however it dies."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def child_options():
    """Popen arguments for a child that must not outlive its test: its own
    process group (kill_child ends it whole) and a parent-death signal."""
    return {"start_new_session": True, "preexec_fn": _die_with_parent}


def kill_child(proc):
    """Ends a child started with child_options() and everything it started."""
    if proc.returncode is None:  # not reaped yet: the group id is still this one's
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()


def wait_for(what, check, timeout=90, period=0.2):
    """Calls `check` until it returns something true, and returns that; fails
    after `timeout` seconds (generous: the machine may be heavily loaded)."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(period)
    raise AssertionError(f"{what}: not seen within {timeout} s (last: {last!r})")


def cpu_seconds(pid):
    """User + system CPU time of a process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_busy_ns():
    """Per thread of this process: the nanoseconds it has spent running or ready
    to run and waiting for a processor (the kernel's schedstat)."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                running, waiting = f.read().split()[:2]
        except (OSError, ValueError):
            continue
        out[tid] = int(running) + int(waiting)
    return out


class BusiestThread:
    """How busy the busiest thread of this process was since the object was
    made: the share of that time it ran or waited for a processor. A spinning
    thread is always one or the other, however loaded the machine (a share near
    1); processor time cannot tell, since on a loaded machine a spinner gets
    little of it."""

    def __init__(self):
        self.start = time.monotonic()
        self.before = thread_busy_ns()

    def share(self):
        span = (time.monotonic() - self.start) * 1e9
        now = thread_busy_ns()
        return max(((ns - self.before.get(tid, 0)) / span for tid, ns in now.items()), default=0.0)


class SimHost:
    """Runs `pyl71-sim --fake-host DIR` and points the library at DIR through
    PYL71_SYSFS_ROOT and PYL71_DEV_ROOT (in os.environ, which the library and
    child processes read). The simulator reads its standard input from a pipe
    this process holds and ends when the pipe closes, so it also ends when the
    test process is killed."""

    def __init__(self, *options, program=None):
        self.dir = tempfile.mkdtemp(prefix="pyl71-test-")
        self.host = os.path.join(self.dir, "host")
        # Appended to by the child (a shared offset), read from the start here.
        self.log = open(os.path.join(self.dir, "sim.log"), "a+")
        self.proc = subprocess.Popen([program or os.environ["PYL71_SIM"], "--fake-host", self.host, "--end-on-eof",
                                      *options],
                                     stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT,
                                     **child_options())
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(self.host, "dev", "ttyACM0")):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the simulator did not start:\n" + self.output())
            time.sleep(0.02)
        os.environ["PYL71_SYSFS_ROOT"] = os.path.join(self.host, "sys")
        os.environ["PYL71_DEV_ROOT"] = os.path.join(self.host, "dev")

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def command(self, line):
        """Sends one command line to the simulator (see pyl71-sim --help)."""
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def hang_up(self):
        """Ends the simulator at once: its pseudo-terminals close under the
        library, which then sees a hang-up as after an unplug."""
        kill_child(self.proc)

    def close(self):
        if self.proc.returncode is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                kill_child(self.proc)
        if self.proc.stdin:
            self.proc.stdin.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
