#pragma once
// The window shell: one GTK application with its services, managed records, command dispatcher,
// setup hook and windows. Everything here runs on the GTK main thread unless said otherwise.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "common/error.hpp"
#include "bridge/invoke.hpp"
#include "bridge/page_script.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;

namespace quenmar::config { struct AppContext; }
namespace quenmar::url { struct Url; }

namespace quenmar::webview {

struct AppEnvironment {
    std::vector<std::string> args;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
};

// A registered service: a name, hooks run at start and exit, page scripts it injects, and the
// handler of its page commands ("plugin:<name>|<command>").
struct Service {
    std::string name;
    std::function<Result<>(class App&)> start;   // run while the application is built, in order
    std::function<void(class App&)> exit;        // run when the loop ends normally
    // Run for each new window right after it is built, before the shell shows it (a hook may show
    // it itself; the shell then does not show it again).
    std::function<void(class App&, class Window&)> window_created;
    std::vector<bridge::PageScript> page_scripts;  // wrapped and injected in registration order
    bridge::CommandHandler commands;             // may be empty: every command is "not found"
};

class Window;
enum class DownloadEvent { Requested, Finished };
// Requested: `destination` holds the proposed absolute path and may be overwritten; the hook's
// true lets the download run into it, false cancels it (the engine then reports a failure).
// Finished: `path` is the final file, given on success only; the hook's answer is ignored.
struct DownloadInfo {
    DownloadEvent event;
    const url::Url& url;
    std::string destination;          // Requested
    bool overwrite = false;           // Requested: the hook made `destination` itself; write over it
    std::optional<std::string> path;  // Finished
    bool success = false;             // Finished
};
using DownloadHook = std::function<bool(Window&, DownloadInfo&)>;
using NavigationHook = std::function<bool(const url::Url&)>;

struct WindowSettings {
    std::string label;
    std::string title;
    std::string url;                       // start address (serialized)
    std::string user_agent;
    std::vector<bridge::PageScript> init_scripts;  // top frame only, document start, after the bridge scripts
    double width = 800, height = 600;
    double min_width = 0, min_height = 0;
    NavigationHook navigation;
    DownloadHook download;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual GtkWindow* gtk_window() const = 0;
    virtual WebKitWebView* web_view() const = 0;
    virtual GtkWidget* content_box() const = 0;     // vertical box: menu bar goes first, web view fills
    virtual void navigate(const std::string& url) = 0;
    virtual void eval(const std::string& script) = 0;
    // The page's web process has ended (crashed or was killed) and no load has started since: the
    // page runs no script until it is loaded again.
    virtual bool page_ended() const = 0;
    // The engine's own reload of the current page; starts a new web process when the old one ended.
    virtual void reload() = 0;
    virtual std::string current_url() const = 0;
    virtual void present() = 0;
};

class App {
public:
    static App& get();  // the one application; valid after build()

    // --- builder (before build) ---
    void register_service(Service s);
    template <class T>
    void manage(std::shared_ptr<T> record) {
        records_.try_emplace(std::type_index(typeid(T)), std::move(record));  // the first one stays
    }
    void set_invoke_handler(bridge::CommandHandler h) { invoke_handler_ = std::move(h); }
    void set_setup(std::function<Result<>(App&)> setup) { setup_ = std::move(setup); }
    void set_bridge_scripts(std::vector<std::string> scripts) { bridge_scripts_ = std::move(scripts); }

    // Initialises GTK, records the environment, starts the services. Does not run the loop.
    Result<> build(int argc, char** argv, std::shared_ptr<const config::AppContext> context);
    // Runs the loop and calls the setup hook once it is ready (a failing hook aborts). When the
    // loop ends, quit() runs the exit hooks and ends the process with status 0: it never returns.
    [[noreturn]] void run();

    // --- running ---
    template <class T>
    std::shared_ptr<T> state() const {
        auto it = records_.find(std::type_index(typeid(T)));
        return it == records_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
    }
    const config::AppContext& context() const { return *context_; }
    const AppEnvironment& environment() const { return env_; }
    Result<Window*> create_window(WindowSettings settings);
    // Starts the web view's helper processes before the first window needs them; `host` is looked
    // up on the way. The same user agent must then go to the window.
    void warm_up(const std::string& user_agent, const std::string& host);
    Window* window(const std::string& label) const;
    std::vector<Window*> windows() const;
    // Shell layers that follow every new window (the menu bar) or the orderly end (tray icons).
    void on_window_created(std::function<void(Window&)> hook) { window_hooks_.push_back(std::move(hook)); }
    void on_cleanup(std::function<void()> hook) { cleanups_.push_back(std::move(hook)); }
    const bridge::CommandHandler& invoke_handler() const { return invoke_handler_; }
    const Service* service(const std::string& name) const;
    const std::vector<Service>& services() const { return services_; }
    const std::vector<std::string>& bridge_scripts() const { return bridge_scripts_; }
    // Ends the program after the services' exit hooks (last window closed).
    [[noreturn]] void quit();
    void window_destroyed(const std::string& label);

private:
    std::vector<Service> services_;
    std::map<std::type_index, std::any> records_;
    bridge::CommandHandler invoke_handler_;
    std::function<Result<>(App&)> setup_;
    std::vector<std::string> bridge_scripts_;
    std::shared_ptr<const config::AppContext> context_;
    AppEnvironment env_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::vector<std::function<void(Window&)>> window_hooks_;
    std::vector<std::function<void()>> cleanups_;
    bool quitting_ = false;
};

}  // namespace quenmar::webview
