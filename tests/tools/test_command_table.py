"""The bash completion that the build makes of the command table, and the
manual page, against what pyl71 itself says each command takes."""
import os
import re
import subprocess
import unittest

CLI = os.environ["PYL71_CLI"]
COMPLETION = os.environ["PYL71_COMPLETION"]
MANUAL = os.environ["PYL71_MANUAL"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

SCRIPT = ('source "$1"\nsource "$2"\nshift 2\n'
          'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
          '_pyl71\nprintf "%s\\n" "${COMPREPLY[@]}"\n')


def complete(*words):
    out = subprocess.run(["bash", "-c", SCRIPT, "complete", BASH_COMPLETION, COMPLETION, CLI, *words],
                         capture_output=True, text=True, timeout=60, check=True)
    return set(out.stdout.split())


def pyl71(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)


# The commands that read their own options after their name.
OWN_OPTIONS = ("exporter", "serve")


def help_of(command):
    args = (command, "--help") if command in OWN_OPTIONS else ("help", command)
    out = pyl71(*args)
    assert out.returncode == 0, out.stderr
    return out.stdout


def options_in(help_text):
    """The option names of the help's option lines ("  --board N, -b N  ...")."""
    names = set()
    for line in help_text.splitlines():
        if re.match(r"^  -", line):
            for label in re.split(r",\s+", line.strip().split("  ")[0]):
                names.add(label.split()[0])
    return names


@unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion is not installed")
class Completion(unittest.TestCase):
    def test_each_command_is_offered_the_options_its_help_names(self):
        commands = complete("")
        self.assertIn("read", commands)
        self.assertIn("exporter", commands)
        for command in sorted(commands - {"help"}):
            with self.subTest(command=command):
                self.assertEqual(complete(command, "-"), options_in(help_of(command)))

    def test_a_commands_form_chooses_its_options(self):
        cases = [(["write", "0x10", "-"], "--verify", "--json"),
                 (["write", "SCR", "-"], "--force", "--verify"),
                 (["protect", "read", "-"], "--json", "--verify"),
                 (["protect", "write", "-"], "--board", "--json")]
        for words, offered, not_offered in cases:
            with self.subTest(words=words):
                options = complete(*words)
                self.assertIn(offered, options)
                self.assertNotIn(not_offered, options)

    def test_port_offers_network_urls_and_ttys(self):
        offered = complete("read", "--port", "")
        self.assertTrue({"socket://", "rfc2217://"} <= offered, offered)
        self.assertTrue(any(o.startswith("/dev/tty") for o in offered), offered)
        self.assertEqual(complete("read", "--port", "rfc"), {"rfc2217://"})
        self.assertEqual(complete("--port", "sock"), {"socket://"})

    def test_help_completes_command_names(self):
        self.assertEqual(complete("help", "pro"), {"protect"})


class Manual(unittest.TestCase):
    def test_the_manuals_commands_are_the_table_s(self):
        page = subprocess.run(["mandoc", "-T", "utf8", "-O", "width=400", MANUAL],
                              capture_output=True, text=True, timeout=60, check=True).stdout
        page = re.sub(".\b", "", page)
        section = page.split("\n   Commands\n", 1)[1].split("\n   Options\n", 1)[0]
        items = {line.strip() for line in section.splitlines() if re.match(r"^ {5}\S", line)}
        synopses = set()
        for command in sorted(complete("")):
            for line in help_of(command).splitlines():
                match = re.match(r"^(?:Usage:|      ) pyl71 (?:\[OPTIONS\] )?(.*)$", line)
                if match and command not in OWN_OPTIONS:
                    synopses.add(match.group(1))
        self.assertEqual({i for i in items if i.split()[0] not in OWN_OPTIONS}, synopses)
        # The item of a command that reads its own options names each of them.
        for command in OWN_OPTIONS:
            with self.subTest(command=command):
                item = next(i for i in items if i.startswith(command + " "))
                for option in options_in(help_of(command)) - {"--help", "-h", "-b"}:
                    self.assertIn(option, item)


if __name__ == "__main__":
    unittest.main()
