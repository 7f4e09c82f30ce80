"""The TLS test portal on 127.0.0.1:443.

One threaded server answers for every test host (the Host header picks the page). Each scenario sets
how "/up" answers (`UpAnswer`), adds pages with `page()`, and reads what the program and its pages
did: every request is recorded (method, host, path, headers, body), and pages that include
/__e2e/report.js post what they see to /__e2e/report.
"""
import dataclasses
import http.server
import json
import os
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse

from .procs import Timeout
from .timing import limit

REPORT_PATH = "/__e2e/report"
REPORT_JS_PATH = "/__e2e/report.js"

# Included by test pages: reports the load, and gives pages `e2eReport(obj)` for their own results.
REPORT_JS = r"""
(function () {
  function send(obj) {
    var base = { location: String(location.href), title: document.title,
                 userAgent: navigator.userAgent, time: Date.now() };
    var body = JSON.stringify(Object.assign(base, obj));
    return fetch("/__e2e/report", { method: "POST", body: body,
                                   headers: { "Content-Type": "application/json" } })
      .catch(function () {});
  }
  window.e2eReport = send;
  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", function () { send({ kind: "load" }); });
  else
    send({ kind: "load" });
})();
"""


@dataclasses.dataclass
class UpAnswer:
    """How the health address answers.

    status: final status code. delay: seconds before the (first) answer head is sent.
    redirects: number of 302 hops before the final answer (each to /up/hop/N, or to
    `redirect_to` for the last hop when given). location: False sends the final 3xx without a
    Location header. hang: accept the request and never answer. endless_body: stream a body that
    never ends after the head. reset: close the connection without an answer.
    """
    status: int = 200
    delay: float = 0.0
    redirects: int = 0
    redirect_status: int = 302
    redirect_to: str | None = None
    location: bool = True
    hang: bool = False
    endless_body: bool = False
    reset: bool = False
    body: bytes = b"ok\n"


@dataclasses.dataclass
class Page:
    body: bytes
    status: int = 200
    content_type: str = "text/html; charset=utf-8"
    headers: dict = dataclasses.field(default_factory=dict)
    hang: bool = False  # take the request and never answer
    delay: float = 0.0  # seconds before the answer head is sent
    # stream(write, stopping): sends the body itself, in its own pieces and pace, after a head
    # without Content-Length (unless `headers` gives one); the connection closes after it.
    # `stopping` is set when the portal stops.
    stream: object = None


def report_page(title, body_html="", head_html=""):
    """A small HTML page that reports its load to the test."""
    return (f"<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>{title}</title>"
            f"{head_html}<script src=\"{REPORT_JS_PATH}\"></script></head>"
            f"<body>{body_html}</body></html>").encode()


DEFAULT_PAGES = {
    "/dashboard": Page(report_page("Quenmar Pano", "<h1>Pano</h1><p>Portal test sayfası.</p>")),
}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuenmarTestPortal/1"

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _record(self, body):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        entry = {
            "time": time.time(), "method": self.command, "host": host, "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()], "body": body.decode("utf-8", "replace"),
            "sni": getattr(self.connection, "e2e_sni", None),
        }
        self.server.portal._add_request(entry)
        return host

    def _send(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=None, head_only=False):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        # Nothing is kept unless a page says otherwise (a page meant for the back-forward cache).
        if not any(k.lower() == "cache-control" for k in (headers or {})):
            self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if not head_only and self.command != "HEAD":
            self.wfile.write(body)

    def do_OPTIONS(self):
        self._record(b"")
        self._send(204, headers={"Access-Control-Allow-Origin": self.headers.get("Origin") or "*",
                                 "Access-Control-Allow-Methods": "GET, POST",
                                 "Access-Control-Allow-Headers": "*"})

    def do_POST(self):
        body = self._body()
        self._record(body)
        path = urllib.parse.urlsplit(self.path).path
        if path == REPORT_PATH:
            try:
                report = json.loads(body.decode("utf-8"))
            except ValueError:
                report = {"unparsed": body.decode("utf-8", "replace")}
            self.server.portal._add_report(report)
            self._send(204, headers={"Access-Control-Allow-Origin": self.headers.get("Origin") or "*"})
            return
        self._serve_page(self.headers.get("Host", "").split(":")[0].lower(), path)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        host = self._record(b"")
        path = urllib.parse.urlsplit(self.path).path
        portal = self.server.portal
        if path == REPORT_JS_PATH:
            self._send(200, REPORT_JS.encode(), "text/javascript; charset=utf-8")
        elif host == portal.portal_host and (path == "/up" or path.startswith("/up/hop/")):
            self._answer_up(path)
        else:
            self._serve_page(host, path)

    def _serve_page(self, host, path):
        page = self.server.portal._find_page(host, path)
        if page is None:
            self._send(404, b"not found\n")
        elif page.hang:
            self.server.portal._stopping.wait(self.server.portal.hang_limit)
            self.close_connection = True
        elif page.stream:
            self.send_response(page.status)
            self.send_header("Content-Type", page.content_type)
            for k, v in page.headers.items():
                self.send_header(k, v)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                page.stream(self.wfile.write, self.server.portal._stopping)
            except OSError:
                pass  # the client went away
            self.close_connection = True
        else:
            if page.delay:
                self.server.portal._stopping.wait(page.delay)
            self._send(page.status, page.body, page.content_type, page.headers)

    def _answer_up(self, path):
        portal = self.server.portal
        up = portal.up
        hop = int(path.rsplit("/", 1)[1]) if path.startswith("/up/hop/") else 0
        if hop == 0 and up.delay:
            portal._stopping.wait(up.delay)
        if up.reset:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if up.hang:
            portal._stopping.wait(portal.hang_limit)
            self.close_connection = True
            return
        if hop < up.redirects:
            last = hop + 1 == up.redirects
            target = up.redirect_to if (last and up.redirect_to) else f"/up/hop/{hop + 1}"
            self._send(up.redirect_status, b"", headers={"Location": target})
            return
        headers = {}
        if 300 <= up.status < 400 and up.location:
            headers["Location"] = "/up/hop/999"
        if up.endless_body:
            self.send_response(up.status)
            self.send_header("Content-Type", "application/octet-stream")
            for k, v in headers.items():
                self.send_header(k, v)
            self.end_headers()
            chunk = b"x" * 65536
            deadline = time.monotonic() + portal.hang_limit
            try:
                while not portal._stopping.is_set() and time.monotonic() < deadline:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
            return
        self._send(up.status, up.body, headers=headers)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a slow client never holds the others.
        request.settimeout(limit(30))
        try:
            tls = self.portal._context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            self.portal._add_tls_failure(str(exc))
            return
        self.RequestHandlerClass(tls, client_address, self)


