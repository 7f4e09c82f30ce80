/*
 * Brings the main window forward and loads addresses in it, each step being a separate task posted
 * to the main thread. Every task looks the window up again when it runs, so a window closed
 * between steps makes the remaining steps do nothing.
 */
#include "app/main_window.hpp"

#include <gtk/gtk.h>

#include "app/setup.hpp"
#include "webview/runtime.hpp"

namespace quenmar::app {
namespace {

// The window is looked up on the main thread, where the window table lives.
template <class F>
void on_main_window(webview::App& app, F step) {
    // app is captured by reference, so it must outlive every posted task.
    webview::Runtime::post_main([&app, step = std::move(step)] {
        if (webview::Window* window = app.window(kMainWindow)) step(*window);
    });
}

}  // namespace

void focus_main_window(webview::App& app) {
    on_main_window(app, [](webview::Window& w) { gtk_widget_show(GTK_WIDGET(w.gtk_window())); });
    on_main_window(app, [](webview::Window& w) { gtk_window_deiconify(w.gtk_window()); });
    on_main_window(app, [](webview::Window& w) { w.present(); });
}

void navigate_main_window(webview::App& app, const url::Url& target) {
    // The address is copied into the task as a string, so target need not outlive the call.
    on_main_window(app, [address = target.href()](webview::Window& w) { w.navigate(address); });
    focus_main_window(app);
}

}  // namespace quenmar::app
