#pragma once
// The page bridge's fall-back channel in the web process. WebKit's script message handlers are
// visible to every frame and reach the UI process without saying which frame posted, so the
// channel is a native function given to the top frame's document only; each text it receives goes
// to the UI process as the user message "ipc" with the origin and the token of the document that
// sent it. Answers come back as "ipc-answer" with that token and run only in that document.
#include <webkit2/webkit-web-extension.h>

#include "bridge/ipc_message.hpp"

namespace quenmar::webext {

// The hidden global the channel is put under; the bridge's first page script takes it and
// deletes it before any script of the page runs.
inline constexpr const char* kIpcChannelGlobal = "__shellIpcChannel__";

// For a new document of `frame` in the default script world: installs the channel when the frame
// is the top frame.
void install_ipc_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame);

// For a message from the UI process to `page`: runs an "ipc-answer" in the document that made the
// call when the top frame shows it (again, after a restore from the back-forward cache), else
// drops it with a line on standard error.
// Returns whether the message was an answer.
gboolean deliver_ipc_answer(WebKitWebPage* page, WebKitUserMessage* message);

}  // namespace quenmar::webext
