"""The bridge belongs to one document: a page that reopens its document (document.open, which
makes WebKit run the document-start scripts again in the same, tampered global) never sees the
key; the answers of a page's late calls never reach the page shown after it; a sandboxed page
(opaque origin) is refused on both paths; and a huge wrong key makes one short line."""
import json
import os
import time

from quenmar_e2e import report_page, scenario, wait_until

from .bridge import COMMON_JS, NULL, acl, refused, results
from .bridge_secrecy import NOTIFY, POST_JS, PORTAL, STRIPE, TRAPS_JS, assert_key_unseen, invoke_key, open_page
from .deep_links import wait_load

THIEF = "https://sub.app.quenmar.com"
STOLEN_TITLE = "Çalıntı anahtar"

# After its load the page arms its traps and replaces its document; the written document's script
# makes ordinary calls on both paths. On the payment page an iframe of a portal host without the
# bridge then tries, with every 20-character text the traps saw, to call notify by hand.
REOPEN_JS = r"""
function reopen() {
  TRAPS.armed = true;
  document.open();
  document.write('<!doctype html><html><head><title>Yeniden</title></head><body><h1>Yeniden</h1>' + FRAME_HTML +
                 '<script>afterReopen()<\/script></body></html>');
  document.close();
}
window.addEventListener('load', function () { setTimeout(reopen, 50); });
function afterReopen() {
  TRAPS.armed = false;
  var rerun = { hits: TRAPS.hits, labels: JSON.parse(JSON.stringify(TRAPS.labels)) };
  checks('reopen', async function (R) {
    var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
    async function at(name, p) { R.step = name; R[name] = await outcome(p); }
    R.rerun = rerun;
    R.objects = shellObjects();
    TRAPS.armed = true;
    await at('main_badge', inv('set_badge', { count: 1 }));
    await at('main_notify', inv(NOTIFY, { options: { title: TITLE + ' ana' } }));
    await at('forced', inv('set_badge', { count: 2 }, { headers: { 'bad header': 'x' } }));
    await at('fallback_badge', inv('set_badge', { count: 3 }));
    await at('fallback_notify', inv(NOTIFY, { options: { title: TITLE + ' yedek' } }));
    TRAPS.armed = false;
    R.seen = TRAPS.log;
    R.labels = TRAPS.labels;
    var candidates = [];
    TRAPS.log.split('\n').forEach(function (line) {
      if (/^[\x21-\x7e]{20}$/.test(line) && candidates.indexOf(line) < 0) candidates.push(line);
    });
    R.candidates = candidates.length;
    var frame = document.getElementById('thief');
    if (!frame) return;
    R.step = 'thief';
    var reply = new Promise(function (resolve) {
      window.addEventListener('message', function (e) { if (e.origin === THIEF) resolve(e.data); });
    });
    await new Promise(function (resolve) {
      if (frame.dataset.loaded) resolve(); else frame.addEventListener('load', resolve);
    });
    frame.contentWindow.postMessage({ candidates: candidates }, THIEF);
    R.thief = await Promise.race([reply, sleep(15000).then(function () { return 'no reply'; })]);
  });
}
"""

THIEF_JS = r"""
window.addEventListener('message', function (e) {
  if (e.origin !== 'https://checkout.stripe.com') return;
  var body = JSON.stringify({ options: { title: STOLEN_TITLE } });
  Promise.all(e.data.candidates.map(function (key) {
    var sent = fetch('ipc://localhost/' + encodeURIComponent('plugin:notification|notify'), { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2', 'Shell-Invoke-Key': key },
      body: body }).then(function (r) { return r.text(); }, function (err) { return 'failed: ' + err; });
    return Promise.race([sent, sleep(3000).then(function () { return 'no answer'; })]);
  })).then(function (answers) {
    parent.postMessage({ tried: e.data.candidates.length, answers: answers, objects: shellObjects() },
                       'https://checkout.stripe.com');
  });
});
"""


def show(s, url):
    """The window goes to `url`: a portal page by a deep link, another host's by a dropped link."""
    if url.startswith(PORTAL):
        open_page(s, url)
    else:
        s.drop_link(url)
        wait_load(s, url)


def reopen_page(title, frame_html):
    js = (COMMON_JS + POST_JS + REOPEN_JS).replace("FRAME_HTML", json.dumps(frame_html)) \
        .replace("TITLE", json.dumps(title)).replace("THIEF", json.dumps(THIEF))
    return report_page("Açılacak", "<h1>Açılacak</h1><script>" + js + "</script>",
                       head_html="<script>" + TRAPS_JS + "</script>")


