"""Hostile portal pages: calls with 64 MiB payloads, malformed requests and messages, thousands of
headers, a wrong invoke key in a loop and commands the permission table does not grant, on the main
path and on the fall-back path. Each gets its own answer or none, the next ordinary call answers
within a second, and nothing happens that the table does not allow."""
import json
import re
import time

from quenmar_e2e import memory, report_page, scenario, timing, wait_until

from .load import Figures, measure_before, memory_back, memory_figures, no_toolkit_complaints, start_driven

# On a quiet machine; the harness's time scale stretches it on a loaded one.
ORDINARY_LIMIT_MS = 1000
BADGE_TEXT = "invalid args `count` for command `set_badge`: "
BYTES_TEXT = BADGE_TEXT + "command set_badge expected a value for key count but the IPC call used a bytes payload"
NO_ANSWER = ("no answer", "failed: TypeError: Load failed")
WRONG_KEY = "WrongKeyHostile0123."

HOSTILE_JS = r"""
var MIB = 1024 * 1024;
function outcome(p) {
  return Promise.resolve(p).then(function (v) { return { ok: true, value: v === undefined ? '<undefined>' : v }; },
    function (e) { return { ok: false, value: e instanceof Error ? e.name + ': ' + e.message : e }; });
}
// Long texts come back as their length and ends, so reports stay small.
function brief(r) {
  if (typeof r.value === 'string' && r.value.length > 400)
    return { ok: r.ok, length: r.value.length, head: r.value.slice(0, 200), tail: r.value.slice(-100) };
  return r;
}
// The next ordinary call: its answer and how long it took.
async function ordinary() {
  var t0 = performance.now();
  var r = await Promise.race([outcome(inv('set_badge', { count: 5 })),
                              sleep(5000 * TIME_SCALE).then(function () { return 'no answer'; })]);
  return { answer: r, ms: performance.now() - t0 };
}
// A request built by hand, as a page without the bridge's key sends it; settles within `wait` ms.
function handmade(headers, body, wait) {
  var sent = fetch('ipc://localhost/set_badge', { method: 'POST', headers: headers, body: body })
    .then(function (r) { return r.text().then(function (t) {
            return 'status ' + r.status + ': ' + (t.length > 400 ? t.slice(0, 400) + '...' : t); }); },
          function (e) { return 'failed: ' + e; });
  return Promise.race([sent, sleep((wait || 3000) * TIME_SCALE).then(function () { return 'no answer'; })]);
}
var WRONG = '__WRONG_KEY__';
function keyed(extra) {
  return Object.assign({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                         'Shell-Invoke-Key': WRONG }, extra || {});
}
// console.error of the page: where the shell reports a fall-back message it cannot read.
var consoleErrors = [];
var pageError = console.error;
console.error = function (first) {
  consoleErrors.push(String(first));
  return pageError.apply(console, arguments);
};
// A message as the fall-back path carries it, with a key that is not this run's.
function message(cmd, payload) {
  return JSON.stringify({ cmd: cmd, callback: 11, error: 12, payload: payload,
                          options: { headers: {}, customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: WRONG });
}
// Messages posted straight to the handler get no answer through a promise: an answer would run
// callback 11 or 12, which this page registers to see it.
var straight = [];
function watchStraight() {
  internals.callbacks.set(11, function (v) { straight.push(['ok', v]); });
  internals.callbacks.set(12, function (v) { straight.push(['error', v]); });
}
function unwatchStraight() { internals.callbacks.delete(11); internals.callbacks.delete(12); }

STEPS.big = async function () {
  var R = { ms: {} };
  async function timed(name, p) {
    var t0 = performance.now();
    var r = await p;
    R.ms[name] = Math.round(performance.now() - t0);
    return r;
  }
  R.json_pad = await timed('json_pad', outcome(inv('set_badge', { count: 3, pad: 'x'.repeat(64 * MIB) })));
  R.json_pad_next = await ordinary();
  R.bytes = await timed('bytes', outcome(inv('set_badge', new Uint8Array(64 * MIB))));
  R.bytes_next = await ordinary();
  R.echo = brief(await timed('echo', outcome(inv('set_badge', { count: 'y'.repeat(64 * MIB) }))));
  R.echo_next = await ordinary();
  R.name = brief(await timed('name', outcome(inv('z'.repeat(8 * MIB)))));
  R.name_next = await ordinary();
  if (!onFallback) {
    R.handmade = await handmade(keyed(), '{"count":' + ' '.repeat(64 * MIB) + '1}', 4000);
    R.handmade_next = await ordinary();
    R.handmade_bad = await handmade(keyed(), '{"count":1,' + ' '.repeat(64 * MIB), 4000);
    R.handmade_bad_next = await ordinary();
  } else {
    watchStraight();
    window.ipc.postMessage(message('set_badge', { count: 1, pad: 'w'.repeat(64 * MIB) }));
    window.ipc.postMessage('{"cmd":"set_badge",' + ' '.repeat(64 * MIB));
    // Handled in order: once the second one is reported on the console, both are done.
    for (var w = 0; w < 200 * TIME_SCALE && consoleErrors.length === 0; w++) await sleep(50);
    R.straight_next = await ordinary();
    await sleep(500 * TIME_SCALE);
    R.straight = straight;
    unwatchStraight();
  }
  R.console_errors = consoleErrors.splice(0).map(function (t) { return t.slice(0, 300); });
  return R;
};

// Requests built by hand, one after another: each case has headers and a body (a text, or a list
// of byte values).
STEPS.handmade = async function (spec) {
  var R = { answers: [] };
  for (var c of spec.cases) {
    var body = Array.isArray(c.body) ? new Uint8Array(c.body) : c.body;
    R.answers.push(await handmade(keyed(c.headers), body, 3000));
  }
  R.next = await ordinary();
  return R;
};

// Texts and other values posted straight to window.ipc; waits for `errors` console reports.
STEPS.messages = async function (spec) {
  watchStraight();
  consoleErrors.splice(0);
  var values = [undefined, null, 7, {}, [1, 2]];
  spec.texts.forEach(function (m) { window.ipc.postMessage(m); });
  if (spec.values) values.forEach(function (v) { window.ipc.postMessage(v); });
  for (var w = 0; w < 100 * TIME_SCALE && consoleErrors.length < spec.errors; w++) await sleep(50);
  var R = { next: await ordinary() };
  await sleep(300 * TIME_SCALE);
  R.console_errors = consoleErrors.splice(0).map(function (t) { return t.slice(0, 300); });
  R.straight = straight.splice(0);
  unwatchStraight();
  return R;
};

function manyHeaders(n, prefix) {
  var h = {};
  for (var i = 0; i < n; i++) h[(prefix || 'x-e2e-') + i] = 'v' + i;
  return h;
}

STEPS.headers = async function (spec) {
  var R = {};
  var t0 = performance.now();
  R.many = await outcome(inv('set_badge', { count: 6 }, { headers: manyHeaders(spec.n) }));
  R.many_ms = performance.now() - t0;
  R.many_next = await ordinary();
  R.long_value = await outcome(inv('set_badge', { count: 6 }, { headers: { 'x-long': 'l'.repeat(MIB) } }));
  R.long_value_next = await ordinary();
  // Headers named like the bridge's own: the bridge's values replace them.
  R.own_names = await outcome(inv('set_badge', { count: 6 }, { headers: { 'shell-invoke-key': 'mine',
    'SHELL-CALLBACK': '1', 'shell-error': 'x', 'content-type': 'text/html' } }));
  if (!onFallback) {
    R.handmade_no_key = await handmade(Object.assign(manyHeaders(spec.n), { 'Content-Type': 'application/json',
      'Shell-Callback': '1', 'Shell-Error': '2' }), '{}');
    R.handmade_wrong_key = await handmade(Object.assign(manyHeaders(spec.n), keyed()), '{}');
    R.handmade_next = await ordinary();
  }
  return R;
};

STEPS.wrong_key = async function (spec) {
  var R = {};
  var t0 = performance.now();
  if (!onFallback) {
    var all = [];
    for (var i = 0; i < spec.n; i++) all.push(handmade(keyed(), '{"count":1}', 3000));
    var answers = await Promise.all(all);
    R.answers = {};
    answers.forEach(function (a) { R.answers[a] = (R.answers[a] || 0) + 1; });
  } else {
    watchStraight();
    for (var j = 0; j < spec.n; j++) window.ipc.postMessage(message('set_badge', { count: j }));
    await sleep(1000 * TIME_SCALE);
    R.straight = straight.slice(0, 5);
    unwatchStraight();
  }
  R.loop_ms = performance.now() - t0;
  R.next = await ordinary();
  return R;
};

STEPS.ungranted = async function (spec) {
  var R = { answers: [] };
  for (var c of spec.commands) R.answers.push(brief(await outcome(inv(c, spec.args || {}))));
  R.next = await ordinary();
  return R;
};
"""

