"""The program under load, as a busy portal page and a busy desktop make it: 10,000 page calls at
once and 100,000 one after another, on the main path and on the fall-back path, with every promise
settling once with its own answer and the memory of the program and its web-engine processes
coming back; and 50 second launches started together while the page keeps calling."""
import json
import os
import time
import urllib.parse

from quenmar_e2e import report_page, scenario, wait_until
from quenmar_e2e import memory, timing

PORTAL = "app.quenmar.com"
DASHBOARD = f"https://{PORTAL}/dashboard"
MEMORY_SLACK = 10 * memory.MIB

# A page the test drives step by step: it fetches /e2e/step/<n> until the test serves it, runs what
# the step says and reports the result as {kind: "step", n, result}. TIME_SCALE (the harness's time
# scale) multiplies the page's own limits on how long the program may take to answer.
DRIVER_JS = r"""
var internals = window.__SHELL_INTERNALS__;
function inv(cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

// An answer that finds no waiting callback (a second answer to one call) shows as this warning.
var strayAnswers = 0;
var pageWarn = console.warn;
console.warn = function (first) {
  if (String(first).indexOf('no callback with id') >= 0) strayAnswers++;
  return pageWarn.apply(console, arguments);
};

// The calls a portal page makes, each with an answer of its own. Several echo the call's number
// back, so an answer given to the wrong call shows.
var BADGE_TEXT = 'invalid args `count` for command `set_badge`: ';
function kind(i) {
  switch (i % 5) {
    case 0: return { cmd: 'set_badge', args: { count: i }, want: { ok: true, value: null } };
    case 1: return { cmd: 'set_badge', args: { count: 'n' + i },
                     want: { ok: false, value: BADGE_TEXT + 'invalid type: string "n' + i + '", expected u32' } };
    case 2: return { cmd: 'plugin:notification|is_permission_granted', args: {}, want: { ok: true, value: true } };
    case 3: return { cmd: 'plugin:notification|x' + i, args: {},
                     want: { ok: false, value: 'Command plugin:notification|x' + i + ' not allowed by ACL' } };
    default: return { cmd: 'retry', args: {}, want: { ok: false, value: 'Command retry not allowed by ACL' } };
  }
}

// n calls, all at once ("burst") or each after the previous one settled ("sequence").
async function calls(spec) {
  var n = spec.n, settled = 0, wrong = 0, firstWrong = null, slowest = 0;
  var strayBefore = strayAnswers;
  var t0 = performance.now();
  function one(i) {
    var k = kind(i);
    var started = performance.now();
    function check(r) {
      settled++;
      slowest = Math.max(slowest, performance.now() - started);
      if (r.ok !== k.want.ok || r.value !== k.want.value) {
        wrong++;
        if (!firstWrong) firstWrong = { i: i, got: r, want: k.want };
      }
    }
    return inv(k.cmd, k.args).then(function (v) { check({ ok: true, value: v }); },
                                   function (e) { check({ ok: false, value: e }); });
  }
  if (spec.mode === 'burst') {
    var all = [];
    for (var i = 0; i < n; i++) all.push(one(i));
    await Promise.race([Promise.all(all), sleep(spec.limit_ms)]);
  } else {
    var deadline = t0 + spec.limit_ms;
    for (var j = 0; j < n && performance.now() < deadline; j++) await one(j);
  }
  var ms = performance.now() - t0;
  await sleep(200);  // a late second answer would arrive now
  return { calls: n, settled: settled, wrong: wrong, first_wrong: firstWrong, slowest_ms: slowest,
           stray_answers: strayAnswers - strayBefore, waiting_callbacks: internals.callbacks.size, ms: ms };
}

// Calls one ordinary call every `every_ms` until told to stop; reports the slowest answer.
var ticking = null;
async function tick(spec) {
  var state = { calls: 0, answered: 0, slowest_ms: 0, unanswered: 0, stop: false };
  ticking = state;
  while (!state.stop) {
    var started = performance.now();
    var answered = false;
    var done = inv('set_badge', { count: state.calls + 1 }).then(function () { answered = true; },
                                                                  function () { answered = true; });
    state.calls++;
    await Promise.race([done, sleep(5000 * TIME_SCALE)]);
    if (answered) state.answered++; else state.unanswered++;
    state.slowest_ms = Math.max(state.slowest_ms, performance.now() - started);
    await sleep(spec.every_ms);
  }
  return state;
}

var onFallback = false;
var STEPS = {
  calls: calls,
  // The main path fails once (fetch refuses a header name): every later call of this page goes
  // through the message handler.
  to_fallback: async function () {
    onFallback = true;
    var r = await inv('set_badge', { count: 1 }, { headers: { 'bad header': 'x' } }).then(
      function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, value: e }; });
    return { forced: r };
  },
  tick_start: async function (spec) { tick(spec); return { started: true }; },
  tick_stop: async function () {
    ticking.stop = true;
    await sleep(100);
    var last = await inv('set_badge', { count: 7 }).then(function (v) { return v; });
    return { tick: ticking, last: last };
  }
};

setTimeout(async function () {
  for (var n = 1; ; n++) {
    var spec = null;
    while (!spec) {
      try {
        var r = await fetch('/e2e/step/' + n, { cache: 'no-store' });
        if (r.status === 200) spec = await r.json();
      } catch (e) {}
      if (!spec) await sleep(200);
    }
    var result;
    try { result = await STEPS[spec.step](spec); }
    catch (e) { result = { crashed: String(e && e.stack || e) }; }
    await e2eReport({ kind: 'step', n: n, result: result });
  }
}, 0);
"""


