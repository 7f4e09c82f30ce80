// Path separator and list delimiter of this platform.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '/', delimiter: ':' }),
  writable: false,
  enumerable: false,
  configurable: false
});
