"""The page bridge as pages meet it: the portal's commands, the refusals, hand-made requests, an
iframe, raw bytes, the fall-back path after a failed request, and the offline page's Retry."""
import json
import time

from quenmar_e2e import UpAnswer, report_page, scenario, wait_until

from .startup import HEADING, RETRY, STILL_DOWN, TRYING, open_offline_page

WRONG_KEY_TOP = "WrongKeyTop0123456.."
WRONG_KEY_FRAME = "WrongKeyFrame012345."
# A command name that would break out of an inlined answer if it were not escaped.
NASTY = "a'b\"c\\d\u2028e\u2029f</script><!--g"

# Shared by the test pages: calls that settle into plain values the test can compare.
COMMON_JS = r"""
function outcome(p) {
  return Promise.resolve(p).then(function (v) { return { ok: true, value: v === undefined ? '<undefined>' : v }; },
    function (e) { return { ok: false, value: e instanceof Error ? e.name + ': ' + e.message : e }; });
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
// A request built by hand, as a page without the bridge would send it. Settles within 3 s.
function handmade(headers, body) {
  var sent = fetch('ipc://localhost/set_badge', { method: 'POST', headers: headers, body: body })
    .then(function (r) { return r.text().then(function (t) { return 'status ' + r.status + ': ' + t; }); },
          function (e) { return 'failed: ' + e; });
  return Promise.race([sent, sleep(3000).then(function () { return 'no answer'; })]);
}
// Runs the page's checks and reports R; a check that never settles still gets R reported, with
// `stuck` naming the step it was in.
function checks(kind, body) {
  var R = { step: 'start' };
  var done = false;
  setTimeout(function () { if (!done) e2eReport({ kind: kind, results: Object.assign({ stuck: R.step }, R) }); }, 20000);
  Promise.resolve().then(function () { return body(R); }).catch(function (e) {
    R.crashed = String(e && e.stack || e);
  }).then(function () {
    done = true;
    delete R.step;
    e2eReport({ kind: kind, results: R });
  });
}
// Synthetic clicks and presses: which ones the shell's page scripts took over (the page's own
// listeners, added later, see whether the default was prevented, or see nothing at all).
function clicks() {
  var out = {};
  var last = null;
  window.addEventListener('click', function (e) { last = e.defaultPrevented; e.preventDefault(); });
  function click(id, init) {
    last = 'not seen';
    document.getElementById(id).dispatchEvent(new MouseEvent('click', Object.assign(
      { bubbles: true, cancelable: true, composed: true, button: 0 }, init)));
    return last;
  }
  out.ctrl_https = click('web', { ctrlKey: true });
  out.shift_mailto = click('mail', { shiftKey: true });
  out.plain_https = click('web', {});
  out.ctrl_alt_https = click('web', { ctrlKey: true, altKey: true });
  out.ctrl_ftp = click('ftp', { ctrlKey: true });
  var pressed = 'not seen';
  document.addEventListener('mousedown', function () { pressed = 'seen'; });
  function press(id) {
    pressed = 'not seen';
    document.getElementById(id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true,
      composed: true, button: 0, detail: 1 }));
    return pressed;
  }
  out.press_region = press('region');
  out.press_button_in_region = press('region-button');
  out.press_deep_child = press('deep-child');
  out.press_off = press('off-child');
  return out;
}
function shellObjects() {
  return { shell: typeof window.__SHELL__, internals: typeof window.__SHELL_INTERNALS__,
           ipc: typeof window.ipc, isShell: typeof window.isShell };
}
"""

