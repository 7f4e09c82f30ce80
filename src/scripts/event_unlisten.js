// Removes a page-side event listener (the native side is told separately).
var listeners = window.__SHELL_EVENT_LISTENERS__;

Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({
    unregisterListener: function (event, eventId) {
      var forEvent = listeners[event];
      if (!forEvent) return;
      var callbackId = forEvent[eventId];
      delete forEvent[eventId];
      if (callbackId !== undefined) window.__SHELL_INTERNALS__.unregisterCallback(callbackId);
    }
  }),
  writable: false,
  enumerable: false,
  configurable: false
});
