// The page's Notification becomes a desktop notification sent through the shell.
var invoke = window.__SHELL_INTERNALS__.invoke;
var permission = 'default';

function setPermission(value) {
  permission = value === 'prompt' || value === 'prompt-with-rationale' ? 'default' : value;
}

function Notification(title, options) {
  var data = options || {};
  data.title = title;
  invoke('plugin:notification|notify', Object.freeze({ options: data }));
}

Notification.requestPermission = function () {
  return invoke('plugin:notification|request_permission').then(function (answer) {
    setPermission(answer);
    return answer;
  });
};

Object.defineProperty(Notification, 'permission', {
  enumerable: true,
  configurable: false,
  get: function () { return permission; },
  set: function () { throw new Error('Readonly property'); }
});

window.Notification = Notification;

invoke('plugin:notification|is_permission_granted').then(function (granted) {
  if (granted === true) setPermission('granted');
  else if (granted === false) setPermission('denied');
  else if (granted === null) setPermission('default');
}, function () {
  // Refused on pages that may not send notifications: the permission stays "default".
});
