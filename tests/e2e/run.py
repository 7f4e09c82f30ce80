#!/usr/bin/python3
"""Runs one end-to-end scenario against the built program.

    /usr/bin/python3 tests/e2e/run.py SCENARIO PROGRAM [--artifacts DIR] [--keep]
    /usr/bin/python3 tests/e2e/run.py --list
"""
import argparse
import importlib
import os
import pkgutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

if os.path.realpath(sys.executable) != os.path.realpath(PYTHON):
    # Debian's python carries dbusmock, pyatspi and gi; another python first on PATH does not.
    os.execv(PYTHON, [PYTHON, os.path.abspath(__file__), *sys.argv[1:]])

sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from quenmar_e2e import SCENARIOS, namespace  # noqa: E402
from quenmar_e2e.scenario import run as run_scenario  # noqa: E402
from quenmar_e2e.timing import limit  # noqa: E402


def load_scenarios():
    import scenarios
    for m in pkgutil.iter_modules(scenarios.__path__):
        importlib.import_module(f"scenarios.{m.name}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", nargs="?")
    ap.add_argument("program", nargs="?")
    ap.add_argument("--artifacts", help="where logs, screenshot and stderr go (default: ./e2e-artifacts/NAME)")
    ap.add_argument("--keep", action="store_true", help="keep the scenario's work folder")
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    load_scenarios()
    if a.list:
        for name in sorted(SCENARIOS):
            entry = SCENARIOS[name]
            print(f"{name} {int(limit(entry.timeout))}" + (" packages" if entry.options.packages else ""))
        return 0
    if not a.scenario or not a.program:
        ap.error("SCENARIO and PROGRAM are required")
    entry = SCENARIOS.get(a.scenario)
    if entry is None:
        print(f"unknown scenario {a.scenario}; --list shows them", file=sys.stderr)
        return 2
    if not os.access(a.program, os.X_OK):
        print(f"program {a.program} is not an executable file", file=sys.stderr)
        return 2
    artifacts = os.path.abspath(a.artifacts or os.path.join("e2e-artifacts", a.scenario))
    if not namespace.inside():
        args = [a.scenario, os.path.abspath(a.program), "--artifacts", artifacts] + (["--keep"] if a.keep else [])
        return namespace.reexec_inside(os.path.abspath(__file__), args, timeout=limit(entry.timeout) + 30)
    tls = os.path.join(os.path.dirname(HERE), "fixtures", "tls")
    return run_scenario(a.scenario, entry.fn, entry.options, a.program, artifacts, tls, a.keep)


if __name__ == "__main__":
    sys.exit(main())
