"""Command-line arguments as a user meets them: the shell has no options of its own and GTK takes
its standard ones, so no argument stops a start or a hand-over, and the deep-link rules see the
arguments as they were given."""
import time

from quenmar_e2e import scenario

from .deep_links import DASHBOARD, TARGET, TARGET_PATH, TITLE, add_target_page, link_to, second_launch, wait_load


@scenario("unknown_options_start_and_hand_over", timeout=90)
def unknown_options_start_and_hand_over(s):
    """A first start with --version opens the window; second launches with options of no one's
    hand their arguments over and exit 0, and a link after an option opens its target."""
    add_target_page(s)
    p = s.launch(args=["--version"])
    s.wait_window(TITLE, timeout=30)
    wait_load(s, DASHBOARD)
    assert p.stdout() == "", f"the first start printed {p.stdout()!r}"
    s.step("second launch: an unknown option, then a link")
    second_launch(s, "--foo", link_to(TARGET))
    wait_load(s, TARGET)
    s.step("second launch: --help and a short option print nothing and are handed over")
    q = second_launch(s, "--help", "-x")
    assert q.stdout() == "" and "Unknown option" not in q.stderr(), (q.stdout(), q.stderr())
    assert "Unknown option" not in p.stderr(), p.stderr()


@scenario("start_link_after_gtk_option_not_opened", timeout=90)
def start_link_after_gtk_option_not_opened(s):
    """GTK takes --name for itself, but the link is still not the program's only argument, so it
    is not opened at start."""
    add_target_page(s)
    p = s.launch(args=["--name=quenmar", link_to(TARGET)])
    s.wait_window(TITLE, timeout=30)
    s.portal.wait_report(lambda r: r.get("kind") == "load", "a page to load in the window", 30)
    time.sleep(2)
    assert not s.portal.requests_to(TARGET_PATH), "the link was opened"
    wait_load(s, DASHBOARD, timeout=1)
    assert p.running
