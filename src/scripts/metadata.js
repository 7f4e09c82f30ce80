// Which window and web view this page lives in.
(function () {
  Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', {
    value: {
      currentWindow: { label: __QUENMAR_WINDOW_LABEL__ },
      currentWebview: { label: __QUENMAR_WEBVIEW_LABEL__ }
    },
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
