// The web-view window: a GTK window holding a vertical box with the web view.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "config/app_context.hpp"
#include "bridge/page_script.hpp"
#include "common/diagnostics.hpp"
#include "config/web_data.hpp"
#include "downloads/paths.hpp"
#include "webview/app.hpp"
#include "webview/page_bridge.hpp"
#include "gobj/gobj.hpp"
#include "webview/scheme_response.hpp"
#include "webview/window_impl.hpp"
#include "url/url.hpp"

namespace quenmar::webview {
namespace {

// The key under which each web view's object data points at its WindowImpl; on_destroy and the
// destructor clear it, and window_of_view then returns null.
constexpr const char* kWindowKey = "quenmar-window";

std::string origin_of(const std::string& address) {
    // Scheme "://" host [":" port], as the asset server's Access-Control-Allow-Origin.
    auto parsed = url::parse(address);
    if (!parsed) return address;
    std::string out = parsed->scheme + "://" + parsed->host.value_or("");
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
    return out;
}

// Handler for the "shell" scheme. The answer comes from the app's asset table, and the allowed
// origin is the window's own origin, or the shell origin when the request has no view or its view
// belongs to no window.
void answer_asset(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowImpl* window = view ? window_of_view(view) : nullptr;
    const App& app = App::get();
    const std::string allow_origin = window ? window->allow_origin() : std::string(config::kShellOrigin);
    config::AssetAnswer answer =
        config::answer_asset_request(app.context().assets, webkit_uri_scheme_request_get_uri(request), allow_origin);
    finish_scheme_request(request, int(answer.status),
                          {{"Access-Control-Allow-Origin", answer.allow_origin}, {"Content-Type", answer.mime}},
                          std::move(answer.body));
}

// Returning TRUE means this handler made the decision; FALSE leaves the decision to WebKit's
// default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    auto* window = static_cast<WindowImpl*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window is ever created.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the web view cannot show is saved, as in a browser; WebKit's own handler
        // downloads attachments but ignores other unknown types. "No content" answers stay put.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
        // Unsupported MIME types become downloads except for 204 and 205 answers. A missing
        // response counts as status 0, so an unsupported one is still downloaded.
        if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) && status != 204 &&
            status != 205) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // With no navigation hook, every navigation takes WebKit's default path.
    if (!uri || !window->settings().navigation) return FALSE;
    auto parsed = url::parse(uri);
    if (!parsed) return FALSE;  // an address that does not parse goes ahead unasked
    // The hook sees the parsed address, and its answer alone allows or blocks the load.
    if (window->settings().navigation(*parsed)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Returning null from "create" opens no new view, which matches the ignored new-window decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page is marked ended when its web process dies, and the next load start clears the mark in
// on_load_changed.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<WindowImpl*>(self)->set_page_ended(true);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<WindowImpl*>(self)->set_page_ended(false);
}

// Downloads: the engine's events reach the download hook of the window that started them, with
// plain absolute paths. A download whose window is gone (or has no hook) is cancelled.
constexpr const char* kDownloadFailed = "quenmar-download-failed";

// A download counts only if its view still maps to a window, the app still holds that same window
// under its label, and the window has a download hook; in every other case the result is null.
WindowImpl* download_window(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowImpl* window = view ? window_of_view(view) : nullptr;
    if (!window || App::get().window(window->label()) != window || !window->settings().download) return nullptr;
    return window;
}

std::optional<url::Url> download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return std::nullopt;
    auto parsed = url::parse(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string working_dir() {
    gobj::Chars cwd(g_get_current_dir());
    return cwd.str();
}

// A relative path is joined to the current working folder, while empty and absolute paths come
// back as they are.
std::string absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return downloads::join_path(working_dir(), path);
}

// Asks the window's download hook, offering a proposed destination. In every other case (no parsed
// URL, no window, a refusal, or a destination that does not convert to a file URI) the download is
// cancelled. TRUE is returned in all cases, so WebKit's own destination choice never runs.
gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto parsed = download_url(download);
    WindowImpl* window = parsed ? download_window(download) : nullptr;
    if (window) {
        // The proposal: the user's downloads folder, else the working folder, with a free name.
        const std::string folder = absolute(downloads::user_download_dir().value_or(working_dir()));
        // info.destination and info.overwrite are read after the hook returns and are applied to
        // the download.
        DownloadInfo info{DownloadEvent::Requested, *parsed,
                          downloads::propose_destination(folder, suggested ? suggested : "", parsed->href(),
                                                         downloads::status_succeeds),
                          false, std::nullopt, false};
        if (window->settings().download(*window, info)) {
            gobj::Chars uri(g_filename_to_uri(absolute(info.destination).c_str(), nullptr, nullptr));
            if (uri.get()) {
                webkit_download_set_allow_overwrite(download, info.overwrite);
                webkit_download_set_destination(download, uri.get());
                return TRUE;
            }
        }
    }
    webkit_download_cancel(download);
    return TRUE;
}

