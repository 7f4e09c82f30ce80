#pragma once
// The page bridge's fall-back channel in the web process. WebKit's script message handlers are
// visible to every frame and reach the UI process without saying which frame posted, so the
// channel is a native function given to the top frame's document only; each text it receives goes
// to the UI process as the user message "ipc" with the URL of the document that sent it.
#include <webkit2/webkit-web-extension.h>

#include "bridge/ipc_message.hpp"

namespace quenmar::webext {

// The hidden global the channel is put under; the bridge's first page script takes it and
// deletes it before any script of the page runs.
inline constexpr const char* kIpcChannelGlobal = "__shellIpcChannel__";

// For a new document of `frame` in the default script world: installs the channel when the frame
// is the top frame.
void install_ipc_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame);

}  // namespace quenmar::webext
