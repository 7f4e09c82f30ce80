// __SHELL__.updater
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;

  function update(metadata) {
    var rid = metadata.rid;
    function progress(onEvent) {
      return new shell.core.Channel(function (event) { if (onEvent) onEvent(event); });
    }
    return {
      available: true,
      currentVersion: metadata.currentVersion,
      version: metadata.version,
      date: metadata.date,
      body: metadata.body,
      rawJson: metadata.rawJson,
      download: function (onEvent, options) {
        return invoke('plugin:updater|download', { onEvent: progress(onEvent), rid: rid, headers: options && options.headers, timeout: options && options.timeout });
      },
      install: function () { return invoke('plugin:updater|install', { rid: rid }); },
      downloadAndInstall: function (onEvent, options) {
        return invoke('plugin:updater|download_and_install', { onEvent: progress(onEvent), rid: rid, headers: options && options.headers, timeout: options && options.timeout });
      },
      close: function () { return invoke('plugin:resources|close', { rid: rid }); }
    };
  }

  Object.defineProperty(shell, 'updater', {
    value: Object.freeze({
      check: function (options) {
        return invoke('plugin:updater|check', options || {}).then(function (metadata) {
          return metadata ? update(metadata) : null;
        });
      }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