// WebKit emits "finished" after "failed" as well, so a failure is only marked on the download
// object here and is reported in on_download_finished as success false.
void on_download_failed(WebKitDownload* download, GError*, gpointer) {
    g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer) {
    const bool success = !g_object_get_data(G_OBJECT(download), kDownloadFailed);
    auto parsed = download_url(download);
    WindowImpl* window = parsed ? download_window(download) : nullptr;
    if (!window) return;
    // On success the destination URI is turned back into a plain path; if that conversion fails,
    // info.path stays unset.
    DownloadInfo info{DownloadEvent::Finished, *parsed, {}, false, std::nullopt, success};
    if (success) {
        const char* destination = webkit_download_get_destination(download);
        gobj::Chars path(destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr);
        if (path.get()) info.path = path.str();
    }
    window->settings().download(*window, info);
}

// Each download from the shared context gets three handlers with no user data, because the window
// is found again from the download itself.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// Downloads from this view are cancelled from now on as well, since download_window finds no
// window.
void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WindowImpl*>(self);
    // From now on the view belongs to no window: the bridge refuses its calls.
    g_object_set_data(G_OBJECT(window->web_view()), kWindowKey, nullptr);
    App::get().window_destroyed(window->label());
}

// The folder of the web-process extension: next to the executable in a build tree, else the
// installed location.
std::string web_extensions_dir() {
    // The executable's path comes from /proc/self/exe. The first candidate folder that exists
    // wins, and an empty result means none was found.
    gobj::Chars exe(g_file_read_link("/proc/self/exe", nullptr));
    if (!exe.get()) return {};
    gobj::Chars dir(g_path_get_dirname(exe.get()));
    for (const char* rel : {"web-extensions", "../lib/quenmar-desktop/web-extensions"}) {
        gobj::Chars candidate(g_build_filename(dir.get(), rel, nullptr));
        if (g_file_test(candidate.get(), G_FILE_TEST_IS_DIR)) return candidate.str();
    }
    return {};
}

// The longest leading run of space-separated products and comments that WebKit's settings accept:
// a product is token ["/" token]; a comment is parenthesised.
std::string settings_user_agent(const std::string& full) {
    std::string out;
    std::size_t i = 0;
    while (i < full.size()) {
        std::size_t end;
        if (full[i] == '(') {
            end = full.find(')', i);
            // An unclosed parenthesis stops the scan, and the text before it is kept.
            if (end == std::string::npos) break;
            ++end;
        } else {
            end = full.find(' ', i);
            if (end == std::string::npos) end = full.size();
            std::string product = full.substr(i, end - i);
            // For "App/1.0 (X11) Odd/1/2 Tail" the result is "App/1.0 (X11)": the token with two
            // slashes stops the scan, and everything after it is dropped.
            if (std::count(product.begin(), product.end(), '/') > 1) break;
        }
        // out always ends at the end of an accepted piece, so trailing spaces are never part of
        // it.
        out = full.substr(0, end);
        i = end;
        while (i < full.size() && full[i] == ' ') ++i;
    }
    return out;
}

// Builds one web context on the first call and returns that same context from then on, so the user
// agent from the first call is the only one the web-process extension receives.
WebKitWebContext* shared_context(const App& app, const std::string& user_agent) {
    static WebKitWebContext* context = nullptr;
    if (context) return context;
    // The web view keeps its data (cookies in SQLite, local storage, IndexedDB, caches) under the
    // application data folder, owner-only; session cookies stay in memory.
    auto data_dir = config::app_data_dir(app.context().identifier());
    gobj::Ref<WebKitWebsiteDataManager> manager;
    // With no application data folder, the context uses WebKit's default data manager.
    if (data_dir) {
        const config::WebDataPaths paths = config::web_data_paths(*data_dir);
        const auto prepared = config::prepare_web_data(paths);
        for (const auto& problem : prepared.problems) log_line("web verisi: " + problem.message);
        manager = gobj::Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", paths.data_dir.c_str(), "base-cache-directory", paths.cache_dir.c_str(), nullptr));
        // A link at the cookie file's path is not handed to SQLite, which would follow it: cookies
        // then last for this run only.
        if (prepared.use_cookie_file)
            webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                         paths.cookie_file.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    context = manager ? webkit_web_context_new_with_website_data_manager(manager.get()) : webkit_web_context_new();
    // The web-process extension writes the exact user agent on every request and carries the page
    // bridge's fall-back path.
    const std::string dir = web_extensions_dir();
    if (!dir.empty()) {
        // The user agent is handed to the extension as its initialisation data, a GVariant string.
        webkit_web_context_set_web_extensions_directory(context, dir.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                       g_variant_new_string(user_agent.c_str()));
    } else {
        log_line("web eklentisi: web-extensions klasörü bulunamadı; kullanıcı aracısı ürün belirteci "
                 "olmadan gönderilir ve sayfaların yedek yolu yok");
    }
    // Requests on the shell scheme from every view of this context are answered by answer_asset.
    webkit_web_context_register_uri_scheme(context, "shell", answer_asset, nullptr, nullptr);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "shell");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "shell");
    return context;  // lives for the process
}