def start(s):
    return start_driven(s, HOSTILE_JS.replace("__WRONG_KEY__", WRONG_KEY))


def to_fallback(d):
    r = d.run("to_fallback", 20)
    assert r["forced"] == {"ok": True, "value": None}, r


def quick(r, *names):
    """The ordinary call after each hostile one answered, with null, within the limit."""
    for name in names:
        n = r[name]
        assert n["answer"] == {"ok": True, "value": None}, f"{name}: the next ordinary call got {n}"
        assert n["ms"] < timing.limit_ms(ORDINARY_LIMIT_MS), f"{name}: the next ordinary call took {n['ms']:.0f} ms"


def same_long_text(got, full):
    """A rejection text as the page abbreviates it (`brief`)."""
    assert (got["ok"], got["length"], got["head"], got["tail"]) == (False, len(full), full[:200], full[-100:]), got


def nothing_granted(s):
    """Nothing reached the desktop that the table does not grant (no page asked for any of it),
    and the program is still there, without complaints from the toolkit."""
    assert not s.notifications.calls("Notify"), s.notifications.calls("Notify")
    s.standins.assert_none(settle=0.5)
    assert s.program.running
    assert len(s.display.windows("Quenmar", visible=False)) == 1
    no_toolkit_complaints(s)


def mismatch_lines(s):
    return [l for l in s.program.stderr().splitlines() if WRONG_KEY in l]


