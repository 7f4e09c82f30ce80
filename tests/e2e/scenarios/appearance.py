"""The offline page's colours follow the desktop's colour-scheme preference (desktop portal)."""
import time

from quenmar_e2e import hex_rgb, scenario, timing, wait_until
from quenmar_e2e.a11y import extents

from .startup import RETRY, TITLE, open_offline_page

LIGHT = {"bg": hex_rgb("#f8faf9"), "primary": hex_rgb("#0f7a4a")}
DARK = {"bg": hex_rgb("#0d1411"), "primary": hex_rgb("#45d48f")}


def colours(s):
    """What the screen shows: the page background (bottom-left of the window) and the button."""
    wid = s.display.wait_window(TITLE, 5)
    x, y, w, h = s.display.geometry(wid)
    bx, by, bw, bh = extents(s.app.wait_button(RETRY).acc)
    return {"bg": s.display.pixel(x + 8, y + h - 8), "primary": s.display.pixel(bx + 5, by + bh // 2)}


def wait_colours(s, want, timeout=10):
    got = {}

    def same():
        got.update(colours(s))
        return got == want
    try:
        wait_until("the page's colours", same, timeout, interval=0.3)
    except AssertionError:
        raise AssertionError(f"colours on screen {got}, expected {want}")


@scenario("offline_page_light", portal=False, color_scheme=0, timeout=60)
def offline_page_light(s):
    open_offline_page(s)
    wait_colours(s, LIGHT)


@scenario("offline_page_dark", portal=False, color_scheme=1, timeout=60)
def offline_page_dark(s):
    open_offline_page(s)
    wait_colours(s, DARK)
    assert s.desktop_portal.calls("ReadOne") or s.desktop_portal.calls("Read"), "the portal was never asked"


@scenario("offline_page_follows_scheme_change", portal=False, color_scheme=2, timeout=60)
def offline_page_follows_scheme_change(s):
    open_offline_page(s)
    wait_colours(s, LIGHT)
    s.step("the desktop switches to dark")
    s.desktop_portal.set_color_scheme(1)
    wait_colours(s, DARK)
    s.step("and back to light")
    s.desktop_portal.set_color_scheme(2)
    wait_colours(s, LIGHT)


@scenario("offline_page_without_portal", portal=False, mocks=("notifications", "file_manager"), timeout=60)
def offline_page_without_portal(s):
    open_offline_page(s)
    wait_colours(s, LIGHT)


@scenario("offline_button_focus_ring", portal=False, color_scheme=1, timeout=60)
def offline_button_focus_ring(s):
    """Tab from the keyboard gives the button its 3-pixel outline, 2 pixels away from its edge."""
    open_offline_page(s)
    wait_colours(s, DARK)
    bx, by, bw, bh = extents(s.app.wait_button(RETRY).acc)
    ring = [(bx - 3, by + bh // 2), (bx - 5, by + bh // 2), (bx + bw + 2, by + bh // 2), (bx + bw // 2, by - 4)]
    outside = [(bx - 7, by + bh // 2), (bx - 1, by + bh // 2)]
    assert all(s.display.pixel(*p) == DARK["bg"] for p in ring), "an outline before the button has focus"
    wid = s.display.wait_window(TITLE, 5)
    s.step("Tab")
    s.display.key("Tab", wid=wid)
    wait_until("the focus outline", lambda: all(s.display.pixel(*p) == DARK["primary"] for p in ring), 10, 0.3)
    got = [s.display.pixel(*p) for p in outside]
    assert got == [DARK["bg"], DARK["bg"]], f"outline wider than 3 pixels or not offset: {got}"


@scenario("offline_page_ignores_other_appearance_settings", portal=False, color_scheme=2, timeout=60)
def offline_page_ignores_other_appearance_settings(s):
    """The desktop turns on high contrast (another key of the same namespace, a number like the
    colour scheme's): the page stays light; the colour scheme's own change still comes through."""
    import dbus
    open_offline_page(s)
    wait_colours(s, LIGHT)
    s.step("the desktop's contrast changes")
    s.desktop_portal.change_setting("org.freedesktop.appearance", "contrast", dbus.UInt32(1))
    deadline = time.monotonic() + timing.limit(2)
    while time.monotonic() < deadline:
        got = colours(s)
        assert got == LIGHT, f"the contrast setting changed the colours: {got}"
        time.sleep(0.3)
    s.step("the desktop switches to dark")
    s.desktop_portal.set_color_scheme(1)
    wait_colours(s, DARK)


@scenario("offline_page_dark_on_portal_without_read_one", portal=False, color_scheme=1, settings_version=1,
          timeout=60)
def offline_page_dark_on_portal_without_read_one(s):
    """An older desktop portal (Settings version 1, no ReadOne): the preference is read with Read."""
    open_offline_page(s)
    wait_colours(s, DARK)
    assert s.desktop_portal.calls("Read"), "Read was never called"
