// The sender behind __SHELL_INTERNALS__.postMessage. Calls go as POST requests on the "ipc" scheme;
// once one of them fails outright, this page sends every later call through window.ipc instead.
// The invoke key lives only in this closure. Page script may replace any built-in, so everything
// the key passes through was taken here at document start, before any script of the page ran: the
// key goes only into prototype-less objects handed straight to the captured fetch, or into a text
// put together by concatenation, and no function of the page runs while one of those exists.
// The shell runs this script once per global (a second run, after document.open, stops before
// its first statement), so "document start" is always before the page.
(function () {
  'use strict';
  var invokeKey = __QUENMAR_INVOKE_KEY__;
  var osName = __QUENMAR_OS_NAME__;
  var fetchChannelDataCommand = __QUENMAR_FETCH_COMMAND__;

  __QUENMAR_MESSAGE_ENCODER__

  // uncurry(f)(self, a, b) calls f with this = self, without looking up call or apply later.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var create = Object.create;
  var objectKeys = Object.keys;
  var toText = String;
  var toLowerCase = uncurry(String.prototype.toLowerCase);
  var promiseThen = uncurry(Promise.prototype.then);
  var nativeFetch = window.fetch.bind(window);
  var NativeHeaders = window.Headers;
  var headersForEach = uncurry(NativeHeaders.prototype.forEach);
  var headersGet = uncurry(NativeHeaders.prototype.get);
  var encodeComponent = encodeURIComponent;
  var consoleWarn = console.warn.bind(console);
  var postToNative = window.ipc.postMessage;
  var NativeMap = Map;
  var mapGet = uncurry(NativeMap.prototype.get);
  var mapSet = uncurry(NativeMap.prototype.set);
  var ipcBase = osName === 'windows' || osName === 'android' ? 'http://ipc.localhost/' : 'ipc://localhost/';
  // The last member of every fall-back message, joined from literals: the key's characters need no
  // escape in JSON (none is a quote or a backslash).
  var keyMember = '"__SHELL_INVOKE_KEY__":"' + invokeKey + '"';
  var customProtocolIpcFailed = false;

  // The call's own headers as [name, value] pairs (the page's data; nothing secret is near yet).
  function headerEntries(headers) {
    var out = [];
    if (!headers) return out;
    if (headers instanceof NativeHeaders) {
      headersForEach(headers, function (value, name) { out.push([name, value]); });
    } else if (isArray(headers)) {
      for (var i = 0; i < headers.length; i++) out.push([toText(headers[i][0]), toText(headers[i][1])]);
    } else {
      var names = objectKeys(headers);
      for (var j = 0; j < names.length; j++) out.push([names[j], toText(headers[names[j]])]);
    }
    return out;
  }

  // On a prototype-less record, so no accessor the page put on Object.prototype sees a value. A
  // header replaces one of the same name in any case.
  function setHeader(record, name, value) {
    var lower = toLowerCase(name);
    var names = objectKeys(record);
    for (var i = 0; i < names.length; i++) {
      if (toLowerCase(names[i]) === lower) delete record[names[i]];
    }
    record[name] = value;
  }

  function headerRecord(entries) {
    var record = create(null);
    for (var i = 0; i < entries.length; i++) setHeader(record, toText(entries[i][0]), toText(entries[i][1]));
    return record;
  }

  function runCallback(id, data) {
    window.__SHELL_INTERNALS__.runCallback(id, data);
  }

  // cmd: the message's command as text, taken once by the caller.
  function sendByMessage(message, cmd) {
    var options = message.options || {};
    var fallbackOptions = create(null);
    var names = objectKeys(options);
    for (var i = 0; i < names.length; i++) fallbackOptions[names[i]] = options[names[i]];
    fallbackOptions.headers = headerRecord(headerEntries(options.headers));
    fallbackOptions.customProtocolIpcBlocked = customProtocolIpcFailed;
    if (cmd === fetchChannelDataCommand) {
      // Raw bytes come back inlined as an array of numbers; the caller expects a buffer.
      var callbacks = window.__SHELL_INTERNALS__.callbacks;
      var onResult = mapGet(callbacks, message.callback);
      if (onResult) {
        mapSet(callbacks, message.callback, function (data) {
          onResult(isArray(data) ? new NativeUint8Array(data).buffer : data);
        });
      }
    }
    // Each member is turned into JSON on its own; a value with no JSON form is left out, as
    // JSON.stringify leaves it out of an object.
    var members = [['"cmd":', cmd], ['"callback":', message.callback], ['"error":', message.error],
                   ['"payload":', message.payload], ['"options":', fallbackOptions]];
    var text = '{';
    for (var j = 0; j < members.length; j++) {
      var json = toIpcJson(members[j][1]);
      if (typeof json === 'string') text += members[j][0] + json + ',';
    }
    postToNative(text + keyMember + '}');
  }

  function sendIpcMessage(message) {
    // Read once, as text, before anything else: both paths then carry this one name (invoke has
    // made it a text already; a page may hand postMessage a message of its own).
    var cmd = toText(message.cmd);
    if (customProtocolIpcFailed) {
      sendByMessage(message, cmd);
      return;
    }
    var options = message.options || {};
    var encoded = processIpcMessage(message.payload);
    var headers = headerRecord(headerEntries(options.headers));
    var url = ipcBase + encodeComponent(cmd);
    var contentType = toText(encoded.contentType);
    var body = encoded.data;
    var callbackId = toText(message.callback);
    var errorId = toText(message.error);
    setHeader(headers, 'Content-Type', contentType);
    setHeader(headers, 'Shell-Callback', callbackId);
    setHeader(headers, 'Shell-Error', errorId);
    setHeader(headers, 'Shell-Invoke-Key', invokeKey);
    var init = create(null);
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    promiseThen(nativeFetch(url, init), function (response) {
      var replyHeaders = response.headers;
      var id = headersGet(replyHeaders, 'Shell-Response') === 'ok' ? message.callback : message.error;
      var type = (headersGet(replyHeaders, 'Content-Type') || '').split(',')[0];
      var read;
      if (type === 'application/json') read = response.json();
      else if (type === 'text/plain') read = response.text();
      else read = response.arrayBuffer();
      return promiseThen(read, function (data) {
        runCallback(id, data);
      }, function (e) {
        runCallback(message.error, toText(e));
      });
    }, function (e) {
      consoleWarn('IPC custom protocol failed, the page falls back to postMessage:', e);
      customProtocolIpcFailed = true;
      sendByMessage(message, cmd);
    });
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', {
    value: sendIpcMessage,
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