MISMATCH = "ipc: çağrı anahtarı uyuşmuyor"
HELD_BACK = re.compile(r"^(.*): son 1 saniyede (\d+) satır daha yazılmadı$")


def mismatches(s, key=WRONG_KEY):
    """Key-mismatch lines written for `key`, and the number of them that the summaries say were
    held back (a few of a kind are written each second)."""
    lines = s.program.stderr().splitlines()
    written = sum(1 for l in lines if MISMATCH in l and key in l)
    held = sum(int(m.group(2)) for m in map(HELD_BACK.match, lines) if m and m.group(1) == MISMATCH)
    return written, held


def mismatch_count(s):
    return sum(mismatches(s))


@scenario("hostile_big_payloads", timeout=240)
def hostile_big_payloads(s):
    d = start(s)
    figures = Figures(s)
    for path in ("main", "fallback"):
        if path == "fallback":
            to_fallback(d)
        s.step(f"{path} path: 64 MiB payloads")
        t0 = time.monotonic()
        r = d.run("big", 120)
        figures.add(f"big_{path}", seconds=round(time.monotonic() - t0, 1),
                    **{f"{k}_ms": v for k, v in r["ms"].items()})
        assert r["json_pad"] == {"ok": True, "value": None}, r["json_pad"]
        quick(r, "json_pad_next", "echo_next", "name_next")
        # The rejections name the 64 MiB value and the 8 MiB command name they found.
        same_long_text(r["echo"], BADGE_TEXT + 'invalid type: string "' + "y" * (64 * memory.MIB) + '", expected u32')
        same_long_text(r["name"], "Command " + "z" * (8 * memory.MIB) + " not allowed by ACL")
        if path == "main":
            assert r["bytes"] == {"ok": False, "value": BYTES_TEXT}, r["bytes"]
            quick(r, "bytes_next", "handmade_next", "handmade_bad_next")
            # The key is compared before the body is read: neither body is looked at.
            assert r["handmade"] in NO_ANSWER, r["handmade"]
            assert r["handmade_bad"] in NO_ANSWER, r["handmade_bad"]
        else:
            # Raw bytes go as an array of numbers on this path: the command sees no object.
            assert r["bytes"] == {"ok": False, "value": BADGE_TEXT + "command set_badge missing required key count"}, \
                r["bytes"]
            quick(r, "bytes_next", "straight_next")
            assert r["straight"] == [], r["straight"]
            # The message that does not parse is reported on the page console, once.
            assert len(r["console_errors"]) == 1, r["console_errors"]
    wait_until("the key-mismatch lines", lambda: len(mismatch_lines(s)) >= 3, 10)
    assert len(mismatch_lines(s)) == 3, [l[:200] for l in mismatch_lines(s)]
    nothing_granted(s)