def driver_page(title="Pano", steps_js=""):
    """The driver page; steps_js may add entries to STEPS."""
    # Inline in HTML: "</" inside the script element would end it.
    js = (f"var TIME_SCALE = {timing.SCALE:g};\n" + DRIVER_JS + steps_js).replace("</", "<\\/")
    return report_page(title, f"<h1>{title}</h1><script>{js}</script>")


class Driver:
    """Runs the steps of the driver page one after another."""

    def __init__(self, s):
        self.s, self.n = s, 0

    def run(self, step, timeout, **spec):
        self.n += 1
        n = self.n
        self.s.step(f"page step {n}: {step} {spec}")
        self.s.portal.page(f"/e2e/step/{n}", json.dumps(dict(spec, step=step)), content_type="application/json")
        r = self.s.portal.wait_report(lambda r: r.get("kind") == "step" and r.get("n") == n,
                                      f"the page's step {n} ({step})", timeout)["result"]
        self.s.log(f"step {n} result: {json.dumps(r, ensure_ascii=False)}")
        assert "crashed" not in r, r["crashed"]
        return r


def start_driven(s, steps_js=""):
    s.portal.page("/dashboard", driver_page(steps_js=steps_js))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == DASHBOARD,
                         "the dashboard to load", 30)
    return Driver(s)


def check_calls(r, n):
    """Every call settled once, with its own answer, and left nothing waiting in the page."""
    assert r["settled"] == n, f"{n - r['settled']} of {n} calls never settled: {r}"
    assert r["wrong"] == 0, f"{r['wrong']} calls got another answer than their own, first: {r['first_wrong']}"
    assert r["stray_answers"] == 0, f"{r['stray_answers']} answers found no waiting call (answered twice): {r}"
    assert r["waiting_callbacks"] == 0, f"{r['waiting_callbacks']} callbacks left registered in the page"


class Figures:
    """What a scenario measured, in the harness log and in figures.json beside it."""

    def __init__(self, s):
        self.s, self.data = s, {}

    def add(self, name, **values):
        self.data[name] = values
        self.s.log(f"figures {name}: {json.dumps(values)}")
        with open(os.path.join(self.s.artifacts, "figures.json"), "w") as f:
            json.dump(self.data, f, indent=1)


