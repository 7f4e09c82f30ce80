// The web view opens no second window: requests for one become navigations of this window, which
// then pass the navigation policy like any other. Runs at document start in the top frame.
(function () {
  'use strict';
  if (window.top !== window) return;

  var navigate = function (address) {
    window.location.href = address;
  };

  // Only a non-empty string is an address; names and features are ignored, and no window
  // object is ever handed back.
  window.open = function (address) {
    if (typeof address === 'string' && address !== '') navigate(address);
    return null;
  };

  // Capture phase, so this runs before the page's own listeners on the link.
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest('a[target="_blank"]');
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    event.preventDefault();
    navigate(link.href);
  }, true);
})();
