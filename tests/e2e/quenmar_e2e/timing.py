"""One time scale for every limit that stands for "the program (or a tool) answers".

A loaded machine answers later, not differently: QUENMAR_E2E_TIME_SCALE (a number >= 1, default 1)
multiplies those limits: the waits of the harness, each scenario's own bound, the limits the
driven pages keep and the latencies the scenarios hold. What a scenario proves stays the same; a
program that stops answering still fails, only later. Limits that are the program's own (the 5 s
it waits for an installation when it ends) are not scaled, only the slack around them.
"""
import os

VARIABLE = "QUENMAR_E2E_TIME_SCALE"


def _read():
    text = os.environ.get(VARIABLE, "").strip()
    if not text:
        return 1.0
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 1.0 <= value <= 100.0:
        raise SystemExit(f"e2e: {VARIABLE}={text!r} must be a number from 1 to 100")
    return value


SCALE = _read()


def limit(seconds):
    """`seconds` on this machine's time scale."""
    return seconds * SCALE


def limit_ms(ms):
    return int(ms * SCALE)