BRIDGE_JS = r"""
checks('bridge', async function (R) {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  async function at(name, p) { R.step = name; R[name] = await outcome(p); }
  R.objects = shellObjects();
  R.metadata = window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.metadata.currentWindow.label;
  R.badge_ok = [];
  R.step = 'badge_ok';
  for (var c of [0, 1, 10000, 4294967295]) R.badge_ok.push(await outcome(inv('set_badge', { count: c })));
  R.badge_bad = [];
  R.step = 'badge_bad';
  for (var args of [{ count: -1 }, { count: 1.5 }, { count: '5' }, { count: true }, { count: null }, {}])
    R.badge_bad.push(await outcome(inv('set_badge', args)));
  await at('retry', inv('retry'));
  await at('bytes', inv('set_badge', new Uint8Array([1, 2, 3])));
  await at('bytes_member', inv('set_badge', { count: new Uint8Array([4]) }));
  await at('show', inv('plugin:notification|show'));
  await at('notify_direct', inv('plugin:notification|notify', { options: { title: 'Doğrudan', body: 'çağrı' } }));
  new Notification('Başlık e2e', { body: 'Gövde e2e' });
  R.step = 'permission';
  for (var i = 0; i < 60 && Notification.permission === 'default'; i++) await sleep(50);
  R.permission = Notification.permission;
  try { Notification.permission = 'denied'; R.permission_assign = 'no error'; }
  catch (e) { R.permission_assign = e.name + ': ' + e.message; }
  await at('alert', alert('merhaba'));
  var answer = confirm('emin misin?');
  R.confirm_type = typeof answer;
  R.confirm_truthy = !!answer;
  await at('confirm', answer);
  try { alert(); R.alert_empty = 'no error'; } catch (e) { R.alert_empty = e.name; }
  await at('confirm_empty', confirm());
  await at('opener', inv('plugin:opener|open_url', { url: 'https://outside.example/' }));
  await at('drag', inv('plugin:window|start_dragging'));
  await at('app_version', inv('plugin:app|version'));
  R.step = 'clicks';
  R.clicks = clicks();
  R.step = 'handmade';
  R.no_key = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2' },
                            '{"count":1}');
  R.wrong_key_plus7 = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '+7',
                                       'Shell-Error': '8', 'Shell-Invoke-Key': '__WRONG_KEY__' }, '{"count":1}');
  R.wrong_key_minus7 = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '-7',
                                        'Shell-Error': '8', 'Shell-Invoke-Key': '__WRONG_KEY__' }, '{"count":1}');
});
"""

# Forces the main path to fail once (fetch rejects an invalid header name), then checks that the
# later calls go through the message handler and still settle. The page cannot watch the message
# handler (it is the bridge's own), so the path shows in how a raw-bytes payload is answered: as
# bytes on the main path, as an array of numbers on the fall-back path, which a page never leaves.
FALLBACK_JS = r"""
checks('fallback', async function (R) {
  var inv = function (cmd, args, options) { return window.__SHELL__.core.invoke(cmd, args, options); };
  async function at(name, p) { R.step = name; R[name] = await outcome(p); }
  await at('before_bytes', inv('set_badge', new Uint8Array([9])));
  await at('before', inv('set_badge', { count: 2 }));
  await at('before_object_cmd', inv({ toString: function () { return 'set_badge'; } }, { count: 6 }));
  await at('forced', inv('set_badge', { count: 3 }, { headers: { 'bad header': 'x' } }));
  await at('object_cmd', inv({ toString: function () { return 'set_badge'; } }, { count: 6 }));
  await at('array_cmd', inv(['set_badge'], { count: 6 }));
  await at('after_ok', inv('set_badge', { count: 4 }));
  await at('after_bad', inv('set_badge', { count: -1 }));
  await at('after_show', inv('plugin:notification|show'));
  await at('after_retry', inv('retry'));
  await at('nasty', inv('plugin:notification|' + NASTY));
  await at('big_name', inv('plugin:notification|' + 'x'.repeat(20000)));
  await at('after_bytes', inv('set_badge', new Uint8Array([9])));
});
"""

FRAME_JS = r"""
checks('frame', async function (R) {
  R.objects = shellObjects();
  R.step = 'no_key';
  R.no_key = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2' }, '{}');
  R.step = 'wrong_key';
  R.wrong_key = await handmade({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                                 'Shell-Invoke-Key': '__WRONG_KEY__' }, '{}');
});
"""


def page(title, script, body="", wrong_key=WRONG_KEY_TOP):
    # Inline in HTML: "</" and "<!--" inside the script element would end or change it.
    nasty = json.dumps(NASTY).replace("</", "<\\/").replace("<!--", "<\\!--")
    js = (COMMON_JS + script).replace("__WRONG_KEY__", wrong_key).replace("NASTY", nasty)
    return report_page(title, f"<h1>{title}</h1>{body}<script>{js}</script>")