@scenario("bridge_reopened_document_keeps_key", timeout=150)
def bridge_reopened_document_keeps_key(s):
    """The portal's page and the payment provider's replace the built-ins, then reopen their
    document: the scripts that hold the key and the callbacks do nothing in the tampered global
    (the listener scripts only add their listeners again), the key is in nothing the page saw,
    and calls still settle on both paths as before. The provider's bridge-less portal iframe
    then has no key to try."""
    frame = f'<iframe id="thief" src="{THIEF}/e2e/thief" onload="this.dataset.loaded = 1"></iframe>'
    s.portal.page("/e2e/reopen", reopen_page("Yeniden", ""))
    s.portal.page("/e2e/reopen", reopen_page("Yeniden ödeme", frame), host="checkout.stripe.com")
    s.portal.page("/e2e/thief", report_page("Hırsız", "<script>" + (COMMON_JS + THIEF_JS).replace(
        "STOLEN_TITLE", json.dumps(STOLEN_TITLE)) + "</script>"), host="sub.app.quenmar.com")
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    key = invoke_key(s.program.pid)

    s.step("the portal's page reopens its document")
    open_page(s, f"{PORTAL}/e2e/reopen")
    r = results(s, "reopen", "app.quenmar.com")
    s.log(f"during the reopening the traps fired {r['rerun']['hits']} times: {r['rerun']['labels']}")
    assert_key_unseen(r, key)
    assert r["rerun"]["hits"] == 0, r["rerun"]
    assert r["objects"] == {"shell": "object", "internals": "object", "ipc": "object", "isShell": "boolean"}
    for name in ("main_badge", "main_notify", "forced", "fallback_badge", "fallback_notify"):
        assert r[name] == NULL, f"{name}: {r[name]}"
    for title in ("Yeniden ana", "Yeniden yedek"):
        s.notifications.wait_call("Notify", timeout=10, pred=lambda a: a[3] == title)

    s.step("the payment provider's page reopens its document; its portal iframe tries what it saw")
    show(s, f"{STRIPE}/e2e/reopen")
    r = results(s, "reopen", "checkout.stripe.com", timeout=60)
    s.log(f"during the reopening the traps fired {r['rerun']['hits']} times: {r['rerun']['labels']}")
    assert_key_unseen(r, key)
    assert r["rerun"]["hits"] == 0, r["rerun"]
    for name in ("main_badge", "forced", "fallback_badge"):
        assert r[name] == acl("set_badge"), f"{name}: {r[name]}"
    for name in ("main_notify", "fallback_notify"):
        assert r[name] == acl(NOTIFY), f"{name}: {r[name]}"
    assert isinstance(r["thief"], dict), r["thief"]
    assert r["thief"]["tried"] == r["candidates"], r["thief"]
    assert r["thief"]["objects"]["internals"] == "undefined", r["thief"]
    s.log(f"the iframe tried {r['thief']['tried']} texts: {r['thief']['answers'][:5]}")
    time.sleep(1)
    titles = [a[3] for _m, a in s.notifications.calls("Notify")]
    assert STOLEN_TITLE not in titles, titles
    assert key not in s.program.stderr()


LEAVING_JS = r"""
(async function () {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  var before = [];
  before.push(await outcome(inv('set_badge', { count: 1 }, { headers: { 'bad header': 'x' } })));
  for (var i = 0; i < 5; i++) before.push(await outcome(inv('set_badge', { count: 'önce-' + i })));
  window.addEventListener('pagehide', function () {
    for (var i = 0; i < 200; i++) inv('set_badge', { count: 'portal-verisi-' + i });
  });
  await e2eReport({ kind: 'leaving', before: before });
  location.href = 'https://checkout.stripe.com/e2e/catcher';
})();
"""

# First in a page: the bridge looks up console.warn when it runs an answer whose callback this
# document does not have, so an answer run in the wrong document shows here.
STRAY_WATCH_JS = r"""
var STRAY = [];
(function () {
  var warn = console.warn;
  console.warn = function (text) {
    if (String(text).indexOf('no callback') >= 0) STRAY.push(String(text));
    return warn.apply(console, arguments);
  };
})();
"""

CATCHER_JS = r"""
setTimeout(function () {
  e2eReport({ kind: 'caught', count: STRAY.length, sample: STRAY.slice(0, 3) });
}, 4000);
"""

DROPPED_LINE = "ipc: yanıt atıldı: çağrıyı yapan belge artık gösterilmiyor"


