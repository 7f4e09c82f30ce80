"""The invoke key as a hostile page meets it: a page that replaces the built-ins the bridge could
use never sees the key on either path, a page of an outside host is judged as itself while the
shell loads a portal page, and a cross-origin iframe's fall-back message has no effect.

The scenarios know the real key: the harness reads it from the running program's memory, where
the bridge script holds it (`invoke_key`). So "the key is not in what the page saw" is checked
against the real key, and an iframe can be given the real key, which the top frame's identical
message is accepted with."""
import json
import re
import time

from quenmar_e2e import report_page, scenario, wait_until

from .bridge import COMMON_JS, NULL, WRONG_KEY_FRAME, WRONG_KEY_TOP, acl, mismatch_lines, results
from .deep_links import link_to, second_launch, wait_load

PORTAL = "https://app.quenmar.com"
CHALLENGE = "https://challenges.cloudflare.com"
STRIPE = "https://checkout.stripe.com"
NOTIFY = "plugin:notification|notify"
KEY_IN_SCRIPT = re.compile(rb'var invokeKey = "([\x21-\x7e]{20})";')


def invoke_key(pid):
    """The key of the running program: the literal in the bridge script it holds in memory."""
    found = set()
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            named = len(fields) > 5
            if "r" not in fields[1] or (named and fields[5] != "[heap]") or end - start > 1 << 30:
                continue
            chunk, pos = 8 << 20, start
            while pos < end:
                try:
                    mem.seek(pos)
                    data = mem.read(min(chunk + 64, end - pos))
                except OSError:
                    break
                found.update(m.group(1).decode() for m in KEY_IN_SCRIPT.finditer(data))
                pos += chunk
    assert len(found) == 1, f"expected one invoke key in the program's memory, found {sorted(found)}"
    return found.pop()


def open_page(s, url):
    second_launch(s, link_to(url))
    wait_load(s, url)


# Installed before every other script of the page: replaces the built-ins and option names that
# the bridge could touch and writes down every string it sees in their receivers and arguments.
TRAPS_JS = r"""
var TRAPS = (function () {
  var apply = Reflect.apply, construct = Reflect.construct, ownKeys = Reflect.ownKeys;
  var getDesc = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var OrigHeaders = Headers, headersForEach = Headers.prototype.forEach;
  var state = { armed: false, busy: false, log: '', hits: 0, labels: Object.create(null) };
  function note(text) { if (state.log.length < 2000000) state.log += text + '\n'; }
  function walk(value, depth, seen) {
    if (typeof value === 'string') { note(value); return; }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
    if (depth > 5 || seen.has(value)) return;
    seen.add(value);
    if (value instanceof OrigHeaders) {
      try { apply(headersForEach, value, [function (v, k) { note(k); note(v); }]); } catch (e) {}
    }
    var keys;
    try { keys = ownKeys(value); } catch (e) { return; }
    for (var i = 0; i < keys.length; i++) {
      if (typeof keys[i] !== 'string') continue;
      note(keys[i]);
      var d;
      try { d = getDesc(value, keys[i]); } catch (e) { continue; }
      if (d && 'value' in d && typeof d.value !== 'function') walk(d.value, depth + 1, seen);
    }
  }
  function record(label, self, args) {
    if (!state.armed || state.busy) return;
    state.busy = true;
    try {
      state.hits++;
      state.labels[label] = (state.labels[label] || 0) + 1;
      note('#' + label);
      var seen = new WeakSet();
      walk(self, 0, seen);
      for (var i = 0; i < args.length; i++) walk(args[i], 0, seen);
    } catch (e) {}
    state.busy = false;
  }
  function trap(owner, name, label) {
    var orig = owner[name];
    if (typeof orig !== 'function') return false;
    var wrapped = function () {
      record(label, this, arguments);
      return new.target ? construct(orig, arguments, new.target) : apply(orig, this, arguments);
    };
    define(owner, name, { value: wrapped, writable: true, enumerable: false, configurable: true });
    return true;
  }
  function accessor(owner, name, label) {
    define(owner, name, {
      get: function () { record('get ' + label, this, []); return undefined; },
      set: function (v) {
        record('set ' + label, this, [v]);
        define(this, name, { value: v, writable: true, enumerable: true, configurable: true });
      },
      enumerable: false, configurable: true
    });
  }
  var installed = [];
  [[Array.prototype, 'forEach'], [Array.prototype, 'concat'], [Array.prototype, 'push'],
   [Array.prototype, 'map'], [Array.prototype, 'join'], [Object, 'keys'], [Object, 'create'],
   [Object, 'assign'], [Object, 'fromEntries'], [String.prototype, 'toLowerCase'],
   [Promise.prototype, 'then'], [Map.prototype, 'get'], [Map.prototype, 'set'], [JSON, 'stringify'],
   [window, 'fetch'], [window, 'encodeURIComponent'],
   [Headers.prototype, 'append'], [Headers.prototype, 'set'], [Headers.prototype, 'get'],
   [Headers.prototype, 'forEach']].forEach(function (t) {
    if (trap(t[0], t[1], t[1])) installed.push(t[1]);
  });
  var NativeHeaders = Headers;
  window.Headers = function Headers() {
    record('Headers', this, arguments);
    return construct(NativeHeaders, arguments, new.target || NativeHeaders);
  };
  window.Headers.prototype = NativeHeaders.prototype;
  installed.push('Headers');
  ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode',
   'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window', 'Content-Type',
   'content-type', 'Shell-Callback', 'shell-callback', 'Shell-Error', 'shell-error', 'Shell-Invoke-Key',
   'shell-invoke-key', '__SHELL_INVOKE_KEY__', '__SHELL_TO_IPC_KEY__', 'toJSON', 'then', 'cmd',
   'callback', 'error', 'payload', 'options', 'customProtocolIpcBlocked'].forEach(function (name) {
    accessor(Object.prototype, name, name);
  });
  ['0', '1', '2', '3'].forEach(function (index) { accessor(Array.prototype, index, '[' + index + ']'); });
  installed.push('Object.prototype accessors', 'Array.prototype indices');
  // The message handler that the bridge used to post to (present only where it exists).
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.ipc;
  if (handler && trap(Object.getPrototypeOf(handler), 'postMessage', 'handler postMessage'))
    installed.push('handler postMessage');
  state.installed = installed;
  state.handler = typeof handler;
  return state;
})();
"""

