// window.ipc: hands a text to the native message handler. The web-process extension gives the top
// frame's new document its channel under a hidden global before any script of the document runs;
// it is taken and removed here, so page script never meets it, and an iframe never has one.
(function () {
  'use strict';
  var hidden = '__shellIpcChannel__';
  var channel = typeof window[hidden] === 'function' ? window[hidden] : null;
  delete window[hidden];
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        if (channel) channel(message);
      }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
