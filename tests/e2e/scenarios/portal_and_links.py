"""The portal probe at start and where the links of a portal page lead, as a user meets them:
the window opens on the dashboard or on the offline page, outside links open in the desktop's
browser (the recording xdg-open), other schemes open nothing, and the portal's own links, its
new-window links and the in-app services stay in the window."""
import json
import os
import select
import socket
import threading
import time

from quenmar_e2e import UpAnswer, header, report_page, scenario, wait_until
from quenmar_e2e.standins import EVERY_START

from .startup import HEADING as OFFLINE_HEADING

TITLE = "Quenmar"
PORTAL = "app.quenmar.com"
DASHBOARD = f"https://{PORTAL}/dashboard"
UA_BASE = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
           "Version/17.0 Safari/605.1.15")


def package_version():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    with open(os.path.join(top, "config", "app.json")) as f:
        return json.load(f)["package"]["version"]


USER_AGENT = f"{UA_BASE} VeltharShell/quenmar/desktop/{package_version()}"


# -- helpers ---------------------------------------------------------------------------------------

def dashboard_loaded(s, location=DASHBOARD, timeout=30):
    return s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == location,
                                f"the page {location} to load in the window", timeout)


def loads(s):
    return [r for r in s.portal.dump()["reports"] if r.get("kind") == "load"]


def shows_offline_page(s):
    s.wait_window(TITLE, timeout=30)
    s.app.wait_heading(OFFLINE_HEADING, timeout=15)
    time.sleep(0.5)
    assert not s.portal.requests_to("/dashboard"), "the dashboard was requested"


