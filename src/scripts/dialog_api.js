// __SHELL__.dialog
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;

  function messageArgs(message, options, buttons) {
    var opts = typeof options === 'string' ? { title: options } : (options || {});
    return {
      message: String(message),
      title: opts.title,
      kind: opts.kind,
      yesButtonLabel: opts.okLabel,
      noButtonLabel: opts.cancelLabel,
      buttons: opts.buttons || buttons
    };
  }

  Object.defineProperty(shell, 'dialog', {
    value: Object.freeze({
      message: function (message, options) {
        return invoke('plugin:dialog|message', messageArgs(message, options, 'Ok'));
      },
      ask: function (message, options) {
        return invoke('plugin:dialog|message', messageArgs(message, options, 'YesNo')).then(function (r) {
          return r === true || r === 'Yes';
        });
      },
      confirm: function (message, options) {
        return invoke('plugin:dialog|message', messageArgs(message, options, 'OkCancel')).then(function (r) {
          return r === true || r === 'Ok';
        });
      },
      open: function (options) { return invoke('plugin:dialog|open', { options: options || {} }); },
      save: function (options) { return invoke('plugin:dialog|save', { options: options || {} }); }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
