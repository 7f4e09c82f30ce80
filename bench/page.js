// The benchmark's dashboard page. It sends the load beacon, and on a calls run it times the calls
// itself (performance.now(); the page is cross-origin isolated, so the timer is fine-grained).
// __BENCH_CONFIG__ is replaced by the driver with {mode, small, big, bigSize}.
(function () {
  var config = __BENCH_CONFIG__;

  function post(obj) {
    return fetch('/__e2e/report', { method: 'POST', body: JSON.stringify(obj),
                                   headers: { 'Content-Type': 'application/json' } });
  }

  // The shell's page API where it exists; otherwise the floor program's scheme, answering with the
  // body it was sent.
  function shellCall(cmd, args) { return window.__SHELL__.core.invoke(cmd, args); }
  function floorCall(cmd, args) {
    return fetch('floor://localhost/' + encodeURIComponent(cmd), {
      method: 'POST', body: JSON.stringify(args),
      headers: { 'Content-Type': 'application/json', 'Floor-Call': '1' }
    }).then(function (r) { return r.json(); });
  }

  async function timed(call, cmd, args, count, rejected) {
    var times = new Array(count);
    var wrong = 0;
    for (var i = 0; i < count; i++) {
      var t0 = performance.now();
      var ok;
      try { await call(cmd, typeof args === 'function' ? args(i) : args); ok = true; } catch (e) { ok = false; }
      times[i] = performance.now() - t0;
      if (ok === rejected) wrong++;
    }
    return { times: times, wrong: wrong };
  }

  async function calls() {
    var shell = typeof window.__SHELL__ === 'object';
    var call = shell ? shellCall : floorCall;
    // The floor answers every call; only the shell rejects the string argument.
    var rejects = shell;
    var out = { kind: 'calls', shell: shell, isolated: window.crossOriginIsolated === true };
    try {
      await timed(call, 'set_badge', function (i) { return { count: i % 100 }; }, 20, false);
      var small = await timed(call, 'set_badge', function (i) { return { count: i % 100 }; }, config.small, false);
      out.small = small.times;
      out.small_wrong = small.wrong;
      var big = 'x'.repeat(config.bigSize);
      await timed(call, 'set_badge', { count: big }, 2, rejects);
      var large = await timed(call, 'set_badge', { count: big }, config.big, rejects);
      out.big = large.times;
      out.big_wrong = large.wrong;
      // Clears the badge again.
      await call('set_badge', { count: 0 });
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    post(out);
  }

  window.addEventListener('load', function () {
    post({ kind: 'load', isolated: window.crossOriginIsolated === true }).then(function () {
      if (config.mode === 'calls') calls();
    });
  });
})();
