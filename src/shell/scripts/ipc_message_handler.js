// window.ipc: hands a text to the web view's "ipc" message handler.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.ipc;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        // Looked up again when the handler was not there yet at document start.
        var h = handler || (window.webkit && window.webkit.messageHandlers.ipc);
        h.postMessage(message);
      }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
