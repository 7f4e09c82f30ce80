"""A document that the page rewrites with document.open() behaves like a loaded one: WebKit runs
the document-start scripts again in the same global, after document.open() erased the page's
listeners, and the shell's link, link-click and drag-region listeners must come back there,
without an error from the scripts that keep the key and the callbacks."""
import json

from quenmar_e2e import report_page, scenario

from .bridge import COMMON_JS, LINKS_HTML, results
from .bridge_secrecy import PORTAL, open_page
from .portal_and_links import click
from .deep_links import wait_load

TARGET = f"{PORTAL}/e2e/reopened-target"

# The page rewrites itself twice (the second time from the rewritten document), so the scripts
# run a third time in the same global. Between document.open() and the first write, which is
# when the document-start scripts run again, it listens for errors on the window.
REOPEN_JS = r"""
var ERRORS = [];
var reopened = 0;
function reopen() {
  reopened++;
  document.open();
  window.addEventListener('error', function (e) {
    ERRORS.push(reopened + ': ' + e.message + ' (' + e.filename + ':' + e.lineno + ')');
  });
  document.write('<!doctype html><html><head><title>Yeniden ' + reopened + '</title></head><body>' +
                 '<h1>Yeniden açıldı ' + reopened + '</h1>' + REOPENED_HTML +
                 '<script>afterReopen()<\/script></body></html>');
  document.close();
}
window.addEventListener('load', function () { setTimeout(reopen, 50); });
function afterReopen() {
  if (reopened < 2) { setTimeout(reopen, 50); return; }
  checks('reopened', function (R) {
    R.reopened = reopened;
    R.errors = ERRORS.slice();
    R.objects = shellObjects();
    // Made by the first run only: the global keeps them.
    R.replaced = ['open', 'alert', 'confirm', 'Notification'].filter(function (name) {
      return String(window[name]).indexOf('[native code]') < 0;
    });
    R.clicks = clicks();
  });
}
"""

REOPENED_HTML = LINKS_HTML + '<p><a href="/e2e/reopened-target" target="_blank">Yeni sekmede</a></p>'


@scenario("bridge_reopened_document_links", timeout=120)
def bridge_reopened_document_links(s):
    """A portal page rewrites its document twice; in the last one the shell's listeners are back
    (a ctrl-click on an outside link is taken over, a press in a drag region is kept from the
    page), no script of the shell reported an error, and a click with the mouse on a
    target="_blank" link loads its page in the window."""
    s.portal.page("/e2e/reopened", report_page("Açılacak", "<h1>Açılacak</h1><script>" + (
        COMMON_JS + REOPEN_JS).replace("REOPENED_HTML", json.dumps(REOPENED_HTML)) + "</script>"))
    s.portal.page("/e2e/reopened-target", report_page("Hedef", "<h1>Hedef sayfa</h1>"))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_load(s, f"{PORTAL}/dashboard")

    s.step("the portal's page rewrites its document twice")
    open_page(s, f"{PORTAL}/e2e/reopened")
    r = results(s, "reopened", "app.quenmar.com")
    assert r["reopened"] == 2, r
    assert r["errors"] == [], r["errors"]
    assert r["objects"] == {"shell": "object", "internals": "object", "ipc": "object", "isShell": "boolean"}
    assert r["replaced"] == ["open", "alert", "confirm", "Notification"], r["replaced"]
    assert r["clicks"] == {"ctrl_https": True, "shift_mailto": True, "plain_https": False, "ctrl_alt_https": False,
                           "ctrl_ftp": False, "press_region": "not seen", "press_button_in_region": "seen",
                           "press_deep_child": "not seen", "press_off": "seen"}, r["clicks"]

    s.step("a click on the rewritten document's target=\"_blank\" link")
    s.app.wait_heading("Yeniden açıldı 2", timeout=15)
    click(s, "link", "Yeni sekmede")
    wait_load(s, TARGET)
    s.app.wait_heading("Hedef sayfa", timeout=15)
    s.standins.assert_none(settle=0.5)
