// __SHELL__.deepLink
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;
  Object.defineProperty(shell, 'deepLink', {
    value: Object.freeze({
      getCurrent: function () { return invoke('plugin:deep-link|get_current'); },
      isRegistered: function (protocol) { return invoke('plugin:deep-link|is_registered', { protocol: protocol }); },
      register: function (protocol) { return invoke('plugin:deep-link|register', { protocol: protocol }); },
      unregister: function (protocol) { return invoke('plugin:deep-link|unregister', { protocol: protocol }); },
      onOpenUrl: function (handler) {
        return shell.event.listen('deep-link://new-url', function (event) { handler(event.payload); });
      }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
