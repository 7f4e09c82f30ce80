#include "webview/runtime.hpp"

#include <glib.h>

namespace quenmar::webview {

// Blocking pool threads sleep for hours or wait on dialogs, so it keeps more threads than the workers.
Runtime::Runtime() : workers_(2, 64, "q-worker"), blocking_(4, 64, "q-blocking") {}

Runtime& Runtime::get() {
    static auto* runtime = new Runtime();  // never destroyed: workers may still run at exit
    return *runtime;
}

void Runtime::post_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // An idle source, not g_main_context_invoke: that one runs at once when called on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            thread_pool::run_caught(*static_cast<std::function<void()>*>(data), "main");
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quenmar::webview
