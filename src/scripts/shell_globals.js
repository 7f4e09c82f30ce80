// The flag that says the page runs inside the shell, and the internals object the bridge fills.
(function () {
  Object.defineProperty(window, 'isShell', {
    value: true,
    writable: false,
    enumerable: false,
    configurable: false
  });
  if (!window.__SHELL_INTERNALS__) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', {
      value: { plugins: {} },
      writable: false,
      enumerable: false,
      configurable: false
    });
  }
})();
