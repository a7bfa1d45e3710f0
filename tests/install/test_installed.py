"""An installed tree, as a user gets it: `cmake --install` under /usr/local
(LocalInstall) or the Debian packages unpacked into a scratch root
(DebianPackages). Its files and where they are, its manual pages and bash
completion, programs built against it with pkg-config and with CMake's
find_package, its hardening, its pyl71, pyl71-sim and Python module against the
simulated board, and the editor started from its program folder.

Run one class: python3 -m unittest test_installed.LocalInstall (with
PYL71_INSTALL_ROOT) or test_installed.DebianPackages (with PYL71_DEB_DIR)."""

import fnmatch
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from simhost import SimHost

VERSION = "3.0.0"
PACKAGES = ("libpyl71usbqrs3", "libpyl71usbqrs-dev", "pyl71-tools", "pyl71-editor", "python3-pyl71")

C_PROGRAM = ('#include <stdio.h>\n#include <pyl71usbqrs.h>\n'
             'int main(void) {\n  unsigned v = (unsigned)PylGetVersion();\n'
             '  uint8_t gm[PYL71_GM_BYTES];\n'
             '  printf("%x %s %u\\n", v, PylErrorText(PylGetLastError()), (unsigned)sizeof gm);\n'
             '  return 0;\n}\n')

# The chip's header alone, as strict C89 without the library: what a program
# that only needs the addresses (the editor, a firmware tool) builds with.
CHIP_PROGRAM = ('#include <stdio.h>\n#include <pyl71chip.h>\n'
                'static const unsigned char mfr[PYL71_MFR_BYTES] = {0};\n'
                'int main(void) {\n'
                '  printf("%#x %#x %#x %d %d\\n", PYL71_SCR, PYL71_BCR, PYL71_MFR + (unsigned)sizeof mfr,\n'
                '         PYL71_MAX_BLOCK_WORDS, (PYL71_BCR_WIDTH_MASK >> PYL71_BCR_WIDTH_SHIFT));\n'
                '  return 0;\n}\n')


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, check=True, **kw)