LINKS_HTML = """
<p><a id="web" href="https://outside.example/page">dış</a> <a id="mail" href="mailto:a@outside.example">posta</a>
<a id="ftp" href="ftp://outside.example/f">ftp</a></p>
<div id="region" data-shell-drag-region="" style="height:20px"><button id="region-button">düğme</button></div>
<div data-shell-drag-region="deep"><span id="deep-child">derin</span></div>
<div data-shell-drag-region="deep"><div data-shell-drag-region="false"><span id="off-child">kapalı</span></div></div>
"""


def bridge_page():
    return page("Köprü", BRIDGE_JS, LINKS_HTML + '<iframe src="/e2e/frame"></iframe>')


def serve_pages(s):
    # "*": the same pages on every test host, so a look-alike host gets exactly the same calls.
    s.portal.page("/e2e/bridge", bridge_page(), host="*")
    s.portal.page("/e2e/frame", page("Çerçeve", FRAME_JS, wrong_key=WRONG_KEY_FRAME), host="*")
    s.portal.page("/e2e/fallback", page("Yedek yol", FALLBACK_JS), host="*")


def results(s, kind, host, timeout=40):
    r = s.portal.wait_report(lambda r: r.get("kind") == kind and f"//{host}/" in r.get("location", ""),
                             f"the {kind} report from {host}", timeout)
    res = r["results"]
    s.log(f"{kind} report from {host}: {json.dumps(res, ensure_ascii=False)}")
    assert "crashed" not in res, res["crashed"]
    assert "stuck" not in res, f"the page's {res.get('stuck')} check never settled: {res}"
    return res


def ok(value):
    return {"ok": True, "value": value}


def refused(text):
    return {"ok": False, "value": text}


def acl(command):
    return refused(f"Command {command} not allowed by ACL")


def badge_text(detail):
    return refused(f"invalid args `count` for command `set_badge`: {detail}")


NULL = ok(None)
BAD_BADGE = [
    badge_text("invalid value: integer `-1`, expected u32"),
    badge_text("invalid type: floating point `1.5`, expected u32"),
    badge_text('invalid type: string "5", expected u32'),
    badge_text("invalid type: boolean `true`, expected u32"),
    badge_text("invalid type: null, expected u32"),
    badge_text("command set_badge missing required key count"),
]
BYTES_TEXT = badge_text("command set_badge expected a value for key count but the IPC call used a bytes payload")


def check_frame(s, host):
    frame = results(s, "frame", host)
    assert frame["objects"] == {"shell": "undefined", "internals": "undefined", "ipc": "undefined",
                                "isShell": "undefined"}, frame["objects"]
    assert frame["no_key"] == "status 500: missing Shell-Invoke-Key header", frame["no_key"]
    assert frame["wrong_key"] in ("no answer", "failed: TypeError: Load failed"), frame["wrong_key"]


def mismatch_lines(s, key):
    return [l for l in s.program.stderr().splitlines() if key in l]


