// How a call's payload travels. Binary values and arrays go as raw bytes; everything else as JSON,
// with Maps as plain objects, byte buffers as arrays of numbers and objects that carry the to-IPC
// hook replaced by what the hook returns.
var toIpcKey = '__SHELL_TO_IPC_KEY__';
var jsonStringify = JSON.stringify;
var isArrayBufferView = ArrayBuffer.isView;
var isArray = Array.isArray;
var fromEntries = Object.fromEntries;
var arrayFrom = Array.from;
var NativeMap = Map;
var NativeUint8Array = Uint8Array;
var NativeArrayBuffer = ArrayBuffer;

function ipcJsonReplacer(_key, value) {
  if (value !== null && typeof value === 'object') {
    if (typeof value[toIpcKey] === 'function') return value[toIpcKey]();
    if (value instanceof NativeMap) return fromEntries(value.entries());
    if (value instanceof NativeUint8Array) return arrayFrom(value);
    if (value instanceof NativeArrayBuffer) return arrayFrom(new NativeUint8Array(value));
  }
  return value;
}

function toIpcJson(value) {
  return jsonStringify(value, ipcJsonReplacer);
}

function processIpcMessage(payload) {
  if (payload instanceof NativeArrayBuffer || isArrayBufferView(payload) || isArray(payload)) {
    return { contentType: 'application/octet-stream', data: payload };
  }
  return { contentType: 'application/json', data: toIpcJson(payload) };
}
