// Elements marked data-shell-drag-region move the window on a press and toggle maximisation on a
// double press. Clickable elements inside a region keep their clicks.
var attribute = 'data-shell-drag-region';
var clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
var clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (clickableTags.indexOf(element.tagName) !== -1) return true;
  var editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  var tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') return true;
  var role = element.getAttribute('role');
  return role !== null && clickableRoles.indexOf(role) !== -1;
}

function inDragRegion(event) {
  var path = event.composedPath ? event.composedPath() : [event.target];
  for (var i = 0; i < path.length; i++) {
    var element = path[i];
    if (!element || element.nodeType !== 1) continue;
    var value = element.getAttribute(attribute);
    if (value !== null) {
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return element === event.target;
      continue;
    }
    if (isClickable(element)) return false;
  }
  return false;
}

function onMouseDown(event) {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!inDragRegion(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  window.__SHELL_INTERNALS__.invoke(command).catch(function () {});
}

// document.open() erases the listener but keeps the global, and the script runs again: the first
// run's listener, kept in a read-only own property of the window, goes back, so it is never there
// twice.
var own = '__QUENMAR_DRAG_REGIONS__';
if (typeof window[own] !== 'function') Object.defineProperty(window, own, { value: onMouseDown });
document.addEventListener('mousedown', window[own]);
