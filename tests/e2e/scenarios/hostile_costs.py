"""What a caller without the invoke key costs the program: a 64 MiB body from a cross-origin iframe
and a 16 MiB fall-back message, both with a wrong key, cost the UI process about their own size and
do not hold up a portal call made meanwhile; ten seconds of wrong-key requests and messages from
one page, and the answers of 20,000 calls a page makes as it is left, leave a few lines a second
and the count of the rest on standard error."""
import os
import threading
import time

from quenmar_e2e import memory, report_page, scenario, timing, wait_until

from .bridge_secrecy import open_page
from .deep_links import wait_load
from .hostile import HELD_BACK, HOSTILE_JS, ORDINARY_LIMIT_MS, WRONG_KEY, mismatches, nothing_granted, to_fallback
from .load import Figures, start_driven

FRAME_HOST = "sub.app.quenmar.com"
BODY = 64 * memory.MIB
MESSAGE = 16 * memory.MIB
FLOOD_SECONDS = 10
LOG_LIMIT = 64 * 1024

COSTS_JS = r"""
// An array of empty objects: the text that makes the largest tree per byte.
function emptyObjects(bytes) {
  var n = Math.max(0, Math.floor((bytes - 2) / 3));
  return '[' + '{},'.repeat(n) + '{}]';
}
// Ordinary calls one after another until `busy` settles, then one more: the slowest of them.
async function callsWhile(busy) {
  var done = false;
  busy.then(function () { done = true; }, function () { done = true; });
  var R = { calls: 0, slowest_ms: 0, wrong: [] };
  do {
    var r = await ordinary();
    R.calls++;
    R.slowest_ms = Math.max(R.slowest_ms, r.ms);
    if (r.answer === 'no answer' || !r.answer.ok) R.wrong.push(r.answer);
    await sleep(20);
  } while (!done);
  return R;
}
async function baseline() {
  var times = [];
  for (var i = 0; i < 9; i++) { times.push((await ordinary()).ms); await sleep(20); }
  times.sort(function (a, b) { return a - b; });
  return times[4];
}
var costFrame = null;
function frameSays(kind) {
  return new Promise(function (resolve) {
    window.addEventListener('message', function on(e) {
      if (e.data && e.data.kind === kind) { window.removeEventListener('message', on); resolve(e.data); }
    });
  });
}
STEPS.frame_body = async function (spec) {
  var R = {};
  if (!costFrame) {
    var ready = frameSays('ready');
    costFrame = document.createElement('iframe');
    costFrame.src = spec.src;
    document.body.appendChild(costFrame);
    await ready;
  }
  R.baseline_ms = await baseline();
  var sending = frameSays('sending');
  var settled = frameSays('settled');
  costFrame.contentWindow.postMessage({ kind: 'send', bytes: spec.bytes, key: WRONG }, '*');
  await sending;
  R.meanwhile = await callsWhile(settled);
  R.frame = await settled;
  return R;
};
STEPS.big_message = async function (spec) {
  var R = {};
  R.baseline_ms = await baseline();
  watchStraight();
  var head = '{"cmd":"set_badge","callback":11,"error":12,"payload":';
  var tail = ',"options":{"headers":{},"customProtocolIpcBlocked":true},"__SHELL_INVOKE_KEY__":"' + WRONG + '"}';
  var text = head + emptyObjects(spec.bytes - head.length - tail.length) + tail;
  R.length = text.length;
  window.ipc.postMessage(text);
  text = null;
  // Calls after it on the same path are handled after it.
  var settle = sleep(1500 * TIME_SCALE);
  R.meanwhile = await callsWhile(settle);
  R.straight = straight.splice(0);
  unwatchStraight();
  return R;
};
// Wrong-key requests (at most 50 open at a time) and messages, as fast as the page can send
// them, for `ms`: half the messages as the bridge writes them, half with the key first.
STEPS.flood = async function (spec) {
  watchStraight();
  var R = { posted: 0, fetched: 0, settled: 0, answered: 0 };
  var bridgeForm = message('set_badge', { count: 1 });
  var keyFirst = '{"__SHELL_INVOKE_KEY__":"' + WRONG + '","cmd":"set_badge","callback":11,"error":12,"payload":{}}';
  var open = 0;
  var t0 = performance.now();
  while (performance.now() - t0 < spec.ms) {
    for (var i = 0; i < 20; i++) { window.ipc.postMessage(i % 2 ? bridgeForm : keyFirst); R.posted++; }
    while (open < 50) {
      open++;
      R.fetched++;
      fetch('ipc://localhost/set_badge', { method: 'POST', headers: keyed(), body: '{"count":1}' })
        .then(function () { R.answered++; }, function () {})
        .then(function () { open--; R.settled++; });
    }
    await sleep(1);
  }
  for (var w = 0; w < 200 * TIME_SCALE && open > 0; w++) await sleep(50);
  R.ms = performance.now() - t0;
  R.next = await ordinary();
  R.straight = straight.splice(0);
  unwatchStraight();
  return R;
};
"""

