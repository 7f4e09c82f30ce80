"""A document restored from the back-forward cache keeps its bridge, and no other document's
answers run in it: pages served cacheable, whose CSP (`connect-src 'self'`) keeps every call on
the fall-back path, go to a second page and come back with history.back(), then go forward again
with history.forward(). Each page makes calls while it is being left; their answers arrive while
the other page is shown and must run nowhere."""
import json

from quenmar_e2e import report_page, scenario, timing

from .bridge import COMMON_JS, NULL, acl, ok
from .bridge_documents import DROPPED_LINE, STRAY_WATCH_JS, show
from .bridge_secrecy import PORTAL, STRIPE
from .deep_links import wait_load

CACHEABLE = {"Cache-Control": "private, max-age=600", "Content-Security-Policy": "connect-src 'self'"}

# ROLE is "first" or "second"; the first page goes to NEXT, the second comes back with
# history.back(); each page checks its own calls when it is restored, and the first page then
# goes forward to the restored second one.
PAGE_JS = r"""
var inv = function (cmd, args) { return window.__SHELL__.core.invoke(cmd, args); };
function call(cmd, args) {
  return Promise.race([outcome(inv(cmd, args)), sleep(5000 * TIME_SCALE).then(function () { return 'no answer'; })]);
}
var visit = 0;
var leftAnswered = 0;
window.addEventListener('pagehide', function () {
  for (var i = 0; i < 200; i++) {
    inv('set_badge', { count: 'ayrılırken-' + ROLE + '-' + i }).then(function () { leftAnswered++; },
                                                                       function () { leftAnswered++; });
  }
});
window.addEventListener('pageshow', async function (e) {
  visit++;
  if (!e.persisted) {
    var first = await call('set_badge', { count: 1 });
    await e2eReport({ kind: 'shown', role: ROLE, first: first });
    if (ROLE === 'first') location.href = NEXT;
    else history.back();
    return;
  }
  var R = { visit: visit, strayBefore: STRAY.length, leftAnswered: leftAnswered };
  R.badge = await call('set_badge', { count: 2 });
  R.permission = await call('plugin:notification|is_permission_granted', {});
  // The other page's calls were answered before these (one main loop, in order); a little more
  // time for any answer still on its way.
  await sleep(500 * TIME_SCALE);
  R.stray = STRAY.length;
  R.straySample = STRAY.slice(0, 2);
  await e2eReport({ kind: 'restored', role: ROLE, results: R });
  if (ROLE === 'first') history.forward();
});
"""

# (name, the first page's address, the second page's address)
CASES = [
    ("same_site", f"{PORTAL}/e2e/restored-first", f"{PORTAL}/e2e/restored-second"),
    ("payment_into_portal", f"{PORTAL}/e2e/restored-first", f"{STRIPE}/e2e/restored-second"),
    ("portal_into_payment", f"{STRIPE}/e2e/restored-first", f"{PORTAL}/e2e/restored-second"),
]


def own_calls(url):
    """What a page's own calls settle with: granted on the portal, refused on the payment page."""
    if url.startswith(PORTAL):
        return NULL, ok(True)
    return acl("set_badge"), acl("plugin:notification|is_permission_granted")


def restored_page(role, next_url=""):
    js = (f"var TIME_SCALE = {timing.SCALE:g};\nvar ROLE = {json.dumps(role)};\nvar NEXT = {json.dumps(next_url)};\n"
          + COMMON_JS + PAGE_JS)
    return report_page("Geri gelen", "<h1>Geri gelen</h1><script>" + js + "</script>",
                       head_html="<script>" + STRAY_WATCH_JS + "</script>")


def host_of(url):
    return url.split("/")[2]


def serve(s, first, second):
    path = lambda url: "/" + url.split("/", 3)[3]
    s.portal.page(path(first), restored_page("first", second), host=host_of(first), headers=CACHEABLE)
    s.portal.page(path(second), restored_page("second"), host=host_of(second), headers=CACHEABLE)


def run_case(s, name, first, second):
    serve(s, first, second)
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")
    s.step(f"{name}: {first} goes to {second}, back and forward again")
    show(s, first)
    shown = {}
    for role, url in (("first", first), ("second", second)):
        shown[role] = s.portal.wait_report(lambda r: r.get("kind") == "shown" and r.get("role") == role,
                                           f"the {role} page's first call", 40)
        s.log(f"{role} page's first call: {shown[role]['first']}")
        assert shown[role]["first"] == own_calls(url)[0], shown[role]
    for role, url in (("first", first), ("second", second)):
        r = s.portal.wait_report(lambda r: r.get("kind") == "restored" and r.get("role") == role,
                                 f"the {role} page restored", 60)
        res = r["results"]
        s.log(f"{role} page restored: {json.dumps(res, ensure_ascii=False)}")
        assert r["location"] == url, r["location"]
        assert res["visit"] == 2, f"the {role} page was loaded again, not restored: {res}"
        badge, permission = own_calls(url)
        faults = [f"its own call ({name}): {res[name]}" for name, want in (("badge", badge), ("permission", permission))
                  if res[name] != want]
        if res["stray"]:
            faults.append(f"{res['stray']} answers to the other page's calls ran in it: {res['straySample']}")
        assert not faults, f"the restored {role} page: " + "; ".join(faults)
    dropped = s.program.stderr().count(DROPPED_LINE)
    s.log(f"{dropped} late answers were dropped")
    assert dropped > 0, "no late answer was dropped: the calls made while leaving were never answered"


def make(name, first, second):
    @scenario(f"bridge_restored_{name}", timeout=150)
    def case(s):
        run_case(s, name, first, second)
    case.__doc__ = (f"{first} goes to {second}, which goes back with history.back(); the first page, "
                    "restored, goes forward again. Each restored page's own calls settle, and none of the "
                    "answers to the calls the other page made while it was left runs in it.")
    return case


for _case in CASES:
    make(*_case)
