#!/usr/bin/env python3
"""The editor's command line as a person types it: the program answers --help
and --version and refuses bad lines with status 2, all without a display.

  command_line_check.py PROGRAM
"""
import os
import subprocess
import sys

# (arguments, PYL71_LANG or None, exit status, text expected in the output)
CASES = [
    (["--help"], None, 0, "--lang en|ja"),
    (["-h"], None, 0, "--port NAME"),
    (["--version"], None, 0, "PylEditor71J "),
    (["--lang", "xx"], None, 2, "--lang takes en or ja"),
    (["--lang"], None, 2, "--lang needs a value"),
    (["--board", "x"], None, 2, "--board takes a board number"),
    (["--board", "-3"], None, 2, "--board takes a board number"),
    (["--port", "a:b"], None, 2, "--port takes the path of a tty"),
    (["--port", "/dev/null", "--board", "1"], None, 2, "name the board twice"),
    (["--colour"], None, 2, "unknown option --colour"),
    ([], "fr", 2, "PYL71_LANG takes en or ja"),
    (["--lang", "de", "--help"], None, 2, "--lang takes en or ja"),
]


def main():
    program = sys.argv[1]
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PYL71_LANG")}
    faults = []
    for args, lang, status, text in CASES:
        case_env = dict(env)
        if lang is not None:
            case_env["PYL71_LANG"] = lang
        run = subprocess.run([program] + args, env=case_env, capture_output=True, text=True,
                             timeout=60, stdin=subprocess.DEVNULL)
        out = run.stdout + run.stderr
        line = " ".join(args) + ("" if lang is None else " (PYL71_LANG=%s)" % lang)
        if run.returncode != status:
            faults.append("%s: status %d, not %d\n%s" % (line, run.returncode, status, out))
        elif text not in out:
            faults.append("%s: %r not in\n%s" % (line, text, out))
        elif status == 2 and run.stdout:
            faults.append("%s: a refusal goes to stderr, not stdout" % line)
    for fault in faults:
        print(fault)
    print("%d passed, %d failed" % (len(CASES) - len(faults), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