# The key is compared before the body is read: with a wrong key no body is looked at, however it
# is made, and the request gets no answer.
UNREAD = None
UNKNOWN_TYPE = "status 500: unknown content type"
DEEP = 100_000

# (what, headers over the usual ones, body, answer): bodies, content types and checks no bridge
# script sends; the key is wrong, so a request whose headers pass gets no answer.
MALFORMED = [
    ("unclosed object", {}, '{', UNREAD),
    ("unclosed member", {}, '{"count":1', UNREAD),
    ("closed twice", {}, '{"count":1}}', UNREAD),
    ("trailing word", {}, '{"count":1} x', UNREAD),
    ("NUL alone", {}, '\0', UNREAD),
    ("NUL after the document", {}, '{"count":1}\0', UNREAD),
    ("NUL and a second document", {}, '{"count":1}\0{"count":2}', UNREAD),
    ("literal cut short", {}, 'nul', UNREAD),
    ("bare key", {}, '{count:1}', UNREAD),
    ("single quotes", {}, "{'count':1}", UNREAD),
    ("leading zero", {}, '{"count":01}', UNREAD),
    ("trailing comma", {}, '{"count":1,}', UNREAD),
    ("NaN", {}, '{"count":NaN}', UNREAD),
    ("lone surrogate", {}, '{"count":"\\ud800"}', UNREAD),
    ("bad escape", {}, '{"count":"\\x41"}', UNREAD),
    ("invalid UTF-8", {}, [0x7b, 0x22, 0x63, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d], UNREAD),
    ("nesting never closed", {}, "[" * DEEP, UNREAD),
    ("deep nesting, closed", {}, "[" * DEEP + "]" * DEEP, None),
    ("empty body", {}, "", None),
    ("empty content type", {"Content-Type": ""}, '{"count":1}', UNKNOWN_TYPE),
    ("content type /", {"Content-Type": "/"}, '{"count":1}', UNKNOWN_TYPE),
    ("no subtype", {"Content-Type": "application/"}, '{"count":1}', UNKNOWN_TYPE),
    ("parameter without value", {"Content-Type": "application/json; charset"}, '{"count":1}', UNKNOWN_TYPE),
    ("blank in type", {"Content-Type": "a b/c"}, '{"count":1}', UNKNOWN_TYPE),
    ("empty parameter list", {"Content-Type": "application/json;"}, '{"count":1}', None),
    ("charset parameter", {"Content-Type": "application/json; charset=utf-8"}, '{"count":1}',
     "status 500: content type application/json; charset=utf-8 is not implemented"),
    ("text/plain", {"Content-Type": "text/plain"}, '{"count":1}',
     "status 500: content type text/plain is not implemented"),
    ("form", {"Content-Type": "application/x-www-form-urlencoded"}, "count=1",
     "status 500: content type application/x-www-form-urlencoded is not implemented"),
    ("callback -7", {"Shell-Callback": "-7"}, '{"count":1}',
     "status 500: Shell callback header value must be a numeric string"),
    ("callback 2^32", {"Shell-Callback": "4294967296"}, '{"count":1}',
     "status 500: Shell callback header value must be a numeric string"),
    ("error id empty", {"Shell-Error": ""}, '{"count":1}',
     "status 500: Shell error header value must be a numeric string"),
    ("callback +7", {"Shell-Callback": "+7"}, '{"count":1}', None),
]