// Each script goes into the top frame only, at document start; the content manager holds it once
// it is added, so the local reference is dropped.
void add_script(WebKitUserContentManager* ucm, const std::string& source) {
    const gobj::Unique<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace

// This also creates the shared context, so the user agent given here is the one every later
// window's context carries.
void App::warm_up(const std::string& user_agent, const std::string& host) {
    // Starts the network process now, so that it is ready when the first window loads.
    webkit_web_context_prefetch_dns(shared_context(*this, user_agent), host.c_str());
}

WindowImpl* window_of_view(WebKitWebView* view) {
    return view ? static_cast<WindowImpl*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
}

// The origin is worked out once from the start URL, and answer_asset sends it for this window's
// requests.
WindowImpl::WindowImpl(App& app, WindowSettings settings) : settings_(std::move(settings)) {
    allow_origin_ = origin_of(settings_.url);

    auto ucm = gobj::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Top frame only, at document start, in this order: the bridge, the services' scripts, the
    // global page scripts, then the window's own scripts. Only the scripts that put back listeners
    // run again in a reopened document (see bridge::OnReopen).
    std::vector<bridge::PageScript> scripts;
    // Bridge scripts never run again in a reopened document. Each service script is wrapped in its
    // own function scope and keeps its own reopen choice.
    for (const auto& s : app.bridge_scripts()) scripts.push_back({s, bridge::OnReopen::Skip});
    for (const auto& service : app.services())
        for (const auto& s : service.page_scripts)
            scripts.push_back({"(function () { " + s.source + " })();", s.reopen});
    for (auto s : app.context().global_page_scripts) scripts.push_back({std::string(s), bridge::OnReopen::Skip});
    for (const auto& s : settings_.init_scripts) scripts.push_back(s);
    for (const auto& source : bridge::document_start_sources(scripts)) add_script(ucm.get(), source);

    // The view uses the shared context, which is created here when no earlier call made it, and
    // this window's content manager.
    view_ = gobj::Ref<WebKitWebView>::sink(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(app, settings_.user_agent),
                                     "user-content-manager", ucm.get(), nullptr)));
    // This is set before any signal is connected, so window_of_view finds this window from the
    // very first callback.
    g_object_set_data(G_OBJECT(view_.get()), kWindowKey, this);
    WebKitSettings* web_settings = webkit_web_view_get_settings(view_.get());
    // An empty user agent keeps WebKit's default; otherwise only the leading part that
    // settings_user_agent accepts goes into the settings.
    if (!settings_.user_agent.empty())
        webkit_settings_set_user_agent(web_settings, settings_user_agent(settings_.user_agent).c_str());
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings_.title.c_str());
    gtk_window_set_default_size(window_, int(settings_.width), int(settings_.height));
    // Minimum-size hints are set only when either bound is positive, and the other bound is then
    // 0.
    if (settings_.min_width > 0 || settings_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = int(settings_.min_width);
        hints.min_height = int(settings_.min_height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    const config::RgbaImage& icon = app.context().default_window_icon;
    // The pixbuf borrows the icon's pixels and reads them as packed RGBA, width × 4 bytes to a
    // row.
    if (icon.width > 0) {
        auto pixbuf = gobj::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window_, pixbuf.get());
    }
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    // The bridge is attached last, with the same content manager the scripts were added to.
    attach(app, *this, ucm.get());
}

// Clears the view's back-pointer and disconnects every handler that has this object as its data,
// so no callback reaches a destroyed WindowImpl.
WindowImpl::~WindowImpl() {
    if (view_) {
        g_object_set_data(G_OBJECT(view_.get()), kWindowKey, nullptr);
        g_signal_handlers_disconnect_by_data(view_.get(), this);
    }
}

// Each call starts loading the start URL again, even when the window was already visible.
void WindowImpl::show() {
    // A window-created hook may have shown it already.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_.get(), settings_.url.c_str());
}

void WindowImpl::navigate(const std::string& address) { webkit_web_view_load_uri(view_.get(), address.c_str()); }

// The script runs with no cancellable and no callback, so its result and any error are dropped.
void WindowImpl::eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void WindowImpl::reload() { webkit_web_view_reload(view_.get()); }

// An empty string while the view has no address.
std::string WindowImpl::current_url() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

void WindowImpl::present() { gtk_window_present(window_); }

}  // namespace quenmar::webview
