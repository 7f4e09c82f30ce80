// __SHELL__.notification
(function () {
  var shell = window.__SHELL__;
  if (!shell) return;
  var invoke = shell.core.invoke;

  function call(name, args) { return invoke('plugin:notification|' + name, args); }

  function isPermissionGranted() {
    if (window.Notification.permission !== 'default') {
      return Promise.resolve(window.Notification.permission === 'granted');
    }
    return call('is_permission_granted');
  }

  function sendNotification(options) {
    if (typeof options === 'string') {
      new window.Notification(options);
    } else {
      new window.Notification(options.title, options);
    }
  }

  function onEvent(event, callback) {
    return shell.core.addPluginListener('notification', event, callback);
  }

  Object.defineProperty(shell, 'notification', {
    value: Object.freeze({
      isPermissionGranted: isPermissionGranted,
      requestPermission: function () { return window.Notification.requestPermission(); },
      sendNotification: sendNotification,
      registerActionTypes: function (types) { return call('register_action_types', { types: types }); },
      pending: function () { return call('get_pending'); },
      cancel: function (notifications) { return call('cancel', { notifications: notifications }); },
      cancelAll: function () { return call('cancel'); },
      active: function () { return call('get_active'); },
      removeActive: function (notifications) { return call('remove_active', { notifications: notifications }); },
      removeAllActive: function () { return call('remove_active'); },
      createChannel: function (channel) { return call('create_channel', channel); },
      removeChannel: function (id) { return call('delete_channel', { id: id }); },
      channels: function () { return call('list_channels'); },
      show: function (options) { return call('show', { options: options }); },
      batch: function (notifications) { return call('batch', { notifications: notifications }); },
      checkPermissions: function () { return call('check_permissions'); },
      permissionState: function () { return call('permission_state'); },
      onNotificationReceived: function (cb) { return onEvent('notification', cb); },
      onAction: function (cb) { return onEvent('actionPerformed', cb); }
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
