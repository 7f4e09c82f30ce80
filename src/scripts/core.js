// The page side of every call: the callback registry, the call primitive and the globals through
// which the native side delivers events to page listeners.
(function () {
  var internals = window.__SHELL_INTERNALS__;

  function define(target, name, value) {
    Object.defineProperty(target, name, {
      value: value,
      writable: false,
      enumerable: false,
      configurable: false
    });
  }

  function deepFreeze(object) {
    Object.getOwnPropertyNames(object).forEach(function (name) {
      var value = object[name];
      if (value && typeof value === 'object') deepFreeze(value);
    });
    return Object.freeze(object);
  }

  // Calls go straight to the sender; there is no other mode.
  var dispatch = deepFreeze({ mode: 'direct' });

  define(internals, 'ipc', Object.freeze(function (message) {
    if (dispatch.mode === 'direct') internals.postMessage(message);
  }));

  define(internals, 'convertFileSrc', function (path, protocol) {
    if (protocol === undefined) protocol = 'asset';
    return protocol + '://localhost/' + encodeURIComponent(path);
  });

  var callbacks = new Map();
  var randomValues = window.crypto.getRandomValues.bind(window.crypto);

  function randomId() {
    var buffer = new Uint32Array(1);
    randomValues(buffer);
    return buffer[0];
  }

  define(internals, 'callbacks', callbacks);

  define(internals, 'transformCallback', function (callback, once) {
    var id = randomId();
    while (callbacks.has(id)) id = randomId();
    if (once) {
      callbacks.set(id, function (data) {
        callbacks.delete(id);
        return callback && callback(data);
      });
    } else {
      callbacks.set(id, callback);
    }
    return id;
  });

  define(internals, 'unregisterCallback', function (id) {
    callbacks.delete(id);
  });

  define(internals, 'runCallback', function (id, data) {
    var callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('[shell] no callback with id ' + id + ': the page was probably reloaded while a command was running');
    }
  });

  var queued = [];
  var queueTimer = null;

  function flushQueue() {
    if (typeof internals.ipc !== 'function') return;
    clearInterval(queueTimer);
    queueTimer = null;
    var messages = queued;
    queued = [];
    messages.forEach(function (message) { internals.ipc(message); });
  }

  define(internals, 'invoke', function (cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      var callback = internals.transformCallback(function (result) {
        resolve(result);
        callbacks.delete(error);
      }, true);
      var error = internals.transformCallback(function (failure) {
        reject(failure);
        callbacks.delete(callback);
      }, true);
      var message = { cmd: cmd, callback: callback, error: error, payload: payload, options: options };
      if (typeof internals.ipc === 'function' && queued.length === 0) {
        internals.ipc(message);
      } else {
        queued.push(message);
        if (queueTimer === null) queueTimer = setInterval(flushQueue, 50);
      }
    });
  });

  // Event delivery: listeners[event][listenerId] is the callback id of a page listener. The native
  // side calls __SHELL_DELIVER_EVENT__ with the event and the ids of the listeners to run.
  var listeners = Object.create(null);
  define(window, '__SHELL_EVENT_LISTENERS__', listeners);
  define(window, '__SHELL_DELIVER_EVENT__', function (event, listenerIds) {
    var forEvent = listeners[event && event.event];
    if (!forEvent) return;
    (listenerIds || []).forEach(function (listenerId) {
      var callbackId = forEvent[listenerId];
      if (callbackId !== undefined) internals.runCallback(callbackId, event);
    });
  });
})();