# The cross-origin iframe: no bridge; it sends one body by hand when the page asks.
FRAME_HTML = r"""<!doctype html><html><head><meta charset="utf-8"><title>Çerçeve</title></head><body>
<script>
function emptyObjects(bytes) {
  var n = Math.max(0, Math.floor((bytes - 2) / 3));
  return '[' + '{},'.repeat(n) + '{}]';
}
window.addEventListener('message', function (e) {
  if (!e.data || e.data.kind !== 'send') return;
  var body = emptyObjects(e.data.bytes);
  var length = body.length;
  parent.postMessage({ kind: 'sending', length: length }, '*');
  var t0 = performance.now();
  fetch('ipc://localhost/set_badge', { method: 'POST', body: body,
        headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                   'Shell-Invoke-Key': e.data.key } })
    .then(function (r) { return 'status ' + r.status; }, function (err) { return 'failed: ' + err; })
    .then(function (outcome) {
      parent.postMessage({ kind: 'settled', outcome: outcome, length: length, ms: performance.now() - t0,
                           objects: typeof window.__SHELL_INTERNALS__ }, '*');
    });
  body = null;
});
parent.postMessage({ kind: 'ready' }, '*');
</script></body></html>"""


class Peak:
    """The largest PSS without files of the program's own process while a step runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _own(self):
        values = memory._rollup(self.pid)
        return values[0] - values[2] if values else 0

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, self._own())
            time.sleep(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def program_own(s, seconds=3.0):
    """The program's own PSS without files, the smallest of a few readings."""
    sample = memory.low_sample(s.program.pid, seconds)
    values = sample.procs[s.program.pid]
    return values[1] - values[3]


def costs(s, figures, what, size, run, faults):
    """Runs the step while the program's memory is watched; adds what went wrong to `faults`, so
    that every step is measured."""
    before = program_own(s)
    with Peak(s.program.pid) as peak:
        r = run()
    grown = peak.peak - before
    meanwhile = r["meanwhile"]
    figures.add(what, size_mib=size // memory.MIB, before_mib=round(before / memory.MIB, 1),
                peak_mib=round(peak.peak / memory.MIB, 1), grown_mib=round(grown / memory.MIB, 1),
                baseline_ms=round(r["baseline_ms"]), slowest_meanwhile_ms=round(meanwhile["slowest_ms"]),
                calls_meanwhile=meanwhile["calls"])
    if meanwhile["wrong"]:
        faults.append(f"{what}: calls made meanwhile got {meanwhile['wrong'][:3]}")
    if grown >= 3 * size:
        faults.append(f"{what}: the program's own memory grew by {grown / memory.MIB:.0f} MiB for "
                      f"{size // memory.MIB} MiB sent with a wrong key")
    # Its usual time: on a quiet machine within a second of the baseline call's.
    if meanwhile["slowest_ms"] >= r["baseline_ms"] + timing.limit_ms(ORDINARY_LIMIT_MS):
        faults.append(f"{what}: a portal call made meanwhile took {meanwhile['slowest_ms']:.0f} ms "
                      f"(baseline {r['baseline_ms']:.0f} ms)")
    return r


@scenario("hostile_costs_wrong_key_payloads", timeout=300)
def hostile_costs_wrong_key_payloads(s):
    s.portal.page("/e2e/cost-frame", FRAME_HTML, host=FRAME_HOST)
    d = start_driven(s, HOSTILE_JS.replace("__WRONG_KEY__", WRONG_KEY) + COSTS_JS)
    figures = Figures(s)
    faults = []

    # First: the heap that a costly step leaves to the program would hide the cost of the next one.
    to_fallback(d)
    s.step(f"a page on the fall-back path posts one {MESSAGE // memory.MIB} MiB message with a wrong key")
    r = costs(s, figures, "fallback_message", MESSAGE, lambda: d.run("big_message", 180, bytes=MESSAGE),
              faults)
    assert abs(r["length"] - MESSAGE) <= 3, r["length"]
    assert r["straight"] == [], r["straight"]

    s.step(f"a cross-origin iframe sends one {BODY // memory.MIB} MiB body of empty objects with a wrong key")
    r = costs(s, figures, "frame_body", BODY,
              lambda: d.run("frame_body", 180, src=f"https://{FRAME_HOST}/e2e/cost-frame", bytes=BODY), faults)
    assert r["frame"]["objects"] == "undefined", r["frame"]
    assert abs(r["frame"]["length"] - BODY) <= 3, r["frame"]
    assert r["frame"]["outcome"] == "failed: TypeError: Load failed", r["frame"]

    assert not faults, faults
    wait_until("both key-mismatch lines", lambda: mismatches(s)[0] >= 2, 30)
    assert mismatches(s) == (2, 0), mismatches(s)
    nothing_granted(s)


