#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora (corpus/<target>/<sha1>); the output is committed.

The URL seeds come from the web-platform-tests data vendored in tests/data/wpt (or the folder given
as the first argument); the signature seeds are made with the real minisign tool and the test-only
key. Run it again when the data or a target's input format changes:
    /usr/bin/python3 tests/fuzz/make_seeds.py [wpt-folder]
"""
import base64, hashlib, json, os, shutil, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))
wpt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "tests", "data", "wpt")
out_root = os.path.join(here, "corpus")
NUL = b"\0"


def b(s):
    return s if isinstance(s, bytes) else s.encode("utf-8", "surrogatepass").decode("utf-8", "replace").encode()


def write(target, seeds):
    folder = os.path.join(out_root, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for s in set(seeds):
        with open(os.path.join(folder, hashlib.sha1(s).hexdigest()), "wb") as f:
            f.write(s)
    print(f"{target}: {len(set(seeds))} seeds")


def load(name):
    with open(os.path.join(wpt, name), encoding="utf-8") as f:
        return json.load(f)


# --- URL ---
url_seeds = []
for e in load("urltestdata.json"):
    if isinstance(e, str):
        continue
    url_seeds.append(b(e["input"]) + (NUL + b(e["base"]) if e.get("base") else b""))
write("url_parse", url_seeds)

setters = ["protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash", "href"]
setter_seeds = []
for key, entries in load("setters_tests.json").items():
    if key == "comment":
        continue
    for e in entries:
        setter_seeds.append(b(e["href"]) + NUL + bytes([setters.index(key)]) + b(e["new_value"]))
write("url_setters", setter_seeds)


def init_to_string(d):
    s = d.get("protocol", "*") + "://"
    if "username" in d or "password" in d:
        s += d.get("username", "*") + ":" + d.get("password", "*") + "@"
    s += d.get("hostname", "*")
    if d.get("port"):
        s += ":" + d["port"]
    s += d.get("pathname", "*")
    if "search" in d:
        s += "?" + d["search"]
    if "hash" in d:
        s += "#" + d["hash"]
    return s


pattern_seeds = []
for e in load("urlpatterntestdata.json"):
    args = e.get("pattern", [])
    if not args:
        continue
    pattern = args[0] if isinstance(args[0], str) else init_to_string(args[0])
    base = args[1] if len(args) > 1 and isinstance(args[1], str) else ""
    flags = b"\1" if any(isinstance(a, dict) and a.get("ignoreCase") for a in args[1:]) else b""
    for i in e.get("inputs", []) or [""]:
        address = i if isinstance(i, str) else init_to_string(i).replace("*", "x")
        pattern_seeds.append(b(pattern) + NUL + b(address) + NUL + b(base) + NUL + flags)
for p in ["https://*.quenmar.com", "https://quenmar.com", "shell://localhost/*", "https://app.quenmar.com/:a/:b*",
          "*://*:*/*?*#*", "(https?)://{*.}?example.com/*/:id(\\d+)", "https://e.com/{:x}?{/:y}+{-:z}*"]:
    pattern_seeds.append(b(p) + NUL + b"https://app.quenmar.com/a/b?c#d" + NUL + NUL)
write("urlpattern", pattern_seeds)

# --- JSON and the files ---
json_seeds = [b'{"a": [1, -2.5e3, true, false, null, "x\\u00e9\\ud83d\\ude00"], "a": {}}', b"[]", b'""', b"0",
              b'{"download_dir": "/home/u/\\u0130ndirilenler"}', b' [ {"k" : [ [ ] ] } ] ']
write("json", json_seeds)
write("settings_file", [b"{}", b'{\n  "download_dir": "/home/u/Downloads"\n}', b'{"download_dir": null}',
                        b'["/srv/d"]', b'{"other": [1, {"x": 2}], "download_dir": "/a\\"b"}', b"\xff"])
write("update_state", [b'{\n  "last_seen_version": "0.1.4"\n}',
                       b'{\n  "last_seen_version": "0.1.4",\n  "pending_version": "0.1.5",\n  "pending_notes": "Yeni\\nsatir"\n}',
                       b'["0.1.4", null, "notes"]', b'{"last_seen_version": "1.0.0", "x": {"y": []}}', b"\xff"])
window = {"main": dict(width=1200, height=800, x=10, y=-20, prev_x=0, prev_y=0, maximized=False, visible=True,
                       decorated=True, fullscreen=False)}
write("window_state", [b"{}", json.dumps(window, indent=2).encode(),
                       json.dumps({"main": window["main"], "ikinci": dict(window["main"], width=4294967295, x=-2147483648)}).encode(),
                       b"\xff"])

manifest = {"version": "0.1.5", "notes": "Notlar", "pub_date": "2024-05-01T12:00:00Z",
            "platforms": {"linux-x86_64": {"url": "https://updates.quenmar.com/q.AppImage", "signature": "c2ln"},
                          "linux-x86_64-deb": {"url": "https://updates.quenmar.com/q.deb", "signature": "ZGVi"}}}
flat = {"version": "v1.0.0+build.2", "url": "https://updates.quenmar.com/q", "signature": "eA=="}
write("manifest", [b"\x00" + b"0.1.4" + NUL + json.dumps(manifest).encode(),
                   b"\x01" + b"0.1.4" + NUL + json.dumps(manifest).encode(),
                   b"\x03" + b"1.0.0+build.1" + NUL + json.dumps(flat).encode(),
                   b"\x02" + NUL + b'{"version": "0.2.0", "platforms": {}}'] +
      # Versions that differ in one pre-release or build identifier.
      [bytes([i]) + current.encode() + NUL + json.dumps(dict(flat, version=offered)).encode()
       for i, (current, offered) in enumerate([("1.0.0-alpha", "1.0.0-alpha.1"), ("1.0.0-beta.2", "1.0.0-beta.11"),
                                               ("1.0.0-rc.1", "1.0.0-rc.1+build.7"), ("2.0.0+001", "2.0.0+1.x")])])

# --- signatures: made by the real tool with the test-only key ---
key = os.path.join(top, "tests", "fixtures", "updater", "test-only-minisign.key")
pub = open(os.path.join(top, "tests", "fixtures", "updater", "test-only-minisign.pub"), "rb").read()
sig_seeds = []
with tempfile.TemporaryDirectory() as tmp:
    for i, (package, legacy) in enumerate([(b"\x7fELF quenmar 0.1.5", False), (b"paket", True), (b"", False),
                                           (bytes(range(256)), False)]):
        path = os.path.join(tmp, f"p{i}")
        with open(path, "wb") as f:
            f.write(package)
        cmd = ["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", f"quenmar {i}"]
        if legacy:
            cmd.insert(2, "-l")
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sig = open(path + ".minisig", "rb").read()
        sig_seeds.append(b"\0" + NUL + sig + NUL + NUL + package)
        sig_seeds.append(b"\1" + NUL + base64.b64encode(sig) + NUL + pub + NUL + package)
write("minisign", sig_seeds)

# --- the bridge ---
headers = (b"Content-Type: application/json\nShell-Invoke-Key: 0123456789abcdefghij\n"
           b"Origin: https://app.quenmar.com\nShell-Callback: 1\nShell-Error: 2")
write("bridge_request", [b"POST" + NUL + b"ipc://localhost/set_badge" + NUL + headers + NUL + b'{"count": 3}',
                         b"POST" + NUL + b"ipc://localhost/plugin%3Anotification%7Cnotify" + NUL + headers + NUL +
                         b'{"options": {"title": "Ba\xc5\x9fl\xc4\xb1k", "body": "\\u2028"}}',
                         b"POST" + NUL + b"ipc://localhost/x" + NUL +
                         headers.replace(b"application/json", b"application/octet-stream") + NUL + b"\x00\xff",
                         b"OPTIONS" + NUL + b"ipc://localhost/x" + NUL + NUL])
message = {"cmd": "set_badge", "callback": 1, "error": 2, "payload": {"count": 1, "big": ["x" * 100] * 120},
           "options": {"headers": {"X-A": "b"}, "customProtocolIpcBlocked": True},
           "__SHELL_INVOKE_KEY__": "0123456789abcdefghij"}
# As the bridge writes it (no blanks, the key last: read from the end), and by hand with the key
# first (found by the scan).
key_first = {"__SHELL_INVOKE_KEY__": message["__SHELL_INVOKE_KEY__"], "cmd": "set_badge", "callback": 1, "error": 2,
             "payload": {"__SHELL_INVOKE_KEY__": "inner"}}
write("bridge_fallback", [json.dumps(message).encode(), json.dumps(dict(message, payload="\u2028")).encode(),
                          json.dumps(dict(message, cmd=[["set_badge"], 1e21, None, {}, -0.0, 5e-324])).encode(),
                          b'{"cmd": 1}', b"[]", json.dumps(message, separators=(",", ":")).encode(),
                          json.dumps(key_first, separators=(",", ":")).encode()])

# --- deep links, access, download names ---
write("deep_link", [b"quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fdashboard",
                    b"quenmar://open?url=https://velthar.com/a&url=https://evil.example/" + NUL + b"--x",
                    b"--new-window" + NUL + b"quenmar://open?url=shell%3A%2F%2Flocalhost%2F",
                    b"quenmar://OPEN?url=http://shell.localhost/",
                    b"quenmar://open?url=https://app.quenmar.com/dashboard",
                    b"quenmar://open?url=https%3A%2F%2Fwww.velthar.com%2F" + NUL + b"quenmar://open?url=https://checkout.stripe.com/"])
access_seeds = []
for cmd in [b"set_badge", b"retry", b"plugin:notification|notify", b"plugin:notification|is_permission_granted",
            b"plugin:__SHELL_CHANNEL__|fetch", b"plugin:updater|check", b"plugin:notification|notify|x"]:
    for origin in [b"https://app.quenmar.com", b"https://quenmar.com:443/x", b"shell://localhost", b"http://shell.localhost",
                   b"https://evilquenmar.com", b"https://checkout.stripe.com"]:
        access_seeds.append(cmd + NUL + b"main" + NUL + b"main" + NUL + origin)
write("access", access_seeds)
write("download_name", [b"/home/u/D" + NUL + b"rapor.pdf" + NUL + b"https://app.quenmar.com/r.pdf" + NUL + b"\x02",
                        b"/home/u/D/" + NUL + b"../../etc/passwd" + NUL + b"data:text/plain,x" + NUL,
                        b"relative" + NUL + b"a.tar.gz" + NUL + b"https://x/" + NUL + b"\x07",
                        b"/d" + NUL + ("\u0130" * 200 + ".txt").encode() + NUL + b"https://x/y" + NUL])
write("z85", [b"HelloWorld", bytes(range(16)), b"\x86\x4f\xd2\x6f\xb5\x59\xf7\x5b"])
write("base64", [b"TWFu", b"TQ==", b"", bytes(range(7))])
