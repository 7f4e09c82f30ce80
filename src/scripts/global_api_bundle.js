// window.__SHELL__: the page API. core and notification are complete; the other namespaces are
// thin wrappers that call the commands under their called names.
(function () {
  var internals = window.__SHELL_INTERNALS__;
  var TO_IPC_KEY = '__SHELL_TO_IPC_KEY__';

  // A handler installed by mocks.mockIPC answers calls in place of the shell (page tests only).
  var mockHandler = null;
  var mockLabels = null;

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (mockHandler) {
      var handler = mockHandler;
      return new Promise(function (resolve) { resolve(handler(cmd, args, options)); });
    }
    return internals.invoke(cmd, args, options);
  }

  function windowLabel() {
    return mockLabels ? mockLabels.window : internals.metadata.currentWindow.label;
  }

  function webviewLabel() {
    return mockLabels ? mockLabels.webview : internals.metadata.currentWebview.label;
  }

  function transformCallback(callback, once) {
    return internals.transformCallback(callback, once === true);
  }

  function camelCase(name) {
    return name.replace(/_([a-z])/g, function (_m, c) { return c.toUpperCase(); });
  }

  // One function per command: module.fooBar(args) calls "plugin:<module>|foo_bar".
  function commands(module, names, extra) {
    var api = {};
    names.forEach(function (name) {
      api[camelCase(name)] = function (args, options) {
        return invoke('plugin:' + module + '|' + name, args, options);
      };
    });
    if (extra) Object.keys(extra).forEach(function (k) { api[k] = extra[k]; });
    return api;
  }

  // --- core ---
  class Channel {
    constructor(onmessage) {
      this._onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this._nextIndex = 0;
      this._pending = new Map();
      var self = this;
      this.id = transformCallback(function (message) { self._receive(message); });
    }

    _receive(message) {
      if (!message || typeof message !== 'object' || typeof message.index !== 'number') {
        this._onmessage(message);
        return;
      }
      this._pending.set(message.index, message);
      while (this._pending.has(this._nextIndex)) {
        var next = this._pending.get(this._nextIndex);
        this._pending.delete(this._nextIndex);
        this._nextIndex += 1;
        if (next.end) {
          internals.unregisterCallback(this.id);
          return;
        }
        this._onmessage(next.message);
      }
    }

    set onmessage(handler) { this._onmessage = handler; }
    get onmessage() { return this._onmessage; }

    [TO_IPC_KEY]() { return '__CHANNEL__:' + this.id; }
    toJSON() { return this[TO_IPC_KEY](); }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }

    unregister() {
      return invoke('plugin:' + this.plugin + '|remove_listener', { event: this.event, channelId: this.channelId });
    }
  }

  function addPluginListener(plugin, event, callback) {
    var channel = new Channel(callback);
    return invoke('plugin:' + plugin + '|register_listener', { event: event, handler: channel }).then(function () {
      return new PluginListener(plugin, event, channel.id);
    });
  }

  class Resource {
    constructor(rid) { this._rid = rid; }
    get rid() { return this._rid; }
    close() { return invoke('plugin:resources|close', { rid: this.rid }); }
  }

  var core = {
    Channel: Channel,
    PluginListener: PluginListener,
    Resource: Resource,
    SHELL_TO_IPC_KEY: TO_IPC_KEY,
    addPluginListener: addPluginListener,
    checkPermissions: function (plugin) { return invoke('plugin:' + plugin + '|check_permissions'); },
    requestPermissions: function (plugin) { return invoke('plugin:' + plugin + '|request_permissions'); },
    convertFileSrc: function (path, protocol) { return internals.convertFileSrc(path, protocol); },
    invoke: invoke,
    isShell: function () { return !!window.isShell; },
    transformCallback: transformCallback
  };

  // --- dpi ---
  class LogicalSize {
    constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
    toPhysical(scale) { return new PhysicalSize(this.width * scale, this.height * scale); }
    [TO_IPC_KEY]() { return { width: this.width, height: this.height }; }
    toJSON() { return this[TO_IPC_KEY](); }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
    [TO_IPC_KEY]() { return { width: this.width, height: this.height }; }
    toJSON() { return this[TO_IPC_KEY](); }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(scale) { return new PhysicalPosition(this.x * scale, this.y * scale); }
    [TO_IPC_KEY]() { return { x: this.x, y: this.y }; }
    toJSON() { return this[TO_IPC_KEY](); }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
    [TO_IPC_KEY]() { return { x: this.x, y: this.y }; }
    toJSON() { return this[TO_IPC_KEY](); }
  }
  var dpi = {
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition
  };

  // --- event ---
  function listen(event, handler, options) {
    var target = options && options.target !== undefined
      ? (typeof options.target === 'string' ? { kind: 'AnyLabel', label: options.target } : options.target)
      : { kind: 'Any' };
    var handlerId = transformCallback(handler);
    return invoke('plugin:event|listen', { event: event, target: target, handler: handlerId }).then(function (eventId) {
      var store = window.__SHELL_EVENT_LISTENERS__;
      if (!store[event]) store[event] = Object.create(null);
      store[event][eventId] = handlerId;
      return function () {
        window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (failure) {
      internals.unregisterCallback(handlerId);
      throw failure;
    });
  }
  var event = {
    listen: listen,
    once: function (name, handler, options) {
      var unlisten = null;
      return listen(name, function (e) {
        if (unlisten) unlisten();
        handler(e);
      }, options).then(function (u) { unlisten = u; return u; });
    },
    emit: function (name, payload) { return invoke('plugin:event|emit', { event: name, payload: payload }); },
    emitTo: function (target, name, payload) {
      var t = typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
      return invoke('plugin:event|emit_to', { target: t, event: name, payload: payload });
    }
  };

  // --- image ---
  class Image extends Resource {
    static new(rgba, width, height) {
      return invoke('plugin:image|new', { rgba: rgba, width: width, height: height }).then(function (rid) { return new Image(rid); });
    }
    static fromBytes(bytes) {
      return invoke('plugin:image|from_bytes', { bytes: bytes }).then(function (rid) { return new Image(rid); });
    }
    static fromPath(path) {
      return invoke('plugin:image|from_path', { path: path }).then(function (rid) { return new Image(rid); });
    }
    rgba() { return invoke('plugin:image|rgba', { rid: this.rid }).then(function (b) { return new Uint8Array(b); }); }
    size() { return invoke('plugin:image|size', { rid: this.rid }); }
    [TO_IPC_KEY]() { return this.rid; }
  }
  var image = { Image: Image };

  // --- window and webview ---
  var windowCommands = ['activity_name', 'available_monitors', 'center', 'close', 'create', 'current_monitor',
    'cursor_position', 'destroy', 'get_all_windows', 'hide', 'inner_position', 'inner_size',
    'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused',
    'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable',
    'is_visible', 'maximize', 'minimize', 'monitor_from_point', 'outer_position', 'outer_size', 'primary_monitor',
    'request_user_attention', 'scale_factor', 'scene_identifier', 'set_always_on_bottom', 'set_always_on_top',
    'set_background_color', 'set_badge_count', 'set_badge_label', 'set_closable', 'set_content_protected',
    'set_cursor_grab', 'set_cursor_icon', 'set_cursor_position', 'set_cursor_visible', 'set_decorations',
    'set_effects', 'set_enabled', 'set_focus', 'set_focusable', 'set_fullscreen', 'set_icon',
    'set_ignore_cursor_events', 'set_max_size', 'set_maximizable', 'set_min_size', 'set_minimizable',
    'set_overlay_icon', 'set_position', 'set_progress_bar', 'set_resizable', 'set_shadow', 'set_simple_fullscreen',
    'set_size', 'set_size_constraints', 'set_skip_taskbar', 'set_theme', 'set_title', 'set_title_bar_style',
    'set_visible_on_all_workspaces', 'show', 'start_dragging', 'start_resize_dragging', 'theme', 'title',
    'toggle_maximize', 'unmaximize', 'unminimize'];
  var webviewCommands = ['clear_all_browsing_data', 'create_webview', 'create_webview_window', 'get_all_webviews',
    'internal_toggle_devtools', 'print', 'reparent', 'set_webview_auto_resize', 'set_webview_background_color',
    'set_webview_focus', 'set_webview_position', 'set_webview_size', 'set_webview_zoom', 'webview_close',
    'webview_hide', 'webview_position', 'webview_show', 'webview_size'];

  // An object whose methods call the commands of module with { label } merged into the arguments.
  function labelled(module, names, label, labelKey) {
    var api = { label: label };
    names.forEach(function (name) {
      api[camelCase(name)] = function (args) {
        var full = {};
        full[labelKey] = label;
        if (args && typeof args === 'object') Object.keys(args).forEach(function (k) { full[k] = args[k]; });
        return invoke('plugin:' + module + '|' + name, full);
      };
    });
    return api;
  }

  var shellWindow = commands('window', windowCommands, {
    getCurrentWindow: function () { return labelled('window', windowCommands, windowLabel(), 'label'); },
    getAllWindows: function () { return invoke('plugin:window|get_all_windows'); }
  });
  var webview = commands('webview', webviewCommands, {
    getCurrentWebview: function () { return labelled('webview', webviewCommands, webviewLabel(), 'label'); },
    getAllWebviews: function () { return invoke('plugin:webview|get_all_webviews'); }
  });
  var webviewWindow = {
    getCurrentWebviewWindow: function () {
      var w = labelled('window', windowCommands, windowLabel(), 'label');
      var v = labelled('webview', webviewCommands, webviewLabel(), 'label');
      Object.keys(v).forEach(function (k) { if (!(k in w)) w[k] = v[k]; });
      return w;
    },
    getAllWebviewWindows: function () { return invoke('plugin:window|get_all_windows'); }
  };

  // --- the remaining modules ---
  var app = commands('app', ['app_hide', 'app_show', 'bundle_type', 'default_window_icon',
    'fetch_data_store_identifiers', 'identifier', 'name', 'register_listener', 'remove_data_store',
    'remove_listener', 'set_app_theme', 'set_dock_visibility', 'shell_version', 'supports_multiple_windows',
    'version'], {
    getName: function () { return invoke('plugin:app|name'); },
    getVersion: function () { return invoke('plugin:app|version'); },
    getIdentifier: function () { return invoke('plugin:app|identifier'); },
    getShellVersion: function () { return invoke('plugin:app|shell_version'); },
    getBundleType: function () { return invoke('plugin:app|bundle_type'); }
  });
  var menu = commands('menu', ['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items',
    'new', 'popup', 'prepend', 'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu',
    'set_as_help_menu_for_nsapp', 'set_as_window_menu', 'set_as_windows_menu_for_nsapp', 'set_checked',
    'set_enabled', 'set_icon', 'set_text', 'text']);
  var path = commands('path', ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve',
    'resolve_directory'], {
    sep: function () { return internals.plugins.path.sep; },
    delimiter: function () { return internals.plugins.path.delimiter; }
  });
  var tray = commands('tray', ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template',
    'set_icon_with_as_template', 'set_menu', 'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title',
    'set_tooltip', 'set_visible']);
  // For page tests: answer calls with a handler of (cmd, args), or pretend to live in another window.
  var mocks = {
    mockIPC: function (handler) { mockHandler = typeof handler === 'function' ? handler : null; },
    mockWindows: function (current) { mockLabels = { window: String(current), webview: String(current) }; },
    clearMocks: function () { mockHandler = null; mockLabels = null; }
  };

  window.__SHELL__ = {
    app: app,
    core: core,
    dpi: dpi,
    event: event,
    image: image,
    menu: menu,
    mocks: mocks,
    path: path,
    tray: tray,
    webview: webview,
    webviewWindow: webviewWindow,
    window: shellWindow
  };
})();
