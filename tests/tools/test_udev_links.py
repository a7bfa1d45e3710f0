"""The udev rules' stable links /dev/pyl71/by-serial/SERIAL and
/dev/pyl71/by-path/PATH, matched against the simulator's fake device tree.

Where udevadm can check the rules file it does; the matching itself is done
here, key by key as udev does it, on the tree that pyl71-sim --fake-host builds
(udevadm test reads only the real /sys)."""

import fnmatch
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "..", "packaging", "70-pyl71usbqrs.rules")
SIM = os.environ.get("PYL71_SIM", "")

KEY = re.compile(r'\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|=|:=)\s*"([^"]*)"\s*,?')


def parse_rules(path):
    rules = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            keys, pos = [], 0
            while pos < len(line):
                m = KEY.match(line, pos)
                if not m:
                    raise ValueError("cannot read %r at %d" % (line, pos))
                keys.append(m.groups())
                pos = m.end()
            rules.append(keys)
    return rules


class Device:
    """A sysfs folder: its name, subsystem and attribute files."""

    def __init__(self, path, subsystem):
        self.path, self.subsystem = path, subsystem
        self.name = os.path.basename(path)

    def attr(self, name):
        try:
            with open(os.path.join(self.path, name)) as f:
                return f.read().rstrip("\n")
        except OSError:
            return None


def tty_and_parents(sys_root, tty):
    """The tty and its parents up to the USB device, as the fake tree lays them out."""
    interface = os.path.realpath(os.path.join(sys_root, "class/tty", tty, "device"))
    usb_device = os.path.dirname(interface)
    return Device(os.path.join(sys_root, "class/tty", tty), "tty"), [
        Device(interface, "usb"),
        Device(usb_device, "usb"),
    ]


def apply(rules, action, device, parents):
    """The SYMLINK values of the rules that match, with $attr{} and $id filled in;
    GOTO jumps to its LABEL, as udev does."""
    links = []
    index = 0
    while index < len(rules):
        keys = rules[index]
        index += 1
        if not all(fnmatch.fnmatchcase(action, v) == (op == "==")
                   for k, _, op, v in keys if k == "ACTION"):
            continue
        if not all(fnmatch.fnmatchcase(device.subsystem, v)
                   for k, _, op, v in keys if k == "SUBSYSTEM"):
            continue
        parent_keys = [(k, a, v) for k, a, op, v in keys if k in ("ATTRS", "SUBSYSTEMS")]
        matched = None
        for candidate in [device] + parents:
            values = [candidate.subsystem if k == "SUBSYSTEMS" else candidate.attr(a)
                      for k, a, v in parent_keys]
            if all(value is not None and fnmatch.fnmatchcase(value, v)
                   for value, (k, a, v) in zip(values, parent_keys)):
                matched = candidate
                break
        if parent_keys and matched is None:
            continue
        for k, a, op, v in keys:
            if k == "SYMLINK":
                value = v.replace("$id", matched.name if matched else "")
                value = re.sub(r"\$attr\{([^}]*)\}",
                               lambda m: (device.attr(m.group(1)) or matched.attr(m.group(1)) or ""),
                               value)
                links.append(value)
        goto = [v for k, _, op, v in keys if k == "GOTO"]
        if goto:
            index = next(i for i, r in enumerate(rules) if ("LABEL", None, "=", goto[0]) in r) + 1
    return links


class UdevLinks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rules = parse_rules(RULES)

    def test_rules_file_checks_where_udevadm_can(self):
        udevadm = shutil.which("udevadm")
        if not udevadm:
            self.skipTest("no udevadm on this host")
        probe = subprocess.run([udevadm, "verify", "--help"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("this udevadm has no verify")
        done = subprocess.run([udevadm, "verify", RULES], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    @unittest.skipUnless(SIM, "PYL71_SIM names the simulator")
    def test_links_on_the_fake_device_tree(self):
        with tempfile.TemporaryDirectory() as folder:
            sim = subprocess.Popen([SIM, "--boards", "2", "--scenario", "idle", "--fake-host",
                                    folder, "--end-on-eof"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                for line in sim.stdout:
                    if line.startswith("ready"):
                        break
                sys_root = os.path.join(folder, "sys")
                # Board 0 has a serial number of its own, board 1 none (the
                # simulator gives each one: taken away here).
                with open(os.path.join(sys_root, "devices/usb1/1-1/serial"), "w") as f:
                    f.write("PYL0001\n")
                os.remove(os.path.join(sys_root, "devices/usb1/1-2/serial"))
                cases = [
                    ("ttyACM0", "add", ["pyl71/by-serial/PYL0001", "pyl71/by-path/1-1"]),
                    ("ttyACM1", "add", ["pyl71/by-path/1-2"]),
                    ("ttyACM0", "remove", []),
                ]
                for tty, action, expected in cases:
                    device, parents = tty_and_parents(sys_root, tty)
                    self.assertEqual(apply(self.rules, action, device, parents), expected,
                                     tty + " " + action)
            finally:
                sim.stdin.close()
                sim.wait(timeout=60)
                sim.stdout.close()

    def test_foreign_devices_get_no_link(self):
        with tempfile.TemporaryDirectory() as folder:
            usb = os.path.join(folder, "devices/usb1/1-4")
            interface = os.path.join(usb, "1-4:1.0")
            os.makedirs(interface)
            os.makedirs(os.path.join(folder, "class/tty/ttyACM3"))
            os.symlink(interface, os.path.join(folder, "class/tty/ttyACM3/device"))
            for name, value in (("idVendor", "0403"), ("idProduct", "6001"), ("serial", "FT1")):
                with open(os.path.join(usb, name), "w") as f:
                    f.write(value + "\n")
            device, parents = tty_and_parents(folder, "ttyACM3")
            self.assertEqual(apply(self.rules, "add", device, parents), [])


if __name__ == "__main__":
    unittest.main()
