#pragma once
// The page bridge: scripts that give pages __SHELL__ and the native side of their calls.
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quenmar::webview {
class App;
class Window;
}

namespace quenmar::webview {

// The bridge's page scripts, first in the injection order, with the invoke key filled in.
std::vector<std::string> make_bridge_scripts(const std::string& invoke_key);
// Connects a new web view to the bridge: the "ipc" scheme, and the "ipc" user message of the
// web-process extension (the fall-back path).
void attach(App& app, Window& window, WebKitUserContentManager* content_manager);

}  // namespace quenmar::webview
