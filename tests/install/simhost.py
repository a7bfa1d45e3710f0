"""The board simulator as a child process with its own host device tree."""

import os
import shutil
import signal
import subprocess
import tempfile
import time


def cpu_seconds(pid):
    """User + system CPU time of a process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class SimHost:
    """Runs `pyl71-sim --fake-host DIR` and points the library at DIR through
    PYL71_SYSFS_ROOT and PYL71_DEV_ROOT (in os.environ, which the library and
    child processes read)."""

    def __init__(self, *options, program=None):
        self.dir = tempfile.mkdtemp(prefix="pyl71-test-")
        self.host = os.path.join(self.dir, "host")
        self.log = open(os.path.join(self.dir, "sim.log"), "w+")
        self.proc = subprocess.Popen([program or os.environ["PYL71_SIM"], "--fake-host", self.host, *options],
                                     stdout=self.log, stderr=subprocess.STDOUT)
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

    def hang_up(self):
        """Ends the simulator at once: its pseudo-terminals close under the
        library, which then sees a hang-up as after an unplug."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