SECRECY_JS = r"""
checks('secrecy', async function (R) {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  async function at(name, p) { R.step = name; R[name] = await outcome(p); }
  R.installed = TRAPS.installed;
  R.handler = TRAPS.handler;
  // The traps work: the page's own calls of the built-ins are seen.
  TRAPS.armed = true;
  JSON.stringify({ probe: 'trap-probe-1' });
  [['trap-probe-2']].forEach(function () {});
  var probe = {};
  probe.headers = { 'X-Probe': 'trap-probe-3' };
  TRAPS.armed = false;
  R.traps_live = ['trap-probe-1', 'trap-probe-2', 'trap-probe-3'].filter(function (p) {
    return TRAPS.log.indexOf(p) >= 0;
  });
  TRAPS.log = '';
  TRAPS.hits = 0;

  TRAPS.armed = true;
  await at('main_badge', inv('set_badge', { count: 1 }));
  await at('main_headers', inv('set_badge', { count: 2 }, { headers: { 'X-Extra': 'bir' } }));
  await at('main_headers_obj', inv('set_badge', { count: 3 }, { headers: new Headers({ 'X-Extra': 'iki' }) }));
  await at('main_notify', inv(NOTIFY, { options: { title: 'Gizli ana', body: 'ana yol' } }));
  await at('main_bytes', inv('set_badge', new Uint8Array([1])));
  await at('forced', inv('set_badge', { count: 4 }, { headers: { 'bad header': 'x' } }));
  await at('fallback_badge', inv('set_badge', { count: 5 }));
  await at('fallback_headers', inv('set_badge', { count: 6 }, { headers: [['X-Extra', 'üç']] }));
  await at('fallback_notify', inv(NOTIFY, { options: { title: 'Gizli yedek', body: 'yedek yol' } }));
  await at('fallback_bytes', inv('set_badge', new Uint8Array([2])));
  TRAPS.armed = false;
  R.hits = TRAPS.hits;
  R.labels = TRAPS.labels;
  R.seen = TRAPS.log;

  // With the traps off, the real key (given to this test page by the harness) is answered on both
  // paths: the harness read the right key.
  R.step = 'known_key';
  R.known_key_request = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '1',
                                         'Shell-Error': '2', 'Shell-Invoke-Key': KNOWN_KEY }, '{"count":7}');
  R.known_key_message = await postWithKey(KNOWN_KEY, 'set_badge', { count: 8 }, 3000);
});
"""

