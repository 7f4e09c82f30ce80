// The page side of every call: the callback registry, the call primitive and the globals through
// which the native side delivers events to page listeners. Answers run through the registry, so it
// and the code that runs a callback use only built-ins taken here, before any script of the page.
(function () {
  var internals = window.__SHELL_INTERNALS__;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var NativeMap = Map;
  var NativePromise = Promise;
  var NativeUint32Array = Uint32Array;
  var toText = String;
  var mapGet = uncurry(NativeMap.prototype.get);
  var mapSet = uncurry(NativeMap.prototype.set);
  var mapHas = uncurry(NativeMap.prototype.has);
  var mapDelete = uncurry(NativeMap.prototype.delete);
  var setIntervalNative = setInterval.bind(window);
  var clearIntervalNative = clearInterval.bind(window);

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

  var callbacks = new NativeMap();
  var randomValues = window.crypto.getRandomValues.bind(window.crypto);

  function randomId() {
    var buffer = new NativeUint32Array(1);
    randomValues(buffer);
    return buffer[0];
  }

  define(internals, 'callbacks', callbacks);

  define(internals, 'transformCallback', function (callback, once) {
    var id = randomId();
    while (mapHas(callbacks, id)) id = randomId();
    if (once) {
      mapSet(callbacks, id, function (data) {
        mapDelete(callbacks, id);
        return callback && callback(data);
      });
    } else {
      mapSet(callbacks, id, callback);
    }
    return id;
  });

  define(internals, 'unregisterCallback', function (id) {
    mapDelete(callbacks, id);
  });

  define(internals, 'runCallback', function (id, data) {
    var callback = mapGet(callbacks, id);
    if (callback) {
      callback(data);
    } else {
      // The page's own console.warn, as it is now: the warning is the page's to see (it carries
      // the id alone, no answer), and pages count these to find an answer given twice.
      console.warn('[shell] no callback with id ' + id + ': the page was probably reloaded while a command was running');
    }
  });

  var queued = [];
  var queueTimer = null;

  function flushQueue() {
    if (typeof internals.ipc !== 'function') return;
    clearIntervalNative(queueTimer);
    queueTimer = null;
    var messages = queued;
    queued = [];
    for (var i = 0; i < messages.length; i++) internals.ipc(messages[i]);
  }

  define(internals, 'invoke', function (cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new NativePromise(function (resolve, reject) {
      // The command's name as text, once, before either path: the main path's URL would take a
      // text of anything else, and the fall-back path would send its JSON instead, so the same
      // call could have two outcomes. A name that has no text rejects the call here.
      var name = toText(cmd);
      var callback = internals.transformCallback(function (result) {
        resolve(result);
        mapDelete(callbacks, error);
      }, true);
      var error = internals.transformCallback(function (failure) {
        reject(failure);
        mapDelete(callbacks, callback);
      }, true);
      var message = { cmd: name, callback: callback, error: error, payload: payload, options: options };
      if (typeof internals.ipc === 'function' && queued.length === 0) {
        internals.ipc(message);
      } else {
        queued[queued.length] = message;
        if (queueTimer === null) queueTimer = setIntervalNative(flushQueue, 50);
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
    var ids = listenerIds || [];
    for (var i = 0; i < ids.length; i++) {
      var callbackId = forEvent[ids[i]];
      if (callbackId !== undefined) internals.runCallback(callbackId, event);
    }
  });
})();
