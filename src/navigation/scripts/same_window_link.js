// The web view opens no second window: requests for one become navigations of this window, which
// then pass the navigation policy like any other. Runs at document start in the top frame, and
// again when the page reopens its document (document.open), which erases the click listener but
// keeps the global: the listener goes back, the same function each time, so it is never there
// twice, and window.open is replaced on the first run only.
(function () {
  'use strict';
  if (window.top !== window) return;

  // An own property of the window, read-only: a later run finds this global's listener there.
  var own = '__QUENMAR_SAME_WINDOW_LINK__';
  var onClick = window[own];
  if (typeof onClick !== 'function') {
    var navigate = function (address) {
      window.location.href = address;
    };

    // Only a non-empty string is an address; names and features are ignored, and no window
    // object is ever handed back.
    window.open = function (address) {
      if (typeof address === 'string' && address !== '') navigate(address);
      return null;
    };

    onClick = function (event) {
      var target = event.target;
      if (!(target instanceof Element)) return;
      var link = target.closest('a[target="_blank"]');
      if (!link || typeof link.href !== 'string' || link.href === '') return;
      event.preventDefault();
      navigate(link.href);
    };
    Object.defineProperty(window, own, { value: onClick });
  }

  // Capture phase, so this runs before the page's own listeners on the link.
  document.addEventListener('click', onClick, true);
})();