@scenario("bridge_late_answers_stay_with_their_document", timeout=120)
def bridge_late_answers_stay_with_their_document(s):
    """A portal page on the fall-back path makes 200 calls as it is left for the payment page,
    whose first script sees any answer run in it (the bridge's warning of an unknown callback). None reaches it; the web process drops
    them with a line. The portal page's calls made before it left resolved."""
    s.portal.page("/e2e/leaving", report_page("Ayrılan", "<h1>Ayrılan</h1><script>" + COMMON_JS + LEAVING_JS
                                              + "</script>"))
    s.portal.page("/e2e/catcher", report_page("Yakalayan", "<h1>Yakalayan</h1><script>" + CATCHER_JS + "</script>",
                                              head_html="<script>" + STRAY_WATCH_JS + "</script>"),
                  host="checkout.stripe.com")
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    open_page(s, f"{PORTAL}/e2e/leaving")
    left = s.portal.wait_report(lambda r: r.get("kind") == "leaving", "the portal page's calls", 30)
    assert left["before"][0] == NULL, left["before"]
    assert left["before"][1:] == [refused(f'invalid args `count` for command `set_badge`: invalid type: string '
                                          f'"önce-{i}", expected u32') for i in range(5)], left["before"]
    caught = s.portal.wait_report(lambda r: r.get("kind") == "caught", "the payment page's catch", 40)
    dropped = s.program.stderr().count(DROPPED_LINE)
    s.log(f"the payment page caught {caught['count']} answers {caught['sample']}; {dropped} answers were dropped")
    assert caught["count"] == 0, caught
    assert dropped > 0, "no late answer was dropped: the calls made while leaving were never answered"
    assert "portal-verisi" not in s.program.stderr()


SANDBOXED_JS = r"""
checks('sandboxed', async function (R) {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  async function at(name, p) { R.step = name; R[name] = await outcome(p); }
  R.origin = self.origin;
  R.objects = shellObjects();
  await at('main_notify', inv(NOTIFY, { options: { title: 'Kum havuzu ana' } }));
  await at('main_badge', inv('set_badge', { count: 1 }));
  await at('forced', inv(NOTIFY, { options: { title: 'Kum havuzu zorla' } }, { headers: { 'bad header': 'x' } }));
  await at('fallback_notify', inv(NOTIFY, { options: { title: 'Kum havuzu yedek' } }));
  await at('fallback_badge', inv('set_badge', { count: 2 }));
});
"""


@scenario("bridge_sandboxed_page_refused", timeout=90)
def bridge_sandboxed_page_refused(s):
    """A portal page served as a sandbox has an opaque origin: every call is refused, on the main
    path and on the fall-back path alike, with the main path's text; no notification is shown."""
    s.portal.page("/e2e/sandboxed", report_page("Kum havuzu", "<h1>Kum havuzu</h1><script>" + COMMON_JS + POST_JS
                                                + SANDBOXED_JS + "</script>"),
                  headers={"Content-Security-Policy": "sandbox allow-scripts"})
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    open_page(s, f"{PORTAL}/e2e/sandboxed")
    r = results(s, "sandboxed", "app.quenmar.com")
    assert r["origin"] == "null", r["origin"]
    assert r["objects"]["shell"] == "object", r["objects"]
    for name in ("main_notify", "main_badge", "forced", "fallback_notify", "fallback_badge"):
        assert r[name] == refused("Origin header is not a valid URL"), f"{name}: {r[name]}"
    time.sleep(1)
    assert not s.notifications.calls("Notify"), s.notifications.calls("Notify")


# Reported without checks' time limit: on a loaded machine posting 16 MiB texts takes a while.
BIG_KEY_JS = r"""
(async function (R) {
  var big = 'K'.repeat(16 << 20);
  R.step = 'main';
  R.main = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                            'Shell-Invoke-Key': big }, '{"count":1}');
  R.step = 'fallback';
  var got = [];
  var message = fallbackMessage(register('big', got), big, 'set_badge', { count: 1 });
  for (var i = 0; i < 8; i++) window.ipc.postMessage(message);
  await sleep(500);
  R.fallback_answers = got.length;
  return R;
})({}).catch(function (e) { return { crashed: String(e && e.stack || e) }; }).then(function (R) {
  e2eReport({ kind: 'big-key', results: R });
});
"""


@scenario("bridge_huge_wrong_key_short_line", timeout=120)
def bridge_huge_wrong_key_short_line(s):
    """A page without grants sends a 16 MiB wrong key once on the main path and eight times on
    the fall-back path: nine short key-mismatch lines, standard error grows by less than 4 KiB."""
    s.portal.page("/e2e/big-key", report_page("Büyük anahtar", "<h1>Büyük anahtar</h1><script>" + COMMON_JS
                                              + POST_JS + BIG_KEY_JS + "</script>"), host="checkout.stripe.com")
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    before = os.path.getsize(s.program.stderr_path)
    show(s, f"{STRIPE}/e2e/big-key")
    r = results(s, "big-key", "checkout.stripe.com", timeout=90)
    assert r["main"] in ("no answer", "failed: TypeError: Load failed"), r["main"]
    assert r["fallback_answers"] == 0, r

    def lines():
        return [l for l in s.program.stderr().splitlines() if "çağrı anahtarı uyuşmuyor" in l and "KKKK" in l]
    wait_until("nine key-mismatch lines", lambda: len(lines()) >= 9, 30)
    time.sleep(0.5)
    grown = os.path.getsize(s.program.stderr_path) - before
    s.log(f"standard error grew by {grown} bytes; a line: {lines()[0][:200]}")
    assert grown < 4096, grown
    assert len(lines()) == 9, len(lines())
    assert all(l.endswith("(16777216 bayt)") for l in lines()), lines()[0][:300]
