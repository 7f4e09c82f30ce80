#pragma once
// A session-bus connection of the caller's own. GIO's shared connection ends the process when the
// bus goes away; this one only stops working.
#include <gio/gio.h>

#include "gobj/gobj.hpp"

namespace quenmar::webview {

// Empty when there is no session bus.
gobj::Ref<GDBusConnection> private_session_bus();

}  // namespace quenmar::webview
