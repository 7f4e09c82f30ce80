"""Answers of the shell's own origin.

A user meets them by dragging a link from another application onto the window, which loads it
(there is no address bar). A portal page meets them by fetching shell:// addresses: the window
started on the portal, so the answers allow the portal's origin and the page can read status,
type and body.
"""
import json
import os

from quenmar_e2e import UpAnswer, report_page, scenario

from .startup import HEADING, open_offline_page

MISSING = "shell://localhost/missing"

# (scenario, address dropped on the window, what the window shows: None = the offline page)
CASES = [
    ("asset_offline_html", "shell://localhost/offline.html", None),
    ("asset_query", "shell://localhost/offline.html?x=1", None),
    ("asset_fragment", "shell://localhost/offline.html#top", None),
    ("asset_html_candidate", "shell://localhost/offline", None),
    ("asset_trailing_slash", "shell://localhost/offline/", None),
    ("asset_percent_decoded", "shell://localhost/off%6Cine.html", None),
    ("asset_missing", MISSING, "asset not found: missing"),
    ("asset_root", "shell://localhost/", "asset not found: index.html"),
]


def shows_text(s, text):
    s.app.wait_text(text, timeout=15)
    assert HEADING not in s.app.headings(), "the offline page is still shown"


def check(url, expected):
    def run(s):
        open_offline_page(s)
        if expected is None:
            # Leave the offline page first, so that what follows is a fresh load of `url`.
            s.drop_link(MISSING)
            shows_text(s, "asset not found: missing")
            s.drop_link(url)
            s.app.wait_heading(HEADING, timeout=15)
            doc = s.app.find(lambda n: n.role == "document web", "the page")
            assert doc.name == "Quenmar · Bağlantı yok", f"page title {doc.name!r}"
        else:
            s.drop_link(url)
            shows_text(s, expected)
    return run


for _name, _url, _expected in CASES:
    scenario(_name, portal=False, timeout=60)(check(_url, _expected))


OFFLINE_SOURCE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "dist", "offline.html")

# (address fetched by the portal page, status, content type, body: None = the offline page)
FETCHES = [
    ("shell://localhost/offline.html", 200, "text/html", None),
    ("shell://localhost/offline.html?x=1", 200, "text/html", None),
    ("shell://localhost/offline.html#top", 200, "text/html", None),
    ("shell://localhost/offline", 200, "text/html", None),
    ("shell://localhost/offline/", 200, "text/html", None),
    ("shell://localhost/off%6Cine.html", 200, "text/html", None),
    ("shell://localhost//offline.html", 200, "text/html", None),
    ("shell://localhost/missing", 500, "text/plain", "asset not found: missing"),
    ("shell://localhost/dir/", 500, "text/plain", "asset not found: dir"),
    ("shell://localhost/caf%C3%A9", 500, "text/plain", "asset not found: café"),
    ("shell://localhost/%FF", 500, "text/plain", "asset not found: \ufffd"),
    ("shell://localhost/", 500, "text/plain", "asset not found: index.html"),
    ("shell://elsewhere/offline.html", 500, "text/plain", "asset not found: index.html"),
]

FETCH_PAGE_SCRIPT = """
<script>
(async function () {
  var results = [];
  for (var url of %s) {
    try {
      var r = await fetch(url);
      results.push({ url: url, status: r.status, type: r.headers.get("Content-Type"), body: await r.text() });
    } catch (e) {
      results.push({ url: url, error: String(e) });
    }
  }
  e2eReport({ kind: "assets", results: results });
})();
</script>"""


@scenario("asset_answers_to_portal_page", up=UpAnswer(status=200), timeout=60)
def asset_answers_to_portal_page(s):
    with open(OFFLINE_SOURCE, encoding="utf-8") as f:
        offline = f.read()
    urls = [u for u, *_ in FETCHES]
    s.portal.page("/dashboard", report_page("Quenmar Pano", "<h1>Pano</h1>" + FETCH_PAGE_SCRIPT % json.dumps(urls)))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    report = s.portal.wait_report(lambda r: r.get("kind") == "assets", "the page's fetch results", timeout=20)
    assert report["location"] == "https://app.quenmar.com/dashboard", report["location"]
    s.log("fetch results: " + json.dumps(report["results"], ensure_ascii=False))
    got = {r["url"]: r for r in report["results"]}
    wrong = []
    for url, status, ctype, body in FETCHES:
        r = got[url]
        want = {"status": status, "type": ctype, "body": offline if body is None else body}
        have = {k: r.get(k) for k in want}
        if have != want:
            short = {k: (v[:80] + "…" if isinstance(v, str) and len(v) > 80 else v) for k, v in r.items()}
            wrong.append(f"{url}: got {short}, expected status {status}, {ctype}, "
                         f"{'the offline page' if body is None else repr(body)}")
    assert not wrong, "\n".join(wrong)
