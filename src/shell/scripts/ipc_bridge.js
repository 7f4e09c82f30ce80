// The sender behind __SHELL_INTERNALS__.postMessage. Calls go as POST requests on the "ipc" scheme;
// once one of them fails outright, this page sends every later call through window.ipc instead.
// The invoke key lives only in this closure.
(function () {
  var invokeKey = __QUENMAR_INVOKE_KEY__;
  var osName = __QUENMAR_OS_NAME__;
  var fetchChannelDataCommand = __QUENMAR_FETCH_COMMAND__;

  __QUENMAR_MESSAGE_ENCODER__

  var nativeFetch = window.fetch.bind(window);
  var encodeComponent = encodeURIComponent;
  var objectKeys = Object.keys;
  var NativeHeaders = window.Headers;
  var consoleWarn = console.warn.bind(console);
  var ipcBase = osName === 'windows' || osName === 'android' ? 'http://ipc.localhost/' : 'ipc://localhost/';
  var customProtocolIpcFailed = false;

  function headerEntries(headers) {
    var out = [];
    if (!headers) return out;
    if (NativeHeaders && headers instanceof NativeHeaders) {
      headers.forEach(function (value, name) { out.push([name, value]); });
    } else if (isArray(headers)) {
      headers.forEach(function (pair) { out.push([String(pair[0]), String(pair[1])]); });
    } else {
      objectKeys(headers).forEach(function (name) { out.push([name, String(headers[name])]); });
    }
    return out;
  }

  // Later entries replace earlier ones of the same name, whatever their case. No prototype, so no
  // setter the page defined on Object.prototype sees a header value.
  function mergeHeaders(entries) {
    var result = Object.create(null);
    entries.forEach(function (entry) {
      var lower = entry[0].toLowerCase();
      objectKeys(result).forEach(function (name) {
        if (name.toLowerCase() === lower) delete result[name];
      });
      result[entry[0]] = entry[1];
    });
    return result;
  }

  function runCallback(id, data) {
    window.__SHELL_INTERNALS__.runCallback(id, data);
  }

  function sendByMessage(message) {
    var options = message.options || {};
    var fallbackOptions = Object.create(null);
    objectKeys(options).forEach(function (name) { fallbackOptions[name] = options[name]; });
    fallbackOptions.headers = mergeHeaders(headerEntries(options.headers));
    fallbackOptions.customProtocolIpcBlocked = customProtocolIpcFailed;
    if (message.cmd === fetchChannelDataCommand) {
      // Raw bytes come back inlined as an array of numbers; the caller expects a buffer.
      var callbacks = window.__SHELL_INTERNALS__.callbacks;
      var onResult = callbacks.get(message.callback);
      if (onResult) {
        callbacks.set(message.callback, function (data) {
          onResult(isArray(data) ? new NativeUint8Array(data).buffer : data);
        });
      }
    }
    window.ipc.postMessage(toIpcJson({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      options: fallbackOptions,
      __SHELL_INVOKE_KEY__: invokeKey
    }));
  }

  function sendIpcMessage(message) {
    if (customProtocolIpcFailed) {
      sendByMessage(message);
      return;
    }
    var options = message.options || {};
    var encoded = processIpcMessage(message.payload);
    var headers = mergeHeaders(headerEntries(options.headers).concat([
      ['Content-Type', encoded.contentType],
      ['Shell-Callback', String(message.callback)],
      ['Shell-Error', String(message.error)],
      ['Shell-Invoke-Key', invokeKey]
    ]));
    nativeFetch(ipcBase + encodeComponent(message.cmd), {
      method: 'POST',
      body: encoded.data,
      headers: headers
    }).then(function (response) {
      var id = response.headers.get('Shell-Response') === 'ok' ? message.callback : message.error;
      var type = (response.headers.get('Content-Type') || '').split(',')[0];
      var body;
      if (type === 'application/json') body = response.json();
      else if (type === 'text/plain') body = response.text();
      else body = response.arrayBuffer();
      return body.then(function (data) {
        runCallback(id, data);
      }, function (e) {
        runCallback(message.error, String(e));
      });
    }, function (e) {
      consoleWarn('IPC custom protocol failed, the page falls back to postMessage:', e);
      customProtocolIpcFailed = true;
      sendByMessage(message);
    });
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', {
    value: sendIpcMessage,
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