def measure(s, what, seconds=2.0):
    sample = memory.low_sample(s.program.pid, seconds)
    s.log(f"memory {what}: {sample}")
    assert "WebKitWebProcess" in sample.names(), f"no web process among the program's processes: {sample}"
    return sample


def measure_before(s, what):
    # Long enough to catch the engine after it collected what the warm-up left.
    return measure(s, f"before {what}", seconds=5.0)


def memory_back(s, before, what, settle=30, in_all=True):
    """The program's memory after `what` comes back to within MEMORY_SLACK of `before`: its PSS
    without the file-backed part (whose share moves with whatever else runs on the machine; with
    nothing else running it is the PSS's whole change), and the anonymous part of each program, so
    that one process's collected garbage cannot hide another's leak in the sum. The engine frees
    what a page dropped a little later, so this waits up to `settle` seconds. in_all=False leaves
    out the sum and holds each program to the bound alone."""
    deadline = time.monotonic() + settle
    while True:
        after = measure(s, f"after {what}")
        growth = after.own - before.own
        grown = {name: anon - before.anon_by_name().get(name, 0) for name, anon in after.anon_by_name().items()}
        worst = max([*grown.values(), growth if in_all else 0])
        if worst <= MEMORY_SLACK or time.monotonic() >= deadline:
            break
    mib = {name: round(g / memory.MIB, 1) for name, g in grown.items()}
    assert worst <= MEMORY_SLACK, (
        f"memory without files grew by {growth / memory.MIB:.1f} MiB over {what} (anonymous, by program: {mib}; "
        f"limit {MEMORY_SLACK / memory.MIB:.0f} MiB): before {before}; after {after}")
    return after, growth


def memory_figures(before, after):
    return dict(pss_before_mib=before.mib(), pss_after_mib=after.mib(),
                growth_mib=round((after.pss - before.pss) / memory.MIB, 1),
                growth_without_files_mib=round((after.own - before.own) / memory.MIB, 1),
                anon_growth_mib=round((after.anon - before.anon) / memory.MIB, 1))


def no_toolkit_complaints(s):
    """GLib's criticals and warnings on standard error mark a misused reference or object."""
    lines = [l for l in s.program.stderr().splitlines() if "-CRITICAL **" in l or "-WARNING **" in l]
    assert not lines, f"{len(lines)} toolkit complaints, the first: {lines[:3]}"


BURST = 10_000
SEQUENCE = 100_000


def burst_and_sequence(s, d, figures, path):
    # The engine's heaps and caches grow over the first bursts before they level off (on two
    # cores it takes two); "before" is read once they have.
    s.step(f"{path} path: two bursts warm the engine")
    for _ in range(2):
        r = d.run("calls", 120, mode="burst", n=BURST, limit_ms=timing.limit_ms(90_000))
        check_calls(r, BURST)
    before = measure_before(s, f"the {path} burst")

    s.step(f"{path} path: {BURST} calls at once")
    t0 = time.monotonic()
    r = d.run("calls", 120, mode="burst", n=BURST, limit_ms=timing.limit_ms(90_000))
    check_calls(r, BURST)
    after, _ = memory_back(s, before, f"the {path} burst")
    figures.add(f"{path}_burst", calls=BURST, page_ms=round(r["ms"]), slowest_ms=round(r["slowest_ms"]),
                seconds=round(time.monotonic() - t0, 1), **memory_figures(before, after))

    s.step(f"{path} path: {SEQUENCE} calls one after another")
    t0 = time.monotonic()
    r = d.run("calls", 400, mode="sequence", n=SEQUENCE, limit_ms=timing.limit_ms(360_000))
    check_calls(r, SEQUENCE)
    after, _ = memory_back(s, before, f"the {path} sequence")
    figures.add(f"{path}_sequence", calls=SEQUENCE, page_ms=round(r["ms"]), slowest_ms=round(r["slowest_ms"]),
                seconds=round(time.monotonic() - t0, 1), **memory_figures(before, after))


@scenario("load_page_calls_main_path", timeout=600)
def load_page_calls_main_path(s):
    d = start_driven(s)
    burst_and_sequence(s, d, Figures(s), "main")
    assert s.program.running
    no_toolkit_complaints(s)