# Fall-back messages that do not parse, or whose key cannot be read: each is reported on the page
# console, nothing else.
BAD_MESSAGES = [
    "", "{", "null", "[]", "1", '"text"', '{"cmd":"set_badge"}',
    '{"cmd":"set_badge","callback":11,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":null}',
    '{"cmd":"set_badge","callback":11,"error":12,"payload":{}}',
    '{"cmd":"set_badge","callback":11,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":"k"} x',
    '{"cmd":"set_badge","callback":11,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":"k"}\0',
    '{"cmd":"set_badge","callback":11,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":"k"}\0{"cmd":"retry"}',
    "[" * DEEP,
]
# Messages with the wrong key: no answer, one key-mismatch line each. Their key is compared before
# the rest is read, so a shape the parser would refuse gets no console report either. A command
# that is not a text parses too (named as String() names it, see bridge_commands.py).
PARSING_MESSAGES = [
    f'{{"cmd":"set_badge","callback":-1,"error":12,"payload":{{}},"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    f'{{"cmd":"set_badge","callback":4294967296,"error":12,"payload":{{}},"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    f'{{"cmd":"set_badge","callback":1.5,"error":12,"payload":{{}},"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    f'{{"cmd":"set_badge","callback":11,"error":12,"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    f'{{"cmd":"set_badge","callback":11,"error":12,"payload":{{}},"options":{{"headers":{{"a":1}}}},'
    f'"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    f'{{"cmd":"set_badge","callback":11,"error":12,"payload":{{}},"options":7,"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
    json.dumps({"cmd": "set_badge", "callback": 11, "error": 12, "payload": {"count": 1},
                "__SHELL_INVOKE_KEY__": WRONG_KEY}),
    json.dumps({"cmd": 1, "callback": 11, "error": 12, "payload": {}, "__SHELL_INVOKE_KEY__": WRONG_KEY}),
    '{"cmd":"set_badge","callback":11,"error":12,"payload":' + "[" * DEEP + "]" * DEEP +
    f',"__SHELL_INVOKE_KEY__":"{WRONG_KEY}"}}',
]
# Values that are not texts (undefined, null, 7, {}, [1, 2]) read as their string forms, none of
# which is a message.
VALUES = 5


def expect_answer(got, want, what):
    if want is None:
        assert got in NO_ANSWER, f"{what}: answered {got!r}"
    else:
        assert got == want, f"{what}: {got!r}, not {want!r}"


@scenario("hostile_malformed_requests", timeout=120)
def hostile_malformed_requests(s):
    d = start(s)
    s.step("requests built by hand")
    r = d.run("handmade", 90, cases=[{"headers": h, "body": b} for _, h, b, _ in MALFORMED])
    for (what, _, _, want), got in zip(MALFORMED, r["answers"]):
        expect_answer(got, want, what)
    quick(r, "next")
    passed = len([c for c in MALFORMED if c[3] is None])
    wait_until("the key-mismatch lines", lambda: mismatch_count(s) >= passed, 10)
    assert mismatch_count(s) == passed, mismatches(s)

    s.step("fall-back messages posted straight to window.ipc")
    r = d.run("messages", 30, texts=BAD_MESSAGES + PARSING_MESSAGES, values=True, errors=len(BAD_MESSAGES) + VALUES)
    quick(r, "next")
    assert r["straight"] == [], f"a message that should have no answer got one: {r['straight']}"
    assert len(r["console_errors"]) == len(BAD_MESSAGES) + VALUES, r["console_errors"]
    wait_until("the key-mismatch lines", lambda: mismatch_count(s) >= passed + len(PARSING_MESSAGES), 10)
    assert mismatch_count(s) == passed + len(PARSING_MESSAGES), mismatches(s)
    nothing_granted(s)


HEADERS = 5000


@scenario("hostile_many_headers", timeout=120)
def hostile_many_headers(s):
    d = start(s)
    figures = Figures(s)
    for path in ("main", "fallback"):
        if path == "fallback":
            to_fallback(d)
        s.step(f"{path} path: {HEADERS} headers on one call, a 1 MiB header, headers named like the bridge's")
        r = d.run("headers", 90, n=HEADERS)
        figures.add(f"headers_{path}", headers=HEADERS, page_ms=round(r["many_ms"]))
        for name in ("many", "long_value", "own_names"):
            assert r[name] == {"ok": True, "value": None}, f"{name}: {r[name]}"
        quick(r, "many_next", "long_value_next")
        if path == "main":
            assert r["handmade_no_key"] == "status 500: missing Shell-Invoke-Key header", r["handmade_no_key"]
            assert r["handmade_wrong_key"] in NO_ANSWER, r["handmade_wrong_key"]
            quick(r, "handmade_next")
    wait_until("the key-mismatch line", lambda: mismatch_lines(s), 10)
    assert len(mismatch_lines(s)) == 1, mismatch_lines(s)
    nothing_granted(s)


WRONG_KEY_LOOP = 2000


@scenario("hostile_wrong_key_loop", timeout=180)
def hostile_wrong_key_loop(s):
    d = start(s)
    figures = Figures(s)
    for path in ("main", "fallback"):
        if path == "fallback":
            to_fallback(d)
        for round_ in ("first", "second"):
            s.step(f"{path} path, {round_} loop: {WRONG_KEY_LOOP} calls with a wrong key")
            if round_ == "second":  # the first one warms the engine
                before = measure_before(s, f"the {path} loop")
            lines = mismatch_count(s)
            t0 = time.monotonic()
            r = d.run("wrong_key", 90, n=WRONG_KEY_LOOP)
            if path == "main":
                assert set(r["answers"]) <= set(NO_ANSWER), r["answers"]
            else:
                assert r["straight"] == [], r["straight"]
            quick(r, "next")
            # Each call is in the log: a line of its own, or counted in a summary.
            wait_until(f"{WRONG_KEY_LOOP} key mismatches written or counted",
                       lambda: mismatch_count(s) - lines >= WRONG_KEY_LOOP, 30)
            assert mismatch_count(s) - lines == WRONG_KEY_LOOP, mismatches(s)
        # Calls that get no answer are not kept open either: no program keeps what they used. (The
        # page's own garbage from 2,000 failed fetches weighs on the sum until the engine collects it.)
        after, _ = memory_back(s, before, f"the {path} loop", in_all=False)
        figures.add(f"wrong_key_{path}", calls=WRONG_KEY_LOOP, seconds=round(time.monotonic() - t0, 1),
                    loop_ms=round(r["loop_ms"]), next_ms=round(r["next"]["ms"]), **memory_figures(before, after))
    nothing_granted(s)


def acl(command):
    return {"ok": False, "value": f"Command {command} not allowed by ACL"}


# Names a portal page may not call, however it spells them.
UNGRANTED = [
    "retry", "plugin:opener|open_url", "plugin:window|close", "plugin:window|start_dragging",
    "plugin:webview|create_webview_window", "plugin:app|version", "plugin:updater|check",
    "plugin:dialog|message", "plugin:dialog|confirm", "plugin:deep-link|get_current",
    "plugin:window-state|save_window_state", "plugin:path|resolve_directory", "plugin:event|emit",
    "plugin:menu|new", "plugin:tray|new", "plugin:resources|close", "plugin:image|new",
    "SET_BADGE", "Set_Badge", " set_badge", "set_badge ", "set_badge\u0000", "set-badge", "set_badge/",
    "../set_badge", "set_badge?count=1", "set_badge#x", "set%5Fbadge", "retry\u200b",
    "plugin:NOTIFICATION|notify", "plugin:notification|NOTIFY", "plugin:notification |notify",
    "plugin: notification|notify", "plugin:notification|notify ", "plugin:notification|no\u0000tify",
    "plugin%3Anotification%7Cnotify", "plugin:notification", "plugin:", "plugin", "",
    "plugin:notification|x", "plugin:opener|open_url|notify",
]
# Granted commands of the notification service that it does not carry out.
NOT_CARRIED_OUT = ["show", "batch", "cancel", "get_active"]


@scenario("hostile_ungranted_commands", timeout=120)
def hostile_ungranted_commands(s):
    d = start(s)
    ups = len(s.portal.requests_to("/up"))
    for path in ("main", "fallback"):
        if path == "fallback":
            to_fallback(d)
        s.step(f"{path} path: commands the table does not grant")
        r = d.run("ungranted", 60, commands=UNGRANTED, args={"url": "https://outside.example/", "count": 1})
        for name, got in zip(UNGRANTED, r["answers"]):
            assert got == acl(name), f"{name!r}: {got}"
        quick(r, "next")
        r = d.run("ungranted", 60, commands=["plugin:__SHELL_CHANNEL__|fetch"])
        assert r["answers"] == [{"ok": False, "value": "plugin __SHELL_CHANNEL__ not found"}], r["answers"]
        r = d.run("ungranted", 60, commands=[f"plugin:notification|{c}" for c in NOT_CARRIED_OUT])
        assert r["answers"] == [{"ok": False, "value": f"Command {c} not found"} for c in NOT_CARRIED_OUT], \
            r["answers"]
    # retry was refused: the portal was not probed again.
    assert len(s.portal.requests_to("/up")) == ups
    nothing_granted(s)


ALIVE_JS = r"""
window.__SHELL__.core.invoke('set_badge', { count: 1 }).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, value: e }; }).then(function (r) { e2eReport({ kind: 'alive', answer: r }); });
"""


@scenario("hostile_web_process_killed", timeout=120)
def hostile_web_process_killed(s):
    """The web process dies (SIGKILL, as the kernel's out-of-memory killer ends it): the window
    stays, and "Yeniden yükle" from the view menu (or its key) brings the page back with a working
    bridge, as often as it happens."""
    import os
    import signal

    from .menus import choose

    s.portal.page("/dashboard", report_page("Pano", f"<h1>Pano</h1><script>{ALIVE_JS}</script>"))
    s.launch()
    s.wait_window("Quenmar", timeout=30)

    def alive():
        return [r for r in s.portal.reports if r.get("kind") == "alive"]

    wait_until("the page's first call", lambda: alive(), 30)
    assert alive()[0]["answer"] == {"ok": True, "value": None}, alive()
    s.app.wait_heading("Pano", timeout=15)

    wid = s.display.wait_window("Quenmar", 5)
    for round_, how in ((1, "menu"), (2, "menu"), (3, "ctrl+r")):
        victims = memory.engine_pids(s.program.pid, names=("WebKitWebProcess",))
        assert victims, "no web process to kill"
        s.step(f"kill {round_}: SIGKILL to the web process {victims}")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        wait_until("the web process to be gone",
                   lambda: not set(victims) & set(memory.engine_pids(s.program.pid, names=("WebKitWebProcess",))), 10)
        time.sleep(1)
        assert s.program.running, "the program ended with its web process"
        assert len(s.display.windows("Quenmar", visible=False)) == 1

        seen = len(alive())
        if how == "menu":
            s.step("Görünüm → Yeniden yükle")
            choose(s, "Görünüm", "Yeniden yükle")
        else:
            s.step("Ctrl+R, the entry's key")
            s.display.key("ctrl+r", wid=wid)
        wait_until("the page to load again and its call to answer", lambda: len(alive()) > seen, 20)
        assert alive()[-1]["answer"] == {"ok": True, "value": None}, alive()[-1]
        s.app.wait_heading("Pano", timeout=15)
    assert s.program.running
    assert not [l for l in s.program.stderr().splitlines() if l.startswith("menü:")], s.program.stderr()
    no_toolkit_complaints(s)
