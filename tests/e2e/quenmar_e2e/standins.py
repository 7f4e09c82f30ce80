"""Recording stand-ins, first on the program's PATH, for the programs the shell may start.

Each writes {"prog", "argv", "cwd", "time"} as one JSON line to the scenario's log, may print a
fixed text, and exits with the scenario's chosen status (0 by default). `hand_over` turns pkexec or
sudo into one that runs the command it was given, mapped to a real tool (dpkg on a throwaway root).
"""
import json
import os
import time

from .procs import wait_until

LAUNCHERS = ["xdg-open", "gio", "gnome-open", "kde-open", "kde-open5", "powershell.exe"]
PRIVILEGED = ["pkexec", "sudo"]
DIALOGS = ["zenity", "kdialog"]
DESKTOP_DB = ["xdg-mime", "update-desktop-database"]
ALL = LAUNCHERS + PRIVILEGED + DIALOGS + DESKTOP_DB
# The shell runs these at every start, to register its URL scheme with the desktop.
EVERY_START = DESKTOP_DB

SCRIPT = """#!/usr/bin/python3
import json, os, sys, time
entry = {{"prog": {name!r}, "argv": sys.argv[1:], "cwd": os.getcwd(), "time": time.time()}}
with open({log!r}, "a") as f:
    f.write(json.dumps(entry) + "\\n")
sys.stdout.write({stdout!r})
sys.exit({status})
"""

# pkexec or sudo that hands its command to a real tool: `commands` maps the command's name to the
# argument list that replaces that name. "sudo -S" reads the password from standard input first
# (recorded as "stdin") and, when `password` is set, refuses any other with status 1.
HAND_OVER = """#!/usr/bin/python3
import json, os, subprocess, sys, time
args = sys.argv[1:]
entry = {{"prog": {name!r}, "argv": args, "cwd": os.getcwd(), "time": time.time()}}
stdin = None
if args[:1] == ["-S"]:
    stdin = sys.stdin.read()
    entry["stdin"] = stdin
    args = args[1:]
with open({log!r}, "a") as f:
    f.write(json.dumps(entry) + "\\n")
password = {password!r}
if password is not None and stdin is not None and stdin != password + "\\n":
    sys.exit(1)
command = {commands!r}.get(args[0]) if args else None
if command is None:
    sys.exit(127)
sys.exit(subprocess.run(command + args[1:], stdin=subprocess.DEVNULL).returncode)
"""


class StandIns:
    def __init__(self, bindir, log, real=(), status=None, stdout=None):
        """real: names that stay the real tools (e.g. xdg-mime); status/stdout: per-name overrides."""
        self.bindir, self.log = bindir, log
        os.makedirs(bindir, exist_ok=True)
        open(log, "a").close()
        status, stdout = status or {}, stdout or {}
        self.names = [n for n in ALL if n not in real]
        for name in self.names:
            path = os.path.join(bindir, name)
            with open(path, "w") as f:
                f.write(SCRIPT.format(name=name, log=log, status=int(status.get(name, 0)),
                                      stdout=stdout.get(name, "")))
            os.chmod(path, 0o755)

    def hand_over(self, name, commands, password=None):
        """From now on `name` runs its command through `commands` (see HAND_OVER)."""
        path = os.path.join(self.bindir, name)
        with open(path, "w") as f:
            f.write(HAND_OVER.format(name=name, log=self.log, commands=dict(commands), password=password))
        os.chmod(path, 0o755)

    def calls(self, prog=None):
        with open(self.log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if prog is None or e["prog"] == prog]

    def wait_call(self, prog, timeout=10, pred=lambda e: True):
        return wait_until(f"a run of {prog}",
                          lambda: next((e for e in self.calls(prog) if pred(e)), None), timeout)

    def assert_none(self, progs=None, settle=0.0):
        """No run of progs; by default of any stand-in but those the shell runs at every start."""
        if settle:
            time.sleep(settle)
        got = [e for e in self.calls()
               if (e["prog"] not in EVERY_START if progs is None else e["prog"] in progs)]
        assert not got, f"unexpected runs of stand-ins: {got}"