class TreeChecks:
    """The checks every installed tree passes. A subclass sets root (the scratch
    root), prefix (below root), libdir (below prefix), python_dir, udev_rules
    (below root), with_editor and hardened, and env_for_programs()."""

    @classmethod
    def collect(cls):
        cls.usr = os.path.join(cls.root, cls.prefix)
        cls.files = {os.path.relpath(os.path.join(d, f), cls.root)
                     for d, _, fs in os.walk(cls.root) for f in fs}
        cls.links = {f for f in cls.files if os.path.islink(os.path.join(cls.root, f))}

    def path(self, below_prefix):
        return os.path.join(self.usr, below_prefix)

    def man_page(self, name, section):
        for candidate in (f"share/man/man{section}/{name}.{section}", f"share/man/man{section}/{name}.{section}.gz"):
            if os.path.join(self.prefix, candidate) in self.files:
                return self.path(candidate)
        self.fail(f"no manual page {name}({section})")

    def env_for_programs(self):
        return {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYL71_LIBRARY", "PYTHONPATH")}

    def test_layout(self):
        expected = ["bin/pyl71", "bin/pyl71-sim", "include/pyl71usbqrs.h", "include/pyl71boards.h",
                    "include/pyl71chip.h",
                    f"{self.libdir}/libpyl71usbqrs.so.3", f"{self.libdir}/libpyl71usbqrs.so",
                    f"{self.libdir}/pkgconfig/pyl71usbqrs.pc",
                    f"{self.libdir}/cmake/pyl71usbqrs/pyl71usbqrsConfig.cmake",
                    f"{self.libdir}/cmake/pyl71usbqrs/pyl71usbqrsConfigVersion.cmake",
                    "share/bash-completion/completions/pyl71",
                    f"{self.python_dir}/pyl71/__init__.py", f"{self.python_dir}/pyl71/_chip.py"]
        if self.with_editor:
            expected += ["bin/pyl71-editor", "lib/pyl71/PylEditor71J", "lib/pyl71/libUSB_HZP71.so",
                         "lib/pyl71/libpyl71usbqrs.so", "lib/pyl71/MORAFIX.FON", "lib/pyl71/MORAGO_B.FON",
                         "share/applications/pyl71-editor.desktop",
                         "share/icons/hicolor/scalable/apps/pyl71-editor.svg"]
        for f in expected:
            self.assertIn(os.path.join(self.prefix, f), self.files)
        self.assertIn(self.udev_rules, self.files)
        self.assertFalse([f for f in self.files if "__pycache__" in f])

    def test_manual_pages_pass_mandoc_lint(self):
        pages = [("pyl71", 1), ("pyl71-sim", 1), ("pyl71usbqrs", 3)]
        if self.with_editor:
            pages.append(("pyl71-editor", 1))
        for name, section in pages:
            with self.subTest(page=name):
                out = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", self.man_page(name, section)],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))

    def test_bash_completion(self):
        """Commands, options and the numbers of the boards present, from the
        installed completion, as bash-completion loads it."""
        pyl71 = self.path("bin/pyl71")
        script = ('source /usr/share/bash-completion/bash_completion\nsource "$1"\nshift\n'
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
                  '_pyl71\nprintf "%s\\n" "${COMPREPLY[*]}"\n')
        cases = [(["re"], "read record regs restore"),
                 (["read", "bc"], "BCR BCR.LONG BCR.OWN BCR.BPS BCR.SA"),
                 (["write", "SCR.ST"], "SCR.START"),
                 (["regs", "SCR", "MS"], "MSCR MSLR MSRR"),
                 (["write", "BCR", "--f"], "--force"),
                 (["save", "--areas", "m"], "mail"),
                 (["restore", "--d"], "--dry-run"),
                 (["--board", "1", "pro"], "protect"),
                 (["protect", ""], "read write dump"),
                 (["watch", "--in"], "--interval"),
                 (["--bo"], "--board"),
                 (["--board", ""], "0 1")]
        with SimHost("--boards", "2", "--scenario", "idle", program=self.path("bin/pyl71-sim")):
            env = self.env_for_programs()
            for words, expected in cases:
                with self.subTest(words=words):
                    out = run("bash", "-c", script, "complete",
                              self.path("share/bash-completion/completions/pyl71"), pyl71, *words, env=env)
                    self.assertEqual(out.stdout.strip(), expected)

    def build_and_run(self, pkg_config_flags=None):
        """Builds v.c with the pkg-config flags given, else with CMake's
        find_package, and returns what the program prints."""
        work = tempfile.mkdtemp(prefix="pyl71-prog-")
        try:
            with open(os.path.join(work, "v.c"), "w") as f:
                f.write(C_PROGRAM)
            exe = os.path.join(work, "v")
            if pkg_config_flags is not None:
                run("cc", "-Wall", "-Werror", os.path.join(work, "v.c"), "-o", exe, *pkg_config_flags)
            else:
                with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.25)\nproject(v C)\n"
                            f"find_package(pyl71usbqrs {VERSION.split('.')[0]} REQUIRED)\n"
                            "add_executable(v v.c)\ntarget_link_libraries(v PRIVATE pyl71usbqrs::pyl71usbqrs)\n")
                build = os.path.join(work, "build")
                run("cmake", "-S", work, "-B", build, f"-DCMAKE_PREFIX_PATH={self.usr}",
                    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
                run("cmake", "--build", build)
                exe = os.path.join(build, "v")
            return run(exe, env=dict(os.environ, LD_LIBRARY_PATH=self.path(self.libdir))).stdout
        finally:
            shutil.rmtree(work)

    def test_pkg_config_builds_a_program(self):
        env = dict(os.environ, PKG_CONFIG_LIBDIR=self.path(f"{self.libdir}/pkgconfig"),
                   PKG_CONFIG_SYSROOT_DIR=self.root)
        flags = run("pkg-config", "--cflags", "--libs", "pyl71usbqrs", env=env).stdout.split()
        self.assertEqual(self.build_and_run(flags), "300 success 512\n")

    def test_find_package_builds_a_program(self):
        self.assertEqual(self.build_and_run(), "300 success 512\n")

    def test_chip_header_alone_builds_a_c89_program(self):
        work = tempfile.mkdtemp(prefix="pyl71-chip-")
        try:
            source, exe = os.path.join(work, "c.c"), os.path.join(work, "c")
            with open(source, "w") as f:
                f.write(CHIP_PROGRAM)
            run("cc", "-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I", self.path("include"),
                source, "-o", exe)
            self.assertEqual(run(exe).stdout, "0x366 0x356 0x318 1024 63\n")
        finally:
            shutil.rmtree(work)

    def test_hardened(self):
        """PIE, full RELRO (relro + bindnow) and the stack protector, as the
        distribution's build flags give them."""
        if not self.hardened:
            self.skipTest("built without the hardening flags (PYL71_HARDENING=OFF)")
        programs = ["bin/pyl71", "bin/pyl71-sim"] + (["lib/pyl71/PylEditor71J"] if self.with_editor else [])
        libraries = [f"{self.libdir}/libpyl71usbqrs.so.3"] + (["lib/pyl71/libUSB_HZP71.so"] if self.with_editor else [])
        for f in programs + libraries:
            with self.subTest(file=f):
                out = run("readelf", "-h", "-l", "-d", "-W", "--dyn-syms", self.path(f)).stdout
                self.assertIn("GNU_RELRO", out)
                self.assertRegex(out, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags: NOW")
                self.assertIn("Type:                              DYN", out)  # PIE for programs
                if f in programs[:1] + libraries[:1]:
                    self.assertIn("__stack_chk_fail", out)

    def test_installed_programs_and_module_on_the_simulator(self):
        env = self.env_for_programs()
        with SimHost("--identity", "2", "--scenario", "idle", program=self.path("bin/pyl71-sim")):
            env.update(PYL71_SYSFS_ROOT=os.environ["PYL71_SYSFS_ROOT"], PYL71_DEV_ROOT=os.environ["PYL71_DEV_ROOT"])
            pyl71 = self.path("bin/pyl71")
            run(pyl71, "write", "0x0010", "0xBEEF", env=env)
            self.assertIn("beef", run(pyl71, "read", "0x0010", env=env).stdout.lower())
            code = "import pyl71; b = pyl71.Board(0); print(b.board_id(), hex(b.read_word(0x10))); b.close()"
            env.update(PYTHONPATH=self.path(self.python_dir), PYTHONDONTWRITEBYTECODE="1",
                       PYL71_LIBRARY=self.path(f"{self.libdir}/libpyl71usbqrs.so.3"))
            self.assertEqual(run(sys.executable, "-c", code, env=env).stdout, "2 0xbeef\n")

    def test_udev_rules(self):
        with open(os.path.join(self.root, self.udev_rules)) as f:
            rules = [line for line in f if line.strip() and not line.startswith("#")]
        text = "".join(rules)
        self.assertIn('ATTRS{idVendor}=="203c", ATTRS{idProduct}=="4302", ENV{ID_MM_DEVICE_IGNORE}="1"', text)
        self.assertTrue(any('SUBSYSTEM=="tty"' in r and 'TAG+="uaccess"' in r and "203c" in r for r in rules))

    def test_editor_version(self):
        if not self.with_editor:
            self.skipTest("no editor in this build")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.assertEqual(run(self.path("bin/pyl71-editor"), "--version", env=env).stdout, f"PylEditor71J {VERSION}\n")

    def test_editor_folder_holds_the_earlier_revision(self):
        if not self.with_editor:
            self.skipTest("no editor in this build")
        lib = self.path("lib/pyl71/libpyl71usbqrs.so")              # the name the wrapper loads
        code = "import ctypes,sys; l=ctypes.CDLL(sys.argv[1]); print(hex(l.PylGetVersion()))"
        self.assertEqual(run(sys.executable, "-c", code, lib).stdout.strip(), "0x100")

    def test_editor_starts_from_its_folder(self):
        """The launcher on the PATH runs the editor from the program folder, which
        binds the wrapper and the earlier revision beside it, not the build's."""
        if not self.with_editor:
            self.skipTest("no editor in this build")
        folder = self.path("lib/pyl71")
        wanted = {os.path.join(folder, "libUSB_HZP71.so"), os.path.join(folder, "libpyl71usbqrs.so.1")}
        with SimHost("--scenario", "idle", program=self.path("bin/pyl71-sim")):
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            env.pop("LD_LIBRARY_PATH", None)
            p = subprocess.Popen([self.path("bin/pyl71-editor")], env=env,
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


class LocalInstall(TreeChecks, unittest.TestCase):
    """`cmake --install` with the default prefix /usr/local, into
    PYL71_INSTALL_ROOT (as DESTDIR)."""

    @classmethod
    def setUpClass(cls):
        cls.root = os.environ["PYL71_INSTALL_ROOT"]
        if not os.path.isdir(os.path.join(cls.root, "usr/local")):
            raise AssertionError(f"nothing installed under {cls.root}/usr/local")
        cls.prefix = "usr/local"
        cls.libdir = os.environ["PYL71_INSTALL_LIBDIR"]
        cls.python_dir = f"lib/python3.{sys.version_info.minor}/dist-packages"
        cls.udev_rules = "etc/udev/rules.d/70-pyl71usbqrs.rules"
        cls.with_editor = os.environ.get("PYL71_WITH_EDITOR") == "1"
        cls.hardened = os.environ.get("PYL71_HARDENED") == "1"
        cls.collect()

    def env_for_programs(self):
        env = super().env_for_programs()
        if os.environ.get("PYL71_RUN_PATH") != "1":        # configured for /usr: no run path
            env["LD_LIBRARY_PATH"] = self.path(self.libdir)
        return env

    def test_nothing_outside_the_prefix_but_the_udev_rules(self):
        self.assertEqual({f for f in self.files if not f.startswith("usr/local/")}, {self.udev_rules})


class DebianPackages(TreeChecks, unittest.TestCase):
    """The five packages of PYL71_DEB_DIR, each of which must be there, unpacked
    into one scratch root."""

    @classmethod
    def setUpClass(cls):
        deb_dir = os.environ["PYL71_DEB_DIR"]
        cls.debs = {}
        for name in PACKAGES:
            found = glob.glob(os.path.join(deb_dir, f"{name}_*.deb"))
            if len(found) != 1:
                raise AssertionError(f"expected one package {name} in {deb_dir}, found {found}")
            cls.debs[name] = found[0]
        cls.root = tempfile.mkdtemp(prefix="pyl71-deb-")
        cls.contents = {}
        for name, deb in cls.debs.items():
            run("dpkg-deb", "-x", deb, cls.root)
            listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
            cls.contents[name] = {line.split()[5][2:] for line in listing if not line.startswith("d")}
        multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
        cls.prefix = "usr"
        cls.libdir = f"lib/{multiarch}"
        cls.python_dir = "lib/python3/dist-packages"
        cls.udev_rules = "lib/udev/rules.d/70-pyl71usbqrs.rules"
        cls.with_editor = True
        cls.hardened = True
        cls.collect()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def env_for_programs(self):
        # Where the dynamic linker finds the library once the package is installed.
        return dict(super().env_for_programs(), LD_LIBRARY_PATH=self.path(self.libdir))

    def field(self, package, name):
        return run("dpkg-deb", "-f", self.debs[package], name).stdout.strip()

    def control_file(self, package, name):
        work = tempfile.mkdtemp(prefix="pyl71-ctl-")
        try:
            run("dpkg-deb", "-e", self.debs[package], work)
            with open(os.path.join(work, name)) as f:
                return f.read()
        finally:
            shutil.rmtree(work)

    def test_each_package_holds_its_own_files(self):
        ma = self.libdir
        owned = {
            "libpyl71usbqrs3": [f"usr/{ma}/libpyl71usbqrs.so.3"],
            "libpyl71usbqrs-dev": ["usr/include/pyl71usbqrs.h", "usr/include/pyl71boards.h",
                                   "usr/include/pyl71chip.h", f"usr/{ma}/libpyl71usbqrs.so",
                                   f"usr/{ma}/pkgconfig/pyl71usbqrs.pc", f"usr/{ma}/cmake/pyl71usbqrs/*.cmake",
                                   "usr/share/man/man3/pyl71usbqrs.3.gz"],
            "pyl71-tools": ["usr/bin/pyl71", "usr/bin/pyl71-sim", "usr/share/bash-completion/completions/pyl71",
                            "usr/share/man/man1/pyl71.1.gz", "usr/share/man/man1/pyl71-sim.1.gz", self.udev_rules,
                            "usr/share/metainfo/*.metainfo.xml", "usr/lib/systemd/system/pyl71-exporter.service",
                            "usr/lib/systemd/system/pyl71-serve@.service"],
            "pyl71-editor": ["usr/bin/pyl71-editor", "usr/lib/pyl71/*", "usr/share/applications/pyl71-editor.desktop",
                             "usr/share/icons/hicolor/scalable/apps/pyl71-editor.svg",
                             "usr/share/man/man1/pyl71-editor.1.gz"],
            "python3-pyl71": ["usr/lib/python3/dist-packages/pyl71/*", "usr/lib/python3/dist-packages/pyl71-*.dist-info/*"],
        }
        for package, patterns in owned.items():
            with self.subTest(package=package):
                files = {f for f in self.contents[package] if not f.startswith(f"usr/share/doc/{package}/")}
                for f in files:
                    self.assertTrue(any(fnmatch.fnmatch(f, p) for p in patterns), f"{f} in {package}")
                for p in patterns:
                    self.assertTrue(any(fnmatch.fnmatch(f, p) for f in files), f"{p} missing from {package}")
                self.assertIn(f"usr/share/doc/{package}/copyright", self.contents[package])

    def test_library_symbols_and_shlibs(self):
        """The symbols file names exactly what the library exports, so that
        programs built against it get the right dependency."""
        lines = self.control_file("libpyl71usbqrs3", "symbols").splitlines()
        self.assertEqual(lines[0].split()[:2], ["libpyl71usbqrs.so.3", "libpyl71usbqrs3"])
        listed = {line.split()[0].split("@")[0] for line in lines[1:] if line.startswith(" ")}
        nm = run("nm", "-D", "--defined-only", self.path(f"{self.libdir}/libpyl71usbqrs.so.3")).stdout
        exported = {line.split()[-1].split("@")[0] for line in nm.splitlines() if " T " in line}
        self.assertEqual(listed, exported)
        self.assertTrue(exported and all(s.startswith("Pyl") for s in exported), exported)
        self.assertEqual(self.control_file("libpyl71usbqrs3", "shlibs").split()[:3],
                         ["libpyl71usbqrs", "3", "libpyl71usbqrs3"])
        self.assertIn("ldconfig", self.control_file("libpyl71usbqrs3", "triggers"))

    def test_dependencies(self):
        depends = {p: self.field(p, "Depends") for p in PACKAGES}
        self.assertIn(f"libpyl71usbqrs3 (= {VERSION}", depends["libpyl71usbqrs-dev"])
        self.assertIn("libpyl71usbqrs3 (>=", depends["pyl71-tools"])
        self.assertNotIn("qt6", depends["pyl71-tools"])          # the command line needs no Qt
        self.assertIn("libqt6widgets6", depends["pyl71-editor"])
        self.assertIn("libpyl71usbqrs3", depends["python3-pyl71"])
        self.assertIn("python3", depends["python3-pyl71"])
        self.assertEqual(self.field("python3-pyl71", "Architecture"), "all")
        for p in PACKAGES:
            self.assertEqual(self.field(p, "Version"), VERSION)


if __name__ == "__main__":
    unittest.main()