@scenario("bridge_portal_page", timeout=120)
def bridge_portal_page(s):
    serve_pages(s)
    s.portal.page("/dashboard", bridge_page())
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    r = results(s, "bridge", "app.quenmar.com")

    s.step("the page has the bridge objects")
    assert r["objects"] == {"shell": "object", "internals": "object", "ipc": "object", "isShell": "boolean"}, r["objects"]
    assert r["metadata"] == "main"

    s.step("set_badge: counts resolve with null, bad arguments reject with their texts")
    assert r["badge_ok"] == [NULL] * 4, r["badge_ok"]
    assert r["badge_bad"] == BAD_BADGE, r["badge_bad"]
    assert r["bytes"] == BYTES_TEXT, r["bytes"]
    assert r["bytes_member"] == badge_text("invalid type: sequence, expected u32"), r["bytes_member"]

    s.step("refusals")
    assert r["retry"] == acl("retry"), r["retry"]
    assert r["show"] == refused("Command show not found"), r["show"]
    assert r["opener"] == acl("plugin:opener|open_url"), r["opener"]
    assert r["drag"] == acl("plugin:window|start_dragging"), r["drag"]
    assert r["app_version"] == acl("plugin:app|version"), r["app_version"]

    s.step("notifications reach the desktop's notification service")
    assert r["notify_direct"] == NULL, r["notify_direct"]
    assert r["permission"] == "granted", r["permission"]
    assert r["permission_assign"] == "Error: Readonly property", r["permission_assign"]
    for summary, body in (("Doğrudan", "çağrı"), ("Başlık e2e", "Gövde e2e")):
        args = s.notifications.wait_call("Notify", timeout=10, pred=lambda a: a[3] == summary)
        assert args[0] == "Quenmar", f"app name {args[0]!r}"
        assert args[4] == body, f"body {args[4]!r}"
    assert len(s.notifications.calls("Notify")) == 2, s.notifications.calls("Notify")

    s.step("alert shows nothing, confirm gives a promise that the dialog grant refuses")
    assert r["alert"] == ok("<undefined>"), r["alert"]
    assert r["confirm_type"] == "object" and r["confirm_truthy"] is True
    assert r["confirm"] == acl("plugin:dialog|confirm"), r["confirm"]
    assert r["alert_empty"] == "TypeError", r["alert_empty"]
    assert r["confirm_empty"]["ok"] is False and r["confirm_empty"]["value"].startswith("TypeError"), r["confirm_empty"]
    assert s.display.windows("Quenmar") and len(s.app.windows()) == 1, "a dialog window opened"

    s.step("link clicks to outside addresses with ctrl or shift, and presses in drag regions, are taken over")
    assert r["clicks"] == {"ctrl_https": True, "shift_mailto": True, "plain_https": False, "ctrl_alt_https": False,
                           "ctrl_ftp": False, "press_region": "not seen", "press_button_in_region": "seen",
                           "press_deep_child": "not seen", "press_off": "seen"}, r["clicks"]
    s.standins.assert_none(settle=0.5)

    s.step("hand-made requests")
    assert r["no_key"] == "status 500: missing Shell-Invoke-Key header", r["no_key"]
    assert r["wrong_key_plus7"] in ("no answer", "failed: TypeError: Load failed"), r["wrong_key_plus7"]
    assert r["wrong_key_minus7"] == "status 500: Shell callback header value must be a numeric string", \
        r["wrong_key_minus7"]
    check_frame(s, "app.quenmar.com")
    # One line for "+7" (its checks passed, the key did not); "-7" failed before the key was compared.
    wait_until("the key-mismatch line", lambda: mismatch_lines(s, WRONG_KEY_TOP), 5)
    assert len(mismatch_lines(s, WRONG_KEY_TOP)) == 1, mismatch_lines(s, WRONG_KEY_TOP)
    wait_until("the iframe's key-mismatch line", lambda: mismatch_lines(s, WRONG_KEY_FRAME), 5)
    assert len(mismatch_lines(s, WRONG_KEY_FRAME)) == 1, mismatch_lines(s, WRONG_KEY_FRAME)
    # The lines show the key received, never the real one, in any form.
    from .bridge_secrecy import invoke_key
    real = invoke_key(s.program.pid)
    assert real not in s.program.stderr(), "the real invoke key is on standard error"
    assert s.program.running


@scenario("bridge_fallback_path", timeout=90)
def bridge_fallback_path(s):
    serve_pages(s)
    s.portal.page("/dashboard", page("Yedek yol", FALLBACK_JS))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    r = results(s, "fallback", "app.quenmar.com")
    assert r["before"] == NULL, r["before"]
    assert r["forced"] == NULL, r["forced"]
    # A command that is not a text is called by its text on both paths, with one outcome.
    assert r["before_object_cmd"] == NULL, r["before_object_cmd"]
    assert r["object_cmd"] == NULL, r["object_cmd"]
    assert r["array_cmd"] == NULL, r["array_cmd"]
    assert r["after_ok"] == NULL, r["after_ok"]
    assert r["after_bad"] == BAD_BADGE[0], r["after_bad"]
    assert r["after_show"] == refused("Command show not found"), r["after_show"]
    assert r["after_retry"] == acl("retry"), r["after_retry"]
    # The refusal text carries the name back inlined into script, quotes and separators included.
    assert r["nasty"] == acl("plugin:notification|" + NASTY), r["nasty"]
    assert r["big_name"] == acl("plugin:notification|" + "x" * 20000), len(str(r["big_name"]))
    # Raw bytes go as bytes before the failure and as an array of numbers on the fall-back path
    # after it (the command then sees no object); the last call still took the fall-back path.
    assert r["before_bytes"] == BYTES_TEXT, r["before_bytes"]
    assert r["after_bytes"] == badge_text("command set_badge missing required key count"), r["after_bytes"]
    assert s.program.running


