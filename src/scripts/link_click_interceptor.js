// Ctrl- or shift-clicks and target="_blank" links to web, mail and phone addresses go to the
// external opener instead of the web view.
var openable = ['http:', 'https:', 'mailto:', 'tel:'];

function linkOnPath(event) {
  var path = event.composedPath ? event.composedPath() : [event.target];
  for (var i = 0; i < path.length; i++) {
    var node = path[i];
    if (node && node.nodeType === 1 && (node.tagName === 'A' || node.tagName === 'a')) return node;
  }
  return null;
}

function onClick(event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var link = linkOnPath(event);
  if (!link || !link.href) return;
  if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  var url;
  try {
    url = new URL(link.href);
  } catch (_) {
    return;
  }
  if (openable.indexOf(url.protocol) === -1) return;
  event.preventDefault();
  window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', { url: url.toString() });
}

// document.open() erases the listener but keeps the global, and the script runs again: the first
// run's listener, kept in a read-only own property of the window, goes back, so it is never there
// twice.
var own = '__QUENMAR_LINK_CLICKS__';
if (typeof window[own] !== 'function') Object.defineProperty(window, own, { value: onClick });
window.addEventListener('click', window[own]);