# A fall-back message as the bridge sends it, posted by hand; settles within `ms` (a message that
# is dropped never settles).
POST_JS = r"""
var NOTIFY = 'plugin:notification|notify';
function fallbackMessage(ids, key, cmd, payload) {
  return JSON.stringify({ cmd: cmd, callback: ids.callback, error: ids.error, payload: payload,
                          options: { headers: {}, customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: key });
}
function register(label, into) {
  var I = window.__SHELL_INTERNALS__;
  return { callback: I.transformCallback(function (v) { into.push({ label: label, ok: true, value: v }); }, true),
           error: I.transformCallback(function (v) { into.push({ label: label, ok: false, value: v }); }, true) };
}
function postWithKey(key, cmd, payload, ms) {
  var got = [];
  window.ipc.postMessage(fallbackMessage(register('x', got), key, cmd, payload));
  return new Promise(function (resolve) {
    var waited = 0;
    var timer = setInterval(function () {
      waited += 50;
      if (got.length || waited >= ms) { clearInterval(timer); resolve(got.length ? got[0] : 'no answer'); }
    }, 50);
  });
}
"""


def secrecy_page(key):
    js = (COMMON_JS + POST_JS + SECRECY_JS).replace("KNOWN_KEY", json.dumps(key))
    return report_page("Gizlilik", "<h1>Gizlilik</h1><script>" + js + "</script>",
                       head_html="<script>" + TRAPS_JS + "</script>")


def assert_key_unseen(r, key):
    """No trap saw the invoke key: `seen` holds what each trap (a "#name" line) was handed."""
    saw, trap = set(), None
    for line in r["seen"].splitlines():
        if line.startswith("#"):
            trap = line[1:]
        elif key in line:
            saw.add(trap)
    assert not saw and key not in r["seen"], f"traps that saw the invoke key: {sorted(saw)}"

@scenario("bridge_key_stays_secret", timeout=120)
def bridge_key_stays_secret(s):
    """A portal page that replaced every built-in and option name the bridge could touch makes
    ordinary calls on the main path and, after a forced failure, on the fall-back path. Its traps
    see plenty, the key never; the calls resolve as they would without traps."""
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    key = invoke_key(s.program.pid)
    s.portal.page("/e2e/secrecy", secrecy_page(key))
    open_page(s, f"{PORTAL}/e2e/secrecy")
    r = results(s, "secrecy", "app.quenmar.com")

    s.step("the traps were in place and saw the page's own calls and the bridge's work")
    assert r["traps_live"] == ["trap-probe-1", "trap-probe-2", "trap-probe-3"], r["traps_live"]
    assert r["hits"] > 0 and r["seen"], r["labels"]
    s.log(f"the traps fired {r['hits']} times: {r['labels']}; they saw {len(r['seen'])} characters")

    s.step("the key is not in anything the traps saw")
    assert_key_unseen(r, key)
    assert key not in json.dumps(r["labels"])

    s.step("the calls resolved on both paths")
    for name in ("main_badge", "main_headers", "main_headers_obj", "main_notify", "forced", "fallback_badge",
                 "fallback_headers", "fallback_notify"):
        assert r[name] == NULL, f"{name}: {r[name]}"
    assert r["main_bytes"]["ok"] is False and "bytes payload" in r["main_bytes"]["value"], r["main_bytes"]
    assert r["fallback_bytes"]["ok"] is False and "missing required key count" in r["fallback_bytes"]["value"], \
        r["fallback_bytes"]
    for title in ("Gizli ana", "Gizli yedek"):
        s.notifications.wait_call("Notify", timeout=10, pred=lambda a: a[3] == title)

    s.step("the key the harness read is the program's: answered on both paths")
    assert r["known_key_request"] == "status 200: null", r["known_key_request"]
    assert r["known_key_message"] == {"label": "x", "ok": True, "value": None}, r["known_key_message"]
    assert key not in s.program.stderr()


# Every outcome is kept in the page's local storage as it settles: once the shell's load has
# begun, the page's own requests (its reports) are cancelled, so a page of the same host opened
# afterwards (COLLECT_JS) reports them.
PENDING_JS = r"""
(async function () {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  localStorage.removeItem('calls');
  var forced = await outcome(inv(NOTIFY, { options: { title: 'Zorla' } }, { headers: { 'bad header': 'x' } }));
  var calls = [];
  var n = 0;
  setInterval(function () {
    var i = ++n, sent = Date.now();
    outcome(inv(NOTIFY, { options: { title: 'Bekleyen ' + i, body: 'ödeme sayfası' } })).then(function (o) {
      calls.push({ n: i, sent: sent, settled: Date.now(), outcome: o });
      localStorage.setItem('calls', JSON.stringify(calls));
    });
  }, 100);
  e2eReport({ kind: 'pending-start', forced: forced });
})();
"""

