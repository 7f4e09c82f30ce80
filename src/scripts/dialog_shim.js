// alert and confirm go to the dialog service instead of the web view's own dialogs.
var invoke = window.__SHELL_INTERNALS__.invoke;

window.alert = function (message) {
  invoke('plugin:dialog|message', { message: message.toString() });
};

window.confirm = function (message) {
  try {
    return invoke('plugin:dialog|confirm', { message: message.toString() });
  } catch (e) {
    return Promise.reject(e);
  }
};