@scenario("hostile_costs_wrong_key_flood_log", timeout=180)
def hostile_costs_wrong_key_flood_log(s):
    d = start_driven(s, HOSTILE_JS.replace("__WRONG_KEY__", WRONG_KEY) + COSTS_JS)
    figures = Figures(s)
    before = os.path.getsize(s.program.stderr_path)

    s.step(f"{FLOOD_SECONDS} s of wrong-key requests and messages from one page")
    r = d.run("flood", 120, ms=FLOOD_SECONDS * 1000)
    sent = r["posted"] + r["fetched"]
    assert r["settled"] == r["fetched"] and r["answered"] == 0, r
    assert r["straight"] == [], r["straight"][:3]
    assert r["next"]["answer"] == {"ok": True, "value": None}, r["next"]

    # Every call is in the log: a line of its own, or counted in a summary once its second is over.
    wait_until("every wrong-key call written or counted", lambda: sum(mismatches(s)) >= sent, 60)
    time.sleep(1.5)
    written, held = mismatches(s)
    grown = os.path.getsize(s.program.stderr_path) - before
    figures.add("flood", seconds=FLOOD_SECONDS, posted=r["posted"], fetched=r["fetched"], lines=written,
                held_back=held, stderr_grown_bytes=grown)
    assert written + held == sent, (written, held, sent)
    assert grown < LOG_LIMIT, f"standard error grew by {grown} bytes over {sent} wrong-key calls"
    nothing_granted(s)


DROPPED = "ipc: yanıt atıldı"
LEAVING_CALLS = 20_000
LEAVE_JS = r"""
(async function () {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  var forced = await inv('set_badge', { count: 1 }, { headers: { 'bad header': 'x' } }).then(
    function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, value: e }; });
  window.addEventListener('pagehide', function () {
    for (var i = 0; i < __CALLS__; i++) inv('set_badge', { count: i });
  });
  await e2eReport({ kind: 'leaving', forced: forced });
  location.href = '/e2e/landed';
})();
"""


def dropped(s):
    """Dropped-answer lines written, and the number the summaries say were held back."""
    lines = s.program.stderr().splitlines()
    written = sum(1 for l in lines if l.startswith(DROPPED + ": çağrıyı yapan belge"))
    held = sum(int(m.group(2)) for m in map(HELD_BACK.match, lines) if m and m.group(1) == DROPPED)
    return written, held


@scenario("hostile_costs_dropped_answers_log", timeout=120)
def hostile_costs_dropped_answers_log(s):
    """A portal page on the fall-back path makes 20,000 calls as it is left: their answers are
    dropped in the web process with a few lines a second and the count of the rest."""
    s.portal.page("/e2e/leaving", report_page("Ayrılan", "<h1>Ayrılan</h1><script>"
                                              + LEAVE_JS.replace("__CALLS__", str(LEAVING_CALLS)) + "</script>"))
    s.portal.page("/e2e/landed", report_page("Varılan", "<h1>Varılan</h1>"))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, "https://app.quenmar.com/dashboard")
    before = os.path.getsize(s.program.stderr_path)
    open_page(s, "https://app.quenmar.com/e2e/leaving")
    left = s.portal.wait_report(lambda r: r.get("kind") == "leaving", "the page's first call", 30)
    assert left["forced"] == {"ok": True, "value": None}, left
    wait_load(s, "https://app.quenmar.com/e2e/landed")

    # Settled once no answer has been dropped for two seconds (the summary of the last second with it).
    def settled():
        now = dropped(s)
        time.sleep(timing.limit(2))
        return now if now == dropped(s) and sum(now) else None
    written, held = wait_until("the dropped answers to stop", settled, 60)
    grown = os.path.getsize(s.program.stderr_path) - before
    Figures(s).add("dropped_answers", calls=LEAVING_CALLS, lines=written, held_back=held, stderr_grown_bytes=grown)
    assert written + held <= LEAVING_CALLS, (written, held)
    assert written + held > 100, f"only {written + held} answers were dropped: the page was not left with its calls"
    assert grown < LOG_LIMIT, f"standard error grew by {grown} bytes over {written + held} dropped answers"