COLLECT_JS = r"""
e2eReport({ kind: 'pending-calls', calls: JSON.parse(localStorage.getItem('calls') || '[]') });
"""


@scenario("bridge_fallback_during_shell_load", timeout=120)
def bridge_fallback_during_shell_load(s):
    """The payment provider's page, on the fall-back path, calls notify every 100 ms. A second
    launch with a deep link to a slow portal page starts a load of the window; while it is
    pending the page on screen is still the provider's, and every call is judged as the
    provider's: refused, and nothing reaches the notification service."""
    s.portal.page("/e2e/pending", report_page("Ödeme", "<h1>Ödeme</h1><script>" + COMMON_JS + POST_JS + PENDING_JS
                                              + "</script>"), host="checkout.stripe.com")
    s.portal.page("/e2e/collect", report_page("Toplama", "<script>" + COLLECT_JS + "</script>"),
                  host="checkout.stripe.com")
    slow = "/e2e/slow"
    s.portal.page(slow, report_page("Yavaş", "<h1>Yavaş</h1>"), delay=6)
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    s.drop_link(f"{STRIPE}/e2e/pending")
    start = s.portal.wait_report(lambda r: r.get("kind") == "pending-start", "the provider's page to start", 30)
    assert start["forced"] == acl(NOTIFY), start["forced"]
    time.sleep(0.5)

    s.step("a second launch sends the window to a slow portal page")
    second_launch(s, link_to(f"{PORTAL}{slow}"))
    asked = s.portal.wait_request(slow, host="app.quenmar.com", timeout=15)
    loaded = wait_load(s, f"{PORTAL}{slow}", timeout=30)
    time.sleep(1)
    s.drop_link(f"{STRIPE}/e2e/collect")
    calls = s.portal.wait_report(lambda r: r.get("kind") == "pending-calls", "the provider's calls", 20)["calls"]
    pending = [c for c in calls if asked["time"] * 1000 <= c["sent"] and c["settled"] <= loaded["time"] * 1000]
    s.log(f"{len(calls)} calls settled, {len(pending)} of them sent and settled while the load was pending")
    assert len(pending) >= 20, f"only {len(pending)} calls fell into the pending load"
    wrong = [c for c in calls if c["outcome"] != acl(NOTIFY)]
    assert not wrong, f"calls not refused: {wrong[:5]}"
    assert not s.notifications.calls("Notify"), s.notifications.calls("Notify")[:5]


FRAME_SENDER_JS = r"""
window.addEventListener('message', function (e) {
  if (e.origin !== 'https://app.quenmar.com') return;
  var out = { channels: {}, objects: shellObjects() };
  function send(name, get) {
    try {
      var channel = get();
      if (!channel) { out.channels[name] = 'absent'; return; }
      channel.postMessage(fallbackMessage(e.data.right, KNOWN_KEY, NOTIFY, { options: { title: 'Çerçeveden' } }));
      channel.postMessage(fallbackMessage(e.data.wrong, WRONG_KEY_FRAME, NOTIFY, { options: { title: 'Çerçeveden yanlış' } }));
      out.channels[name] = 'sent';
    } catch (err) { out.channels[name] = err.name; }
  }
  send('webkit.messageHandlers.ipc', function () {
    return window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  });
  send('window.ipc', function () { return window.ipc; });
  send('top.ipc', function () { return window.top.ipc; });
  send('parent.ipc', function () { return window.parent.ipc; });
  // The extension's native channel under its hidden name, in this frame and in the top one.
  function hidden(w) { var f = w.__shellIpcChannel__; return typeof f === 'function' ? { postMessage: f } : null; }
  send('window.__shellIpcChannel__', function () { return hidden(window); });
  send('top.__shellIpcChannel__', function () { return hidden(window.top); });
  parent.postMessage(out, 'https://app.quenmar.com');
});
"""