class Portal:
    def __init__(self, tls_dir, portal_host="app.quenmar.com", address=("127.0.0.1", 443)):
        self.portal_host = portal_host
        self.address = address
        self.up = UpAnswer()
        self.hang_limit = 120.0
        self.pages = {}  # (host or None, path) -> Page
        for path, page in DEFAULT_PAGES.items():
            self.pages[(portal_host, path)] = page
        self._lock = threading.Condition()
        self.requests = []
        self.reports = []
        self.tls_failures = []
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        self._certs = {
            "test": (os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key")),
            "other": (os.path.join(tls_dir, "other-server.pem"), os.path.join(tls_dir, "other-server.key")),
        }
        self.cert_for = {}  # host -> "test" | "other"; default "test"
        self._contexts = {name: self._make_context(*files) for name, files in self._certs.items()}
        self._context = self._contexts["test"]
        self._context.sni_callback = self._pick_cert

    def _make_context(self, cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])
        return ctx

    def _pick_cert(self, sock, server_name, _ctx):
        sock.e2e_sni = server_name
        name = self.cert_for.get((server_name or "").lower(), "test")
        if name != "test":
            sock.context = self._contexts[name]
        return None

    # -- configuration -------------------------------------------------------------------------
    def page(self, path, body, host=None, **kw):
        """Serves `body` (bytes or str) at `path` on `host` (default: the portal host; "*" any host)."""
        if isinstance(body, str):
            body = body.encode()
        self.pages[(host or self.portal_host, path)] = Page(body, **kw)

    def _find_page(self, host, path):
        with self._lock:
            return self.pages.get((host, path)) or self.pages.get(("*", path))

    # -- running -------------------------------------------------------------------------------
    @property
    def listening(self):
        return self._server is not None

    def start(self):
        if self._server:
            return
        self._stopping.clear()
        self._server = _Server(self.address, _Handler)
        self._server.portal = self
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="portal", daemon=True)
        self._thread.start()

    def stop(self):
        """Stops listening: connections are then refused."""
        if not self._server:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)
        self._server = None

    # -- observations --------------------------------------------------------------------------
    def _add_request(self, entry):
        with self._lock:
            self.requests.append(entry)
            self._lock.notify_all()

    def _add_report(self, report):
        with self._lock:
            self.reports.append(report)
            self._lock.notify_all()

    def _add_tls_failure(self, text):
        with self._lock:
            self.tls_failures.append({"time": time.time(), "error": text})
            self._lock.notify_all()

    def requests_to(self, path=None, host=None):
        with self._lock:
            return [r for r in self.requests
                    if (path is None or urllib.parse.urlsplit(r["path"]).path == path)
                    and (host is None or r["host"] == host)]

    def _wait(self, what, items, pred, timeout):
        timeout = limit(timeout)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for item in getattr(self, items):
                    if pred(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Timeout(f"timed out after {timeout:g}s waiting for {what}")
                self._lock.wait(left)

    def wait_request(self, path, host=None, timeout=10, pred=lambda r: True):
        return self._wait(f"a request for {host or ''}{path}", "requests",
                          lambda r: urllib.parse.urlsplit(r["path"]).path == path
                          and (host is None or r["host"] == host) and pred(r), timeout)

    def wait_report(self, pred, what="a page report", timeout=10):
        return self._wait(what, "reports", pred, timeout)

    def dump(self):
        with self._lock:
            return {"up": dataclasses.asdict(self.up) | {"body": self.up.body.decode("utf-8", "replace")},
                    "requests": list(self.requests), "reports": list(self.reports),
                    "tls_failures": list(self.tls_failures)}


def header(request, name):
    """The value of a header of a recorded request, or None."""
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None
