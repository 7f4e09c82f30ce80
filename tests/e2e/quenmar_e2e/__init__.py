"""End-to-end harness for the Quenmar desktop shell.

Scenarios live in tests/e2e/scenarios/*.py and register themselves with @scenario; see HACKING.md.
"""
from .portal import UpAnswer, header, report_page
from .procs import Timeout, wait_until
from .registry import SCENARIOS, scenario
from .x11 import hex_rgb

__all__ = ["SCENARIOS", "Timeout", "UpAnswer", "header", "hex_rgb", "report_page", "scenario", "wait_until"]
