"""Answers of the shell's own origin, met as a user meets them: a link dragged from another
application onto the window, which loads it (there is no address bar)."""
from quenmar_e2e import scenario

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
    ("asset_other_origin", "shell://elsewhere/offline.html", "asset not found: index.html"),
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
