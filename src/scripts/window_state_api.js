// __SHELL__.windowState
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;
  // Which parts of the state to save or restore; ALL is every part.
  var StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63
  });
  Object.defineProperty(shell, 'windowState', {
    value: Object.freeze({
      StateFlags: StateFlags,
      saveWindowState: function (flags) {
        return invoke('plugin:window-state|save_window_state', { flags: flags === undefined ? StateFlags.ALL : flags });
      },
      restoreState: function (label, flags) {
        return invoke('plugin:window-state|restore_state', { label: label, flags: flags === undefined ? StateFlags.ALL : flags });
      },
      restoreStateCurrent: function (flags) {
        return invoke('plugin:window-state|restore_state', {
          label: window.__SHELL_INTERNALS__.metadata.currentWindow.label,
          flags: flags === undefined ? StateFlags.ALL : flags
        });
      },
      filename: function () { return invoke('plugin:window-state|filename'); }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