def click(s, role, name, timeout=15):
    """A left click in the middle of the accessible object, with the mouse."""
    from quenmar_e2e.a11y import extents
    node = s.app.find(lambda n: n.role == role and n.label.strip() == name, f"a {role} {name!r}", timeout)
    x, y, w, h = wait_until(f"the {role} {name!r} on the screen",
                            lambda: (lambda e: e if e[2] > 0 and e[3] > 0 else None)(extents(node.acc)), 10)
    s.step(f"click the {role} {name!r} at ({x + w // 2},{y + h // 2})")
    s.display.mouse("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    s.display.mouse("click", "1")


def opened_in_browser(s, url, timeout=10):
    call = s.standins.wait_call("xdg-open", timeout, pred=lambda e: e["argv"] == [url])
    others = [e for e in s.standins.calls() if e["prog"] not in ("xdg-open", *EVERY_START)]
    assert not others, f"other launchers ran too: {others}"
    return call


def stays_on(s, location, before):
    """The window did not load anything new: the same page, no new load."""
    now = loads(s)
    assert now == before, f"the window loaded {[r['location'] for r in now[len(before):]]}"
    assert now and now[-1]["location"] == location, f"the window shows {now[-1]['location'] if now else None}"


class ConnectProxy:
    """A recording CONNECT proxy on loopback that tunnels to the address asked for."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.lines = []  # (time, request line)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        threading.Thread(target=self._accept, daemon=True, name="proxy").start()

    def connects(self, before=None):
        with self._lock:
            return [line for t, line in self.lines if before is None or t < before]

    def stop(self):
        self._stop.set()
        self.sock.close()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        upstream = None
        try:
            conn.settimeout(15)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with self._lock:
                self.lines.append((time.time(), line))
            method, authority, _ = line.split(" ", 2)
            if method != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, port = authority.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)), timeout=10)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            conn.settimeout(None)
            upstream.settimeout(None)
            while not self._stop.is_set():
                ready, _, _ = select.select([conn, upstream], [], [], 0.2)
                for r in ready:
                    data = r.recv(65536)
                    if not data:
                        return
                    (upstream if r is conn else conn).sendall(data)
        except (OSError, ValueError):
            pass
        finally:
            conn.close()
            if upstream is not None:
                upstream.close()


# -- the probe at start ----------------------------------------------------------------------------

@scenario("probe_204_opens_dashboard", up=UpAnswer(status=204), timeout=60)
def probe_204_opens_dashboard(s):
    s.launch()
    s.wait_window(TITLE, timeout=30)
    report = dashboard_loaded(s)
    assert report.get("userAgent") == USER_AGENT, f"navigator.userAgent {report.get('userAgent')!r}"
    s.app.wait_heading("Pano", timeout=15)
    up = s.portal.wait_request("/up", host=PORTAL)
    assert up["method"] == "GET", up
    assert [k for k, _ in up["headers"]] == ["Host", "Accept"], f"probe headers {up['headers']}"
    assert header(up, "Host") == PORTAL and header(up, "Accept") == "*/*", up["headers"]
    assert up["sni"] == PORTAL, f"server name {up['sni']!r}"
    page = s.portal.wait_request("/dashboard", host=PORTAL)
    assert header(page, "User-Agent") == USER_AGENT, f"user agent {header(page, 'User-Agent')!r}"
    assert OFFLINE_HEADING not in s.app.headings()


@scenario("probe_redirects_to_200_open_dashboard", up=UpAnswer(status=200, redirects=3), timeout=60)
def probe_redirects_to_200_open_dashboard(s):
    s.launch()
    s.wait_window(TITLE, timeout=30)
    dashboard_loaded(s)
    assert s.portal.requests_to("/up/hop/3"), "the last hop was not requested"


# (scenario, how /up answers): every one of them opens the offline page.
OFFLINE_CASES = [
    ("probe_404_offline", UpAnswer(status=404)),
    ("probe_500_offline", UpAnswer(status=500)),
    ("probe_300_without_location_offline", UpAnswer(status=300, location=False)),
    ("probe_eleven_redirects_offline", UpAnswer(status=200, redirects=11)),
]


def offline_case(name):
    def run(s):
        s.launch()
        shows_offline_page(s)
        if name == "probe_eleven_redirects_offline":
            assert s.portal.requests_to("/up/hop/10"), "the tenth redirect was not followed"
            assert not s.portal.requests_to("/up/hop/11"), "an eleventh redirect was followed"
    return run


for _name, _up in OFFLINE_CASES:
    scenario(_name, up=_up, timeout=60)(offline_case(_name))


@scenario("probe_refused_offline", portal=False, timeout=60)
def probe_refused_offline(s):
    start = time.monotonic()
    s.launch()
    shows_offline_page(s)
    s.log(f"window with the offline page after {time.monotonic() - start:.1f}s")


@scenario("probe_silent_portal_offline_after_limit", up=UpAnswer(hang=True), timeout=60)
def probe_silent_portal_offline_after_limit(s):
    s.launch()
    up = s.portal.wait_request("/up", host=PORTAL, timeout=20)
    s.wait_window(TITLE, timeout=30)
    waited = time.time() - up["time"]
    s.log(f"window {waited:.1f}s after the probe's request")
    shows_offline_page(s)
    assert 4.0 <= waited <= 12.0, f"the window came {waited:.1f}s after the probe's request"


@scenario("probe_trusts_only_compiled_in_roots", timeout=60)
def probe_trusts_only_compiled_in_roots(s):
    """The portal's certificate chains to a CA that the system trusts but the program does not
    carry, as behind a TLS-inspecting company proxy."""
    s.portal.cert_for[PORTAL] = "other"
    s.launch()
    shows_offline_page(s)
    assert s.portal.dump()["tls_failures"], "the probe's handshake did not fail"
    assert not s.portal.requests_to("/up"), "the probe sent its request"


@scenario("probe_goes_through_https_proxy", timeout=60)
def probe_goes_through_https_proxy(s):
    proxy = ConnectProxy()
    try:
        s.launch(env={"HTTPS_PROXY": proxy.url})
        s.wait_window(TITLE, timeout=30)
        dashboard_loaded(s)
        up = s.portal.wait_request("/up", host=PORTAL)
        assert proxy.connects(before=up["time"]) == [f"CONNECT {PORTAL}:443 HTTP/1.1"], proxy.connects()
    finally:
        proxy.stop()


@scenario("probe_ignores_proxy_with_request_method", timeout=60)
def probe_ignores_proxy_with_request_method(s):
    proxy = ConnectProxy()
    try:
        s.launch(env={"HTTPS_PROXY": proxy.url, "REQUEST_METHOD": "GET"})
        s.wait_window(TITLE, timeout=30)
        dashboard_loaded(s)
        up = s.portal.wait_request("/up", host=PORTAL)
        assert proxy.connects(before=up["time"]) == [], f"the probe used the proxy: {proxy.connects()}"
    finally:
        proxy.stop()


# -- links of a portal page ------------------------------------------------------------------------

OUTSIDE = "https://outside.example/haber?id=7&dil=tr"
POPUP = "https://outside.example/acilir"
LINKS_PAGE = report_page("Quenmar Pano", f"""
<h1>Pano</h1>
<p><a href="{OUTSIDE.replace('&', '&amp;')}">Dış bağlantı</a></p>
<p><a href="mailto:destek@quenmar.com">E-posta</a></p>
<p><a href="/dashboard/ikinci" target="_blank">Yeni sekmede</a></p>
<p><a href="https://checkout.stripe.com/pay/cs_test_1">Ödeme</a></p>
<p><button onclick="var w = window.open('{POPUP}', 'x', 'width=200');
  e2eReport({{kind: 'open', result: w === null ? 'null' : typeof w}})">Pencere aç</button></p>
""")


def open_links_page(s, body=LINKS_PAGE):
    s.portal.page("/dashboard", body)
    s.launch()
    s.wait_window(TITLE, timeout=30)
    dashboard_loaded(s)
    s.app.wait_heading("Pano", timeout=15)
    return loads(s)


@scenario("outside_links_open_in_browser", timeout=90)
def outside_links_open_in_browser(s):
    before = open_links_page(s)
    click(s, "link", "Dış bağlantı")
    opened_in_browser(s, OUTSIDE)
    time.sleep(1.0)
    assert not s.portal.requests_to(host="outside.example"), "the outside page was loaded in the window"
    stays_on(s, DASHBOARD, before)

    s.step("window.open with an outside address")
    s.app.press("Pencere aç")
    report = s.portal.wait_report(lambda r: r.get("kind") == "open", "the page's window.open result")
    assert report["result"] == "null", f"window.open returned {report['result']}"
    s.standins.wait_call("xdg-open", 10, pred=lambda e: e["argv"] == [POPUP])
    time.sleep(1.0)
    assert not s.portal.requests_to(host="outside.example")
    stays_on(s, DASHBOARD, before)


@scenario("mailto_link_opens_nothing", timeout=60)
def mailto_link_opens_nothing(s):
    before = open_links_page(s)
    click(s, "link", "E-posta")
    s.standins.assert_none(settle=2.0)
    stays_on(s, DASHBOARD, before)


@scenario("blank_target_link_stays_in_window", timeout=60)
def blank_target_link_stays_in_window(s):
    s.portal.page("/dashboard/ikinci", report_page("İkinci", "<h1>İkinci sayfa</h1>"))
    open_links_page(s)
    click(s, "link", "Yeni sekmede")
    dashboard_loaded(s, f"https://{PORTAL}/dashboard/ikinci")
    s.app.wait_heading("İkinci sayfa", timeout=15)
    s.standins.assert_none(settle=0.5)


@scenario("in_app_hosts_stay_in_window", timeout=60)
def in_app_hosts_stay_in_window(s):
    s.portal.page("/turnstile", report_page("Doğrulama", "<p>doğrulama</p>"), host="challenges.cloudflare.com")
    s.portal.page("/pay/cs_test_1", report_page("Ödeme", "<h1>Ödeme sayfası</h1>"), host="checkout.stripe.com")
    body = LINKS_PAGE.replace(b"</body>",
                              b'<iframe src="https://challenges.cloudflare.com/turnstile"></iframe></body>')
    open_links_page(s, body)
    dashboard_loaded(s, "https://challenges.cloudflare.com/turnstile")  # loaded in its frame
    click(s, "link", "Ödeme")
    dashboard_loaded(s, "https://checkout.stripe.com/pay/cs_test_1")
    s.app.wait_heading("Ödeme sayfası", timeout=15)
    s.standins.assert_none(settle=0.5)


@scenario("outside_iframe_goes_to_browser", timeout=60)
def outside_iframe_goes_to_browser(s):
    frame = "https://outside.example/cerceve"
    body = report_page("Quenmar Pano", f'<h1>Pano</h1><iframe src="{frame}"></iframe>')
    before = open_links_page(s, body)
    opened_in_browser(s, frame)
    time.sleep(1.0)
    assert not s.portal.requests_to(host="outside.example"), "the outside page was loaded in the frame"
    stays_on(s, DASHBOARD, before)