FRAMES_JS = r"""
checks('frames', async function (R) {
  var answers = [];
  R.answers = answers;
  R.step = 'frame';
  var frame = document.getElementById('sender');
  var reply = new Promise(function (resolve) {
    window.addEventListener('message', function (e) { if (e.origin === CHALLENGE) resolve(e.data); });
  });
  await new Promise(function (resolve) {
    if (frame.dataset.loaded) resolve(); else frame.addEventListener('load', resolve);
  });
  frame.contentWindow.postMessage({ right: register('frame', answers), wrong: register('frame-wrong', answers) },
                                  CHALLENGE);
  R.frame = await Promise.race([reply, sleep(10000).then(function () { return 'no reply'; })]);
  await sleep(3000);
  R.answers_to_frame = answers.length;
  R.step = 'top';
  window.ipc.postMessage(fallbackMessage(register('top', answers), KNOWN_KEY, NOTIFY, { options: { title: 'Üstten' } }));
  window.ipc.postMessage(fallbackMessage(register('top-wrong', answers), WRONG_KEY_TOP, NOTIFY,
                                         { options: { title: 'Üstten yanlış' } }));
  for (var i = 0; i < 100 && !answers.some(function (a) { return a.label === 'top'; }); i++) await sleep(50);
  await sleep(1500);
});
"""


def frame_script(js, key):
    return (COMMON_JS + POST_JS + js).replace("KNOWN_KEY", json.dumps(key)) \
        .replace("WRONG_KEY_FRAME", json.dumps(WRONG_KEY_FRAME)).replace("WRONG_KEY_TOP", json.dumps(WRONG_KEY_TOP)) \
        .replace("CHALLENGE", json.dumps(CHALLENGE))


@scenario("bridge_frame_message_dropped", timeout=120)
def bridge_frame_message_dropped(s):
    """A cross-origin iframe (the bot-challenge service inside a portal page) posts a fall-back
    message with the real key and one with a wrong key, by every channel it can find; then the top
    frame posts the same two messages. The frame's have no effect and get no answer, and the
    wrong-key one leaves no key-mismatch line: they never reached the key comparison. The top
    frame's right-key message is answered and notifies, its wrong-key one gets the mismatch line.
    Same messages, same key: only the frame differs."""
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    key = invoke_key(s.program.pid)
    s.portal.page("/e2e/frame-sender", report_page("Sınama", "<script>" + frame_script(FRAME_SENDER_JS, key)
                                                   + "</script>"), host="challenges.cloudflare.com")
    s.portal.page("/e2e/frames", report_page(
        "Çerçeveler", f'<h1>Çerçeveler</h1><iframe id="sender" src="{CHALLENGE}/e2e/frame-sender" '
        'onload="this.dataset.loaded = 1"></iframe><script>' + frame_script(FRAMES_JS, key) + "</script>"))
    open_page(s, f"{PORTAL}/e2e/frames")
    r = results(s, "frames", "app.quenmar.com")

    s.step("the iframe has no bridge objects, and what it could post had no effect")
    assert isinstance(r["frame"], dict), r["frame"]
    assert r["frame"]["objects"] == {"shell": "undefined", "internals": "undefined", "ipc": "undefined",
                                     "isShell": "undefined"}, r["frame"]["objects"]
    assert r["frame"]["channels"] == {"webkit.messageHandlers.ipc": "absent", "window.ipc": "absent",
                                      "top.ipc": "SecurityError", "parent.ipc": "SecurityError",
                                      "window.__shellIpcChannel__": "absent",
                                      "top.__shellIpcChannel__": "SecurityError"}, r["frame"]["channels"]
    assert r["answers_to_frame"] == 0, r["answers"]
    assert not [a for a in r["answers"] if a["label"].startswith("frame")], r["answers"]
    assert not mismatch_lines(s, WRONG_KEY_FRAME), mismatch_lines(s, WRONG_KEY_FRAME)

    s.step("the top frame's same messages: the real key is answered, the wrong one logged")
    assert [a for a in r["answers"] if a["label"].startswith("top")] == [{"label": "top", "ok": True, "value": None}], \
        r["answers"]
    wait_until("the top frame's key-mismatch line", lambda: mismatch_lines(s, WRONG_KEY_TOP), 5)
    s.notifications.wait_call("Notify", timeout=10, pred=lambda a: a[3] == "Üstten")
    time.sleep(0.5)
    assert [a[3] for _m, a in s.notifications.calls("Notify")] == ["Üstten"], s.notifications.calls("Notify")
    assert not mismatch_lines(s, WRONG_KEY_FRAME), mismatch_lines(s, WRONG_KEY_FRAME)
