#pragma once
#include "gobj/gobj.hpp"
#include "webview/app.hpp"

namespace quenmar::webview {

class WindowImpl final : public Window {
public:
    WindowImpl(App& app, WindowSettings settings);
    ~WindowImpl() override;
    const std::string& label() const override { return settings_.label; }
    GtkWindow* gtk_window() const override { return window_; }
    WebKitWebView* web_view() const override { return view_.get(); }
    GtkWidget* content_box() const override { return box_; }
    void navigate(const std::string& url) override;
    void eval(const std::string& script) override;
    bool page_ended() const override { return page_ended_; }
    void reload() override;
    std::string current_url() const override;
    void present() override;

    void show();  // shows the window and loads the start address
    void set_page_ended(bool ended) { page_ended_ = ended; }
    const WindowSettings& settings() const { return settings_; }
    // Fixed at creation: the origin of the start address.
    const std::string& allow_origin() const { return allow_origin_; }

private:
    WindowSettings settings_;
    std::string allow_origin_;
    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    gobj::Ref<WebKitWebView> view_;
    bool page_ended_ = false;
};

// The window whose web view this is, while the window is open (nullptr once it is destroyed).
WindowImpl* window_of_view(WebKitWebView* view);

}  // namespace quenmar::webview