@scenario("bridge_outside_host_refused", timeout=120)
def bridge_outside_host_refused(s):
    """A page of an outside host that the window keeps (the payment provider) gets the bridge
    scripts, and every call it makes is refused. A look-alike host never gets into the window:
    loaded directly or through a redirect from the kept host, it goes to the browser."""
    serve_pages(s)
    s.portal.page("/dashboard", report_page("Pano", "<h1>Pano</h1>"))
    s.portal.page("/e2e/to-look-alike", b"", host="checkout.stripe.com", status=302,
                  headers={"Location": "https://evilquenmar.com/e2e/bridge"})
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    s.app.wait_heading("Pano", timeout=20)

    host = "checkout.stripe.com"
    s.drop_link(f"https://{host}/e2e/bridge")
    r = results(s, "bridge", host)
    assert r["objects"]["shell"] == "object", r["objects"]
    assert r["badge_ok"] == [acl("set_badge")] * 4, r["badge_ok"]
    assert r["badge_bad"] == [acl("set_badge")] * 6, r["badge_bad"]
    assert r["bytes"] == acl("set_badge"), r["bytes"]
    assert r["show"] == acl("plugin:notification|show"), r["show"]
    assert r["notify_direct"] == acl("plugin:notification|notify"), r["notify_direct"]
    assert r["retry"] == acl("retry"), r["retry"]
    assert r["app_version"] == acl("plugin:app|version"), r["app_version"]
    assert r["permission"] == "default", r["permission"]
    assert r["confirm"] == acl("plugin:dialog|confirm"), r["confirm"]
    assert r["no_key"] == "status 500: missing Shell-Invoke-Key header", r["no_key"]
    check_frame(s, host)

    for link in ("https://checkout.stripe.com/e2e/to-look-alike", "https://evilquenmar.com/e2e/bridge"):
        before = len(s.standins.calls("xdg-open"))
        s.drop_link(link)
        wait_until(f"{link} handed to the browser",
                   lambda: len(s.standins.calls("xdg-open")) > before, 15)
        assert all(e["argv"] == ["https://evilquenmar.com/e2e/bridge"] for e in s.standins.calls("xdg-open"))
    time.sleep(2)
    assert not [x for x in s.portal.reports if "//evilquenmar.com/" in x.get("location", "")], \
        "a look-alike page ran in the window"
    assert not s.notifications.calls("Notify"), s.notifications.calls("Notify")


@scenario("offline_retry_then_dashboard", portal=False, timeout=120)
def offline_retry_then_dashboard(s):
    open_offline_page(s)
    status = s.app.live_region()
    s.step(f"press {RETRY} while nothing listens on the portal's address")
    s.app.press(RETRY)
    s.app.wait_text(STILL_DOWN, timeout=20)
    assert s.app.headings() == [HEADING]

    s.step(f"the portal takes connections but does not answer: {RETRY} shows the trying text first")
    s.portal.up = UpAnswer(hang=True)
    s.portal.start()
    s.app.press(RETRY)
    seen = s.app.watch_text(status, lambda seen: TRYING in seen and seen[-1] == STILL_DOWN, timeout=25)
    assert seen[seen.index(TRYING):] == [TRYING, STILL_DOWN], f"status line went through {seen}"
    assert s.app.headings() == [HEADING]

    s.step("the portal answers: Retry opens the dashboard")
    s.portal.up = UpAnswer()
    s.app.press(RETRY)
    s.portal.wait_request("/dashboard", host="app.quenmar.com", timeout=20)
    s.app.wait_heading("Pano", timeout=20)
    assert HEADING not in s.app.headings()
    assert s.program.running
