"""The launcher badge as a dock sees it: set_badge reaches libunity, which announces the count on
the session bus (signal Update of com.canonical.Unity.LauncherEntry, with the desktop id and the
count properties); and the argument errors of notify, which show nothing."""
import re
import subprocess

from quenmar_e2e import scenario, wait_until

from .bridge import NULL, page, refused, results

BADGE_JS = r"""
checks('badge', async function (R) {
  var inv = function (cmd, args) { return window.__SHELL__.core.invoke(cmd, args); };
  // Each count waits for the dock to have seen the one before (libunity coalesces quick changes).
  R.counts = [];
  for (var c of [1, 10000, 0]) {
    R.counts.push(await outcome(inv('set_badge', { count: c })));
    await sleep(700);
  }
  R.notify = [];
  for (var args of [undefined, {}, { options: 5 }, { options: 'x' }, { options: { title: 3 } },
                    { options: { title: 't', body: [1] } }]) {
    R.notify.push(await outcome(inv('plugin:notification|notify', args)));
  }
});
"""


def notify_text(detail):
    return refused(f"invalid args `options` for command `notify`: {detail}")


class LauncherWatch:
    """A dock on the private session bus: owns the name libunity looks for and records every
    LauncherEntry Update signal with dbus-monitor."""

    def __init__(self, s):
        self.log_path = f"{s.logs}/launcher-updates.log"
        env = s.desktop_env
        s.procs.start("unity-name", ["/usr/bin/python3", "-m", "dbusmock", "--session", "com.canonical.Unity",
                                     "/com/canonical/Unity", "com.canonical.Unity"],
                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.procs.start("launcher-monitor", ["dbus-monitor", "--address", s.bus_address,
                                           "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                      env=env, stdout=open(self.log_path, "w"), stderr=subprocess.DEVNULL)

    def states(self):
        """The launcher entry's (app_uri, count, count_visible) after each Update signal, oldest
        first. A signal carries only the properties that changed, so they are folded in order."""
        text = open(self.log_path, errors="replace").read()
        out, count, visible = [], None, None
        for block in ("\n" + text).split("\nsignal ")[1:]:
            if "member=Update" not in block:
                continue
            uri = re.search(r'string "([^"]*)"', block)
            c = re.search(r'string "count"\s+variant\s+int64 (-?\d+)', block)
            v = re.search(r'string "count-visible"\s+variant\s+boolean (\w+)', block)
            count = int(c.group(1)) if c else count
            visible = (v.group(1) == "true") if v else visible
            out.append((uri and uri.group(1), count, visible))
        return out


@scenario("launcher_badge_counts", timeout=90)
def launcher_badge_counts(s):
    dock = LauncherWatch(s)
    s.portal.page("/dashboard", page("Rozet", BADGE_JS))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    r = results(s, "badge", "app.quenmar.com")
    assert r["counts"] == [NULL] * 3, r["counts"]

    s.step("the dock was told each count, for the desktop id Quenmar.desktop")
    # 1 shows 1, 10000 shows the largest number, 9999; 0 hides the count.
    want = [(1, True), (9999, True), False]

    def shown():
        seen = [(c, v) for _, c, v in dock.states()]
        seen = [x for i, x in enumerate(seen) if i == 0 or seen[i - 1] != x]
        tail = seen[-3:]
        return seen if len(tail) == 3 and tail[:2] == want[:2] and tail[2][1] is False else None

    wait_until("the counts on the bus", shown, 10)
    s.log(f"launcher states: {dock.states()}")
    assert {uri for uri, _, _ in dock.states()} == {"application://Quenmar.desktop"}, dock.states()

    s.step("notify with bad arguments rejects with its text and shows nothing")
    assert r["notify"] == [
        notify_text("command notify missing required key options"),
        notify_text("command notify missing required key options"),
        notify_text("invalid type: integer `5`, expected struct NotificationData"),
        notify_text('invalid type: string "x", expected struct NotificationData'),
        notify_text("invalid type: integer `3`, expected a string"),
        notify_text("invalid type: sequence, expected a string"),
    ], r["notify"]
    assert s.notifications.calls("Notify") == [], s.notifications.calls("Notify")
