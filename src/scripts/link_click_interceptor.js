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

window.addEventListener('click', function (event) {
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
});
