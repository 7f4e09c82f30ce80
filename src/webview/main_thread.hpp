#pragma once
// Menu items and tray icons belong to the GTK main thread. A change asked for on another thread is
// posted there, and the caller waits for its result; the main thread never waits for the caller.
#include <glib.h>

#include <future>
#include <memory>

#include "webview/runtime.hpp"

namespace quenmar::webview {

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

template <class F>
auto on_main_and_wait(F fn) -> decltype(fn()) {
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    Runtime::post_main([task] { (*task)(); });
    return result.get();
}

}  // namespace quenmar::webview
