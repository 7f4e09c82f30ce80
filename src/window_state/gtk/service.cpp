#include "window_state/gtk/service.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "common/diagnostics.hpp"
#include "config/app_context.hpp"
#include "window_state/state.hpp"

namespace quenmar::window_state::gtk {
namespace {


// GTK 3 works in logical pixels; the record keeps physical ones (logical times the scale factor).
//
// Inner size: gtk_window_get_size, the window's content without the frame (the menu bar and the
// web view). Outer position: gtk_window_get_position with the default north-west gravity, i.e. the
// top-left corner of the window manager's frame (GDK's frame extents); gtk_window_move places that
// same corner, so what is read can be set again unchanged.
class GtkWindowControl final : public WindowControl {
public:
    GtkWindowControl(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    Result<bool> is_maximized() override { return bool(gtk_window_is_maximized(window_)); }
    Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
    Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
    Result<bool> is_decorated() override { return bool(gtk_window_get_decorated(window_)); }
    Result<bool> is_visible() override { return bool(gtk_widget_get_visible(GTK_WIDGET(window_))); }

    Result<PhysicalSize> inner_size() override {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        const long scale = this->scale();
        return PhysicalSize{std::uint32_t(std::max(0L, w * scale)), std::uint32_t(std::max(0L, h * scale))};
    }

    Result<PhysicalPosition> outer_position() override {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        const int scale = this->scale();
        return PhysicalPosition{x * scale, y * scale};
    }

    Result<std::vector<MonitorRect>> monitors() override {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        if (!display) return fail("no display");
        std::vector<MonitorRect> out;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle r;
            gdk_monitor_get_geometry(monitor, &r);
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            out.push_back({r.x * scale, r.y * scale, std::uint32_t(std::max(0, r.width) * scale),
                           std::uint32_t(std::max(0, r.height) * scale)});
        }
        return out;
    }

    Result<> set_decorations(bool on) override {
        gtk_window_set_decorated(window_, on);
        return {};
    }

    Result<> set_outer_position(PhysicalPosition p) override {
        const int scale = this->scale();
        gtk_window_move(window_, p.x / scale, p.y / scale);
        return {};
    }

    Result<> set_inner_size(PhysicalSize s) override {
        gtk_window_resize(window_, logical_extent(s.width), logical_extent(s.height));
        return {};
    }

    Result<> maximize() override {
        gtk_window_maximize(window_);
        return {};
    }

    Result<> set_fullscreen(bool on) override {
        if (on) {
            gtk_window_fullscreen(window_);
        } else {
            gtk_window_unfullscreen(window_);
        }
        return {};
    }

    Result<> show() override {
        gtk_widget_show_all(GTK_WIDGET(window_));
        return {};
    }

    Result<> set_focus() override {
        gtk_window_present(window_);
        return {};
    }

private:
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

    bool has_state(GdkWindowState flag) const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        return gdk && (gdk_window_get_state(gdk) & flag);
    }

    // gtk_window_resize takes an int and refuses sizes below 1 (the minimum size then applies).
    int logical_extent(std::uint32_t physical) const {
        const std::uint32_t logical = physical / std::uint32_t(scale());
        return int(std::clamp<std::uint32_t>(logical, 1, INT_MAX));
    }

    GtkWindow* window_;
    std::string label_;
};

// Follows one window's events; lives as long as the GtkWindow.
struct Tracker {
    std::shared_ptr<WindowStateStore> store;
    std::string label;
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
};

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracker*>(data);
    GtkWindowControl control(GTK_WINDOW(widget), t->label);
    // A configure event carries both; only what changed counts as a move or a resize.
    if (auto pos = control.outer_position(); pos && pos != t->position) {
        t->position = *pos;
        t->store->window_moved(control, *pos);
    }
    if (auto size = control.inner_size(); size && size != t->size) {
        t->size = *size;
        t->store->window_resized(control, *size);
    }
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracker*>(data);
    GtkWindowControl control(GTK_WINDOW(widget), t->label);
    t->store->close_requested(control);
    return FALSE;  // the window closes
}

void attach(const std::shared_ptr<WindowStateStore>& store, webview::Window& window) {
    GtkWindow* gtk = window.gtk_window();
    auto* tracker = new Tracker{store, window.label(), std::nullopt, std::nullopt};
    // Signal handlers are dropped at dispose, before the object data is freed.
    g_object_set_data_full(G_OBJECT(gtk), "quenmar-window-state", tracker,
                           [](gpointer p) { delete static_cast<Tracker*>(p); });
    g_signal_connect(gtk, "configure-event", G_CALLBACK(on_configure), tracker);
    g_signal_connect(gtk, "delete-event", G_CALLBACK(on_delete), tracker);
}

Result<std::string> state_path(const webview::App& app) {
    return window_state_path(config::app_config_dir(app.context().identifier()));
}

std::unique_ptr<WindowControl> find_window(const std::string& label) {
    webview::Window* window = webview::App::get().window(label);
    if (!window) return nullptr;
    return std::make_unique<GtkWindowControl>(window->gtk_window(), label);
}

}  // namespace

webview::Service window_state_service() {
    auto store = std::make_shared<WindowStateStore>(ALL);
    webview::Service s;
    s.name = "window-state";
    s.start = [store](webview::App& app) -> Result<> {
        if (auto loaded = store->load(state_path(app)); !loaded)
            log_line("window-state: durum okunamadı: " + loaded.error().message +
                       "; varsayılan değerler kullanılıyor, dosyanın üzerine yazılmayacak");
        return {};
    };
    s.window_created = [store](webview::App&, webview::Window& window) {
        GtkWindowControl control(window.gtk_window(), window.label());
        (void)store->apply_saved_state(control, ALL);      // a failed apply leaves the window as far as it got
        store->ensure_record(window.label());
        attach(store, window);
    };
    s.exit = [store](webview::App& app) {
        auto path = state_path(app);
        if (!path) return;  // no home folder: nothing is read and nothing is written
        if (auto written = store->write_window_states(path, ALL, find_window); !written)
            log_line("window-state: durum yazılamadı: " + written.error().message);
    };
    s.commands = window_state_commands(store, [] { return state_path(webview::App::get()); }, find_window);
    return s;
}

}  // namespace quenmar::window_state::gtk