@scenario("load_page_calls_fallback_path", timeout=600)
def load_page_calls_fallback_path(s):
    d = start_driven(s)
    r = d.run("to_fallback", 20)
    assert r["forced"] == {"ok": True, "value": None}, r
    burst_and_sequence(s, d, Figures(s), "fallback")
    assert s.program.running
    no_toolkit_complaints(s)


LAUNCHES = 50
SINGLE_INSTANCE_CALL = "ExecuteCallback"


def bus_monitor(s):
    """dbus-monitor on the scenario's session bus, recording the hand-over calls and every reply."""
    path = os.path.join(s.logs, "bus-monitor.txt")
    s.procs.start("dbus-monitor", ["dbus-monitor", "--address", s.bus_address, "--profile",
                                   f"type='method_call',member='{SINGLE_INSTANCE_CALL}'",
                                   "type='method_return'", "type='error'"],
                  stdout=open(path, "wb"), stderr=open(path + ".stderr", "wb"))
    return path


def handovers(path):
    """(calls, answered, errors) of the hand-over calls that dbus-monitor saw."""
    calls, replies, errors = {}, set(), set()
    with open(path, errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            # mc time serial sender destination path interface member; mr/err time serial sender
            # destination reply_serial (err: then the error name)
            if fields[0] == "mc" and len(fields) >= 8 and fields[7] == SINGLE_INSTANCE_CALL:
                calls[(fields[3], fields[2])] = fields
            elif fields[0] in ("mr", "err") and len(fields) >= 6:
                (errors if fields[0] == "err" else replies).add((fields[4], fields[5]))
    return len(calls), len(calls.keys() & replies), len(calls.keys() & errors)


@scenario("load_second_launches_together", timeout=180)
def load_second_launches_together(s):
    """50 second launches started at once each hand over and exit with status 0, while the page
    in the running window keeps calling; afterwards the running instance still takes a deep link."""
    monitor = bus_monitor(s)
    d = start_driven(s)
    s.portal.page("/deep/after", report_page("Sonra", "<h1>Sonra</h1>"))
    d.run("tick_start", 20, every_ms=20)
    time.sleep(1)

    s.step(f"{LAUNCHES} second launches at once")
    t0 = time.monotonic()
    launches = [s.launch() for _ in range(LAUNCHES)]
    statuses = {p.label: p.wait_exit(timeout=90) for p in launches}
    seconds = time.monotonic() - t0
    bad = {label: status for label, status in statuses.items() if status != 0}
    assert not bad, f"second launches that did not end with 0: {bad}"
    assert s.program.running, "the first instance ended"
    assert len(s.display.windows("Quenmar", visible=False)) == 1, "a second launch made a window"

    r = d.run("tick_stop", 20)
    tick = r["tick"]
    assert tick["unanswered"] == 0, f"page calls went unanswered during the launches: {tick}"
    assert r["last"] is None, r

    s.step("the running instance still takes a hand-over: a deep link opens its target")
    p = s.launch(args=["quenmar://open?url=" + urllib.parse.quote_plus(f"https://{PORTAL}/deep/after")])
    assert p.wait_exit(timeout=30) == 0
    s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == f"https://{PORTAL}/deep/after",
                         "the deep link's target to load", 30)
    calls, answered, errors = wait_until(
        "dbus-monitor to see every hand-over answered",
        lambda: (lambda c: c if c[1] + c[2] >= LAUNCHES + 1 else None)(handovers(monitor)), 10)
    Figures(s).add("second_launches", launches=LAUNCHES, seconds=round(seconds, 1), handovers=calls,
                   answered=answered, errors=errors, page_calls=tick["calls"],
                   slowest_page_call_ms=round(tick["slowest_ms"]))
    assert (calls, answered, errors) == (LAUNCHES + 1, LAUNCHES + 1, 0), (calls, answered, errors)
    no_toolkit_complaints(s)
