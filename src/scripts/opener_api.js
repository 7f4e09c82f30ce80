// __SHELL__.opener
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;
  Object.defineProperty(shell, 'opener', {
    value: Object.freeze({
      openUrl: function (url, openWith) {
        return invoke('plugin:opener|open_url', { url: String(url), with: openWith });
      },
      openPath: function (path, openWith) {
        return invoke('plugin:opener|open_path', { path: path, with: openWith });
      },
      revealItemInDir: function (path) {
        return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] });
      }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
