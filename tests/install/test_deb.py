"""The Debian package, unpacked into a scratch root: its files, its control
data, a program built with its pkg-config file, and its pyl71 and Python module
against the simulated board."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from simhost import SimHost


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, check=True, **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = glob.glob(os.path.join(os.environ["PYL71_DEB_DIR"], "pyl71_*.deb"))
        if len(debs) != 1:
            raise unittest.SkipTest(f"expected one package, found {debs}")
        cls.deb = debs[0]
        cls.root = tempfile.mkdtemp(prefix="pyl71-deb-")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        cls.usr = os.path.join(cls.root, "usr")
        cls.files = {os.path.relpath(os.path.join(d, f), cls.root)
                     for d, _, fs in os.walk(cls.root) for f in fs}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_layout(self):
        expected = ["usr/include/pyl71usbqrs.h", "usr/bin/pyl71", "usr/bin/pyl71-sim",
                    "usr/lib/python3/dist-packages/pyl71/__init__.py",
                    "usr/lib/udev/rules.d/70-pyl71usbqrs.rules"]
        if os.environ.get("PYL71_WITH_EDITOR") == "1":
            expected += ["usr/bin/pyl71-editor", "usr/lib/pyl71/PylEditor71J", "usr/lib/pyl71/libUSB_HZP71.so",
                         "usr/lib/pyl71/MORAFIX.FON", "usr/lib/pyl71/MORAGO_B.FON",
                         "usr/share/applications/pyl71-editor.desktop",
                         "usr/share/icons/hicolor/scalable/apps/pyl71-editor.svg"]
        for f in expected:
            self.assertIn(f, self.files)
        self.assertTrue(any(f.endswith("/libpyl71usbqrs.so.3") for f in self.files), self.files)
        self.assertTrue(any(f.endswith("/pkgconfig/pyl71usbqrs.pc") for f in self.files))
        self.assertFalse(any(f.startswith("usr/local") or "__pycache__" in f for f in self.files))

    def test_editor_folder_holds_the_earlier_revision(self):
        if os.environ.get("PYL71_WITH_EDITOR") != "1":
            self.skipTest("no editor in this build")
        folder = os.path.join(self.usr, "lib", "pyl71")
        lib = os.path.join(folder, "libpyl71usbqrs.so")
        self.assertTrue(os.path.exists(lib), os.listdir(folder))   # the name the wrapper loads
        code = ("import ctypes,sys; l=ctypes.CDLL(sys.argv[1]); print(hex(l.PylGetVersion()))")
        self.assertEqual(run(sys.executable, "-c", code, lib).stdout.strip(), "0x100")

    def test_editor_starts_from_its_folder(self):
        """The launcher on the PATH runs the editor from the program folder, which
        binds the wrapper and the earlier revision beside it, not the build's."""
        if os.environ.get("PYL71_WITH_EDITOR") != "1":
            self.skipTest("no editor in this build")
        folder = os.path.join(self.usr, "lib", "pyl71")
        wanted = {os.path.join(folder, "libUSB_HZP71.so"), os.path.join(folder, "libpyl71usbqrs.so.1")}
        with SimHost("--scenario", "idle"):
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            env.pop("LD_LIBRARY_PATH", None)
            p = subprocess.Popen([os.path.join(self.usr, "bin", "pyl71-editor")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                mapped = set()
                deadline = time.monotonic() + 30
                while not wanted <= mapped and p.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.1)
                    with open(f"/proc/{p.pid}/maps") as f:
                        mapped = {line.split()[-1] for line in f if line.rstrip().endswith(".so.1")
                                  or line.rstrip().endswith(".so")}
                self.assertIsNone(p.poll(), "the editor ended")
                self.assertLessEqual(wanted, mapped)
            finally:
                p.kill()
                p.wait()

    def test_control(self):
        depends = self.field("Depends")
        for dep in ("libc6", "libstdc++6", "python3"):
            self.assertIn(dep, depends)
        if os.environ.get("PYL71_WITH_EDITOR") == "1":
            self.assertIn("libqt6widgets6", depends)
        self.assertEqual(self.field("Package"), "pyl71")
        control = tempfile.mkdtemp(prefix="pyl71-ctl-")
        try:
            run("dpkg-deb", "-e", self.deb, control)
            with open(os.path.join(control, "shlibs")) as f:
                self.assertEqual(f.read().split("\n")[0].split()[:3], ["libpyl71usbqrs", "3", "pyl71"])
            with open(os.path.join(control, "triggers")) as f:
                self.assertIn("ldconfig", f.read())
        finally:
            shutil.rmtree(control)

    def test_udev_rules(self):
        with open(os.path.join(self.usr, "lib/udev/rules.d/70-pyl71usbqrs.rules")) as f:
            rules = [line for line in f if line.strip() and not line.startswith("#")]
        text = "".join(rules)
        self.assertIn('ATTRS{idVendor}=="203c", ATTRS{idProduct}=="4302", ENV{ID_MM_DEVICE_IGNORE}="1"', text)
        self.assertTrue(any('SUBSYSTEM=="tty"' in r and 'TAG+="uaccess"' in r and "203c" in r for r in rules))

    def test_pkg_config_builds_a_program(self):
        pc = next(f for f in self.files if f.endswith("/pyl71usbqrs.pc"))
        env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(self.root, os.path.dirname(pc)),
                   PKG_CONFIG_SYSROOT_DIR=self.root)
        flags = run("pkg-config", "--cflags", "--libs", "pyl71usbqrs", env=env).stdout.split()
        work = tempfile.mkdtemp(prefix="pyl71-pc-")
        try:
            src = os.path.join(work, "v.c")
            with open(src, "w") as f:
                f.write('#include <stdio.h>\n#include <pyl71usbqrs.h>\n'
                        'int main(void) {\n  unsigned v = (unsigned)PylGetVersion();\n'
                        '  printf("%x %s\\n", v, PylErrorText(PylGetLastError()));\n  return 0;\n}\n')
            exe = os.path.join(work, "v")
            run("cc", "-Wall", "-Werror", src, "-o", exe, *flags)
            libdir = os.path.dirname(os.path.join(self.root, next(f for f in self.files if f.endswith("libpyl71usbqrs.so.3"))))
            out = run(exe, env=dict(os.environ, LD_LIBRARY_PATH=libdir)).stdout
            self.assertEqual(out, "300 success\n")
        finally:
            shutil.rmtree(work)

    def test_installed_programs_and_module_on_the_simulator(self):
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYL71_LIBRARY", "PYTHONPATH")}
        with SimHost("--identity", "2", "--scenario", "idle", program=os.path.join(self.usr, "bin", "pyl71-sim")):
            env.update(PYL71_SYSFS_ROOT=os.environ["PYL71_SYSFS_ROOT"], PYL71_DEV_ROOT=os.environ["PYL71_DEV_ROOT"])
            pyl71 = os.path.join(self.usr, "bin", "pyl71")
            run(pyl71, "write", "0x0010", "0xBEEF", env=env)
            out = run(pyl71, "read", "0x0010", env=env).stdout
            self.assertIn("beef", out.lower())
            lib = next(os.path.join(self.root, f) for f in self.files if f.endswith("libpyl71usbqrs.so.3"))
            code = "import pyl71; b = pyl71.Board(0); print(b.board_id(), hex(b.read_word(0x10))); b.close()"
            env.update(PYTHONPATH=os.path.join(self.usr, "lib/python3/dist-packages"), PYL71_LIBRARY=lib,
                       PYTHONDONTWRITEBYTECODE="1")
            self.assertEqual(run(sys.executable, "-c", code, env=env).stdout, "2 0xbeef\n")


if __name__ == "__main__":
    unittest.main()
