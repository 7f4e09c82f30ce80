"""How a call names its command: one message with a command nested 100,000 deep leaves the program
running, and a command that is not a text has one outcome whichever path the call takes, named as
JavaScript's String() names it and judged by the permission table like any other name."""
import json

from quenmar_e2e import report_page, scenario, wait_until

from .bridge_secrecy import invoke_key
from .load import start_driven

DEEP = 100_000
WRONG_KEY = "WrongKeyDeepCmd0123."
PORTAL = "app.quenmar.com"
STRIPE = "checkout.stripe.com"

# What a portal page may call: a refusal never names one of these.
NOTIFICATION = ["batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                "register_action_types", "register_listener", "remove_active", "request_permission", "show"]
GRANTED = {"set_badge", *(f"plugin:notification|{c}" for c in NOTIFICATION)}

NULL = {"ok": True, "value": None}


def acl(command):
    return {"ok": False, "value": f"Command {command} not allowed by ACL"}


def refused_names(outcomes):
    """The command names that the refusals among `outcomes` give."""
    names = []
    for o in outcomes:
        v = o.get("value")
        if not o["ok"] and isinstance(v, str) and v.startswith("Command ") and v.endswith(" not allowed by ACL"):
            names.append(v[len("Command "):-len(" not allowed by ACL")])
    return names


# The payment page has no key and no grant. It posts one message as the fall-back path carries it,
# its command an array 100,000 deep (about 200 kB), and says so.
DEEP_JS = r"""
var text = '{"cmd":' + '['.repeat(DEEP) + '"set_badge"' + ']'.repeat(DEEP) +
           ',"callback":11,"error":12,"payload":{"count":1},' +
           '"options":{"headers":{},"customProtocolIpcBlocked":true},"__SHELL_INVOKE_KEY__":"WRONG"}';
window.ipc.postMessage(text);
e2eReport({ kind: 'deep_posted', bytes: text.length });
"""

AFTER_JS = r"""
window.__SHELL__.core.invoke('set_badge', { count: 2 }).then(function (v) { return { ok: true, value: v }; },
  function (e) { return { ok: false, value: String(e) }; }).then(function (r) { e2eReport({ kind: 'after', answer: r }); });
"""


@scenario("bridge_deep_command_from_payment_page", timeout=90)
def bridge_deep_command_from_payment_page(s):
    """The payment page, without key or grant, posts one fall-back message whose command is an
    array 100,000 deep: the program reads it, finds the wrong key, writes its line and goes on; the
    next portal page's call answers."""
    s.portal.page("/dashboard", report_page("Pano", f"<h1>Pano</h1><script>location.href = "
                                                    f"'https://{STRIPE}/e2e/deep';</script>"))
    js = DEEP_JS.replace("DEEP", str(DEEP)).replace("WRONG", WRONG_KEY)
    s.portal.page("/e2e/deep", report_page("Ödeme", f"<h1>Ödeme</h1><script>{js}</script>"), host=STRIPE)
    s.portal.page("/e2e/after", report_page("Sonra", f"<h1>Sonra</h1><script>{AFTER_JS}</script>"))
    s.launch()
    s.wait_window("Quenmar", timeout=30)
    posted = s.portal.wait_report(lambda r: r.get("kind") == "deep_posted", "the payment page's message", 30)
    assert f"//{STRIPE}/" in posted["location"], posted
    s.log(f"the payment page posted {posted['bytes']} bytes")

    s.step("the message is read and refused for its key, and the program goes on")
    wait_until("the key-mismatch line, or the program's end",
               lambda: WRONG_KEY in s.program.stderr() or not s.program.running, 20)
    assert s.program.running, f"the program ended ({s.program.wait_exit(5)}) on one message of the payment page"

    s.step("the next portal call answers")
    s.drop_link(f"https://{PORTAL}/e2e/after")
    after = s.portal.wait_report(lambda r: r.get("kind") == "after", "the portal page's call", 30)
    assert after["answer"] == NULL, after
    assert s.program.running


# Each command of the table on the path the page is on now, with {count: 1}: the outcomes by name.
# `throws` has no text (its toString is no function), so the call rejects with String()'s error.
COMMANDS_JS = r"""
var COMMANDS = {
  text: 'set_badge',
  array: ['set_badge'],
  nested_array: [['set_badge']],
  to_string: { toString: function () { return 'set_badge'; } },
  to_string_granted: { toString: function () { return 'plugin:notification|is_permission_granted'; } },
  number: 5,
  big_number: 1e21,
  missing: undefined,
  null: null,
  object: {},
  two_names: ['set_badge', 'retry'],
  symbol: Symbol('set_badge'),
  throws: { toString: 1 }
};
function outcome(p) {
  return Promise.resolve(p).then(function (v) { return { ok: true, value: v === undefined ? '<undefined>' : v }; },
    function (e) { return { ok: false, value: e instanceof Error ? e.name : e }; });
}
STEPS.commands = async function () {
  var R = {};
  for (var name of Object.keys(COMMANDS)) {
    var call;
    try { call = inv(COMMANDS[name], { count: 1 }); } catch (e) { call = Promise.reject(e); }
    R[name] = await outcome(call);
  }
  return R;
};

// Messages built by hand as the fall-back path carries them, with the run's key: each command is
// a JSON text; its answer comes to callback 1000 + 2i or error 1001 + 2i. `named` is what this
// page's own String() makes of JSON.parse of the text (none where String() cannot name it).
STEPS.keyed = async function (spec) {
  var answers = {};
  var named = {};
  consoleErrors.splice(0);
  // With `deep`, two built here: an array that deep around "set_badge", and objects.
  if (spec.deep) spec.commands.push('['.repeat(spec.deep) + '"set_badge"' + ']'.repeat(spec.deep),
                                    '{"a":'.repeat(spec.deep) + '1' + '}'.repeat(spec.deep));
  spec.commands.forEach(function (cmd, i) {
    try { named[i] = String(JSON.parse(cmd)); } catch (e) { named[i] = null; }
    internals.callbacks.set(1000 + 2 * i, function (v) { answers[i] = { ok: true, value: v }; });
    internals.callbacks.set(1001 + 2 * i, function (v) { answers[i] = { ok: false, value: v }; });
    window.ipc.postMessage('{"cmd":' + cmd + ',"callback":' + (1000 + 2 * i) + ',"error":' + (1001 + 2 * i) +
                           ',"payload":{"count":1},"options":{"headers":{},"customProtocolIpcBlocked":true},' +
                           '"__SHELL_INVOKE_KEY__":"' + spec.key + '"}');
  });
  var expected = spec.commands.length - spec.unanswered;
  for (var w = 0; w < 200 * TIME_SCALE && Object.keys(answers).length < expected; w++) await sleep(50);
  await sleep(300 * TIME_SCALE);
  spec.commands.forEach(function (cmd, i) {
    internals.callbacks.delete(1000 + 2 * i);
    internals.callbacks.delete(1001 + 2 * i);
  });
  return { answers: spec.commands.map(function (c, i) { return answers[i] || null; }),
           named: spec.commands.map(function (c, i) { return named[i]; }),
           console_errors: consoleErrors.splice(0).map(function (t) { return t.slice(0, 300); }) };
};
var consoleErrors = [];
var pageError = console.error;
console.error = function (first) {
  consoleErrors.push(String(first));
  return pageError.apply(console, arguments);
};
"""

# What every path gives for COMMANDS.
COMMAND_OUTCOMES = {
    "text": NULL,
    "array": NULL,
    "nested_array": NULL,
    "to_string": NULL,
    "to_string_granted": {"ok": True, "value": True},
    "number": acl("5"),
    "big_number": acl("1e+21"),
    "missing": acl("undefined"),
    "null": acl("null"),
    "object": acl("[object Object]"),
    "two_names": acl("set_badge,retry"),
    "symbol": acl("Symbol(set_badge)"),
    "throws": {"ok": False, "value": "TypeError"},
}

# Commands of hand-made keyed messages, as JSON texts; the page names each with its own String().
KEYED = ['"set_badge"', '["set_badge"]', '[["plugin:notification|is_permission_granted"]]', '{"a":"set_badge"}',
         '["set_badge",null]', '[1,null,[true,"x"],{}]', "-0", "1e21", "12345678901234567890", "0.0000001",
         "false", "null", '{"toString":"set_badge"}']
# The two the page builds, 100,000 deep, and their names: the engine's own String() may run out of
# stack on them.
KEYED_DEEP = [("an array 100,000 deep", "set_badge"), ("objects 100,000 deep", "[object Object]")]


def check_keyed(s, rows, r):
    """Each hand-made message has the outcome of the name String() gives its command (the row's
    name, else the page's own String()), or none where String() gives none. rows: (command, name)."""
    assert len(r["answers"]) == len(rows), r
    got = []
    for (cmd, name), answer, page_name in zip(rows, r["answers"], r["named"]):
        want_name = name or page_name
        got.append((cmd[:40], want_name, answer))
        if want_name is None:
            assert answer is None, f"{cmd}: String() cannot name it, yet it was answered: {answer}"
        else:
            assert answer == keyed_outcome(want_name), f"{cmd[:40]}: {answer}, not the outcome of {want_name!r}"
    s.log(f"hand-made messages: {json.dumps(got, ensure_ascii=False)}")
    named = set(refused_names([a for a in r["answers"] if a])) & GRANTED
    assert not named, f"refusals name granted commands {named}"


def run_watched(s, d, step, timeout, **spec):
    """d.run(step), but a program that ends meanwhile fails the scenario at once."""
    d.n += 1
    n = d.n
    s.step(f"page step {n}: {step}")
    s.portal.page(f"/e2e/step/{n}", json.dumps(dict(spec, step=step)), content_type="application/json")
    wait_until(f"the page's step {n} ({step}), or the program's end",
               lambda: not s.program.running or any(r.get("kind") == "step" and r.get("n") == n
                                                    for r in list(s.portal.reports)), timeout)
    assert s.program.running, f"the program ended ({s.program.wait_exit(5)}) during the page's step {n} ({step})"
    r = next(r for r in list(s.portal.reports) if r.get("kind") == "step" and r.get("n") == n)["result"]
    s.log(f"step {n} result: {json.dumps(r, ensure_ascii=False)}")
    assert "crashed" not in r, r["crashed"]
    return r


def keyed_outcome(name):
    """What a call of `name` from a portal page gives."""
    if name == "set_badge":
        return NULL
    if name == "plugin:notification|is_permission_granted":
        return {"ok": True, "value": True}
    return acl(name)


@scenario("bridge_one_outcome_per_command", timeout=150)
def bridge_one_outcome_per_command(s):
    """A portal page calls one table of commands (a text, arrays, objects with and without their own
    toString, numbers, nothing) on the main path and then on the fall-back path: each call has the
    same outcome on both, a name granted to the page is never refused, and a refusal names what the
    page's String() makes of the command. Messages built by hand with the run's key and a command
    that is not a text (one 100,000 deep among them) are named as String() names them and judged
    by the permission table."""
    d = start_driven(s, COMMANDS_JS)
    paths = {}
    for path in ("main", "fallback"):
        if path == "fallback":
            r = d.run("to_fallback", 20)
            assert r["forced"] == NULL, r
        s.step(f"{path} path: the table of commands")
        paths[path] = d.run("commands", 60)
    diff = {k: (paths["main"][k], paths["fallback"][k]) for k in COMMAND_OUTCOMES
            if paths["main"][k] != paths["fallback"][k]}
    assert not diff, f"calls with two outcomes (main, fall-back): {diff}"
    for path, outcomes in paths.items():
        named = set(refused_names(outcomes.values())) & GRANTED
        assert not named, f"{path} path: refusals name granted commands {named}: {outcomes}"
        assert outcomes == COMMAND_OUTCOMES, f"{path} path: {outcomes}"

    s.step("messages built by hand with the run's key")
    key = invoke_key(s.program.pid)
    unanswered = 1  # the object with its own toString: String() has no name for it
    r = run_watched(s, d, "keyed", 60, key=key, commands=KEYED, deep=0, unanswered=unanswered)
    check_keyed(s, [(c, None) for c in KEYED], r)
    assert len(r["console_errors"]) == unanswered, r["console_errors"]
    s.step("the same with commands 100,000 deep")
    r = run_watched(s, d, "keyed", 60, key=key, commands=[], deep=DEEP, unanswered=0)
    check_keyed(s, KEYED_DEEP, r)
    assert not r["console_errors"], r["console_errors"]
    assert key not in s.program.stderr()
    assert s.program.running
