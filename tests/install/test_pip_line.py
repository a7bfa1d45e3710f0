"""The README's install line for the Python module, run exactly as the README
writes it, in a fresh virtual environment made by Debian's python3, with no
package index (the network is closed to pip)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SYSTEM_PYTHON = "/usr/bin/python3"


def readme_install_lines():
    """The shell lines of the code block after the README's pip-install mark."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"<!-- pip-install -->\n```\n(.*?)```", text, re.S)
    assert block, "the README has no <!-- pip-install --> block"
    return block.group(1)


@unittest.skipUnless(os.path.exists(SYSTEM_PYTHON), "needs the system's python3")
class PipLine(unittest.TestCase):
    def test_the_readme_line_installs_into_a_fresh_venv_without_an_index(self):
        work = tempfile.mkdtemp(prefix="pyl71-pip-")
        self.addCleanup(shutil.rmtree, work, True)
        # The source's python/ as a checkout has it, without what a build left.
        shutil.copytree(os.path.join(SOURCE, "python"), os.path.join(work, "python"),
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8",
               # No index: a line that needs one fails here as on a machine without one.
               "PIP_INDEX_URL": "http://127.0.0.1:9/", "PIP_NO_CACHE_DIR": "1",
               "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
        script = "set -e\n" + readme_install_lines()
        out = subprocess.run(["bash", "-c", script], cwd=work, env=env, capture_output=True,
                             text=True, timeout=600)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        venv_python = os.path.join(work, ".venv", "bin", "python")
        shown = subprocess.run([venv_python, "-m", "pip", "show", "-f", "pyl71"], env=env,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("pyl71/pytest_plugin.py", shown.stdout)
        # Installed in the venv, not read from the copied source.
        where = subprocess.run([venv_python, "-c", "import pyl71.images, os; "
                                "print(os.path.dirname(pyl71.images.__file__))"],
                               cwd="/", env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(where.returncode, 0, where.stderr)
        self.assertTrue(where.stdout.strip().startswith(os.path.join(work, ".venv")), where.stdout)


if __name__ == "__main__":
    unittest.main()
