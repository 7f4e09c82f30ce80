// The page bridge on WebKitGTK: the "ipc" scheme, the "ipc" message handler and the delivery of
// answers. Everything that decides something is in src/bridge.
#include "webview/page_bridge.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <set>

#include "common/diagnostics.hpp"
#include "common/format.hpp"
#include "config/app_context.hpp"
#include "webview/app.hpp"
#include "bridge/bridge.hpp"
#include "gobj/gobj.hpp"
#include "gobj/timed_lines.hpp"
#include "webview/runtime.hpp"
#include "bridge/ipc_message.hpp"
#include "bridge/line_limit.hpp"
#include "webview/scheme_response.hpp"
#include "webview/window_impl.hpp"

namespace quenmar::webview {
namespace {

constexpr const char* kContextKey = "quenmar-bridge-context";
constexpr std::string_view kRequestFailedKind = "ipc: istek işlenemedi";
constexpr std::string_view kMessageFailedKind = "ipc: mesaj işlenemedi";

// The lines a page can cause at will, limited per kind (main thread only).
void page_line(std::string_view kind, const std::string& line) {
    static gobj::TimedLines<bridge::LineLimiter> lines;
    lines.line(kind, line);
}

// Set once at start, before any page loads; read on the main thread only.
std::string& invoke_key() {
    static std::string key;
    return key;
}

// What the common handling needs for the calls of one web view; made once, when the window
// attaches the bridge.
bridge::CallContext call_context(const Window& window) {
    App& app = App::get();
    bridge::CallContext context;
    context.invoke_key = invoke_key();
    context.authority = app.context().access.get();
    // The one web view of a window carries the window's label.
    context.window_label = window.label();
    context.webview_label = window.label();
    context.find_plugin = [&app](std::string_view name) -> const bridge::CommandHandler* {
        const Service* service = app.service(std::string(name));
        return service ? &service->commands : nullptr;
    };
    context.app_handler = app.invoke_handler();
    context.log = page_line;
    return context;
}

// The context of the view's calls while its window is open; nullptr once the window is destroyed
// (or for a view without the bridge).
const bridge::CallContext* context_of(WebKitWebView* view) {
    if (!window_of_view(view)) return nullptr;
    return static_cast<const bridge::CallContext*>(g_object_get_data(G_OBJECT(view), kContextKey));
}

void finish(WebKitURISchemeRequest* request, bridge::HttpReply reply) {
    finish_scheme_request(request, reply.status, reply.headers, std::move(reply.body));
}

bridge::Bytes read_body(WebKitURISchemeRequest* request) {
    bridge::Bytes body;
    GInputStream* raw = webkit_uri_scheme_request_get_http_body(request);
    if (!raw) return body;
    auto stream = gobj::Ref<GInputStream>::adopt(raw);
    guint8 buffer[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.insert(body.end(), buffer, buffer + n);
    }
    return body;
}

// A wrong key gets no reply, but the request is ended: an open one is kept by the engine, with the
// page's fetch, until the page goes away.
void finish_unanswered(WebKitURISchemeRequest* request) {
    const gobj::Unique<GError, g_error_free> error(
        g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "no reply"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_ipc_request(WebKitURISchemeRequest* request, std::shared_ptr<bridge::Resolver>& resolver) {
    bridge::HttpRequest http;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    http.method = method ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    http.url = uri ? uri : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<bridge::HeaderList*>(out)->emplace_back(name, value);
            },
            &http.headers);
    }

    const bridge::CallContext* context = context_of(webkit_uri_scheme_request_get_web_view(request));
    // The body is read only once the head and the key have passed.
    auto checked = bridge::check_request(http, context, [request] { return read_body(request); });
    if (auto* reply = std::get_if<bridge::HttpReply>(&checked)) {
        finish(request, *reply);
        return;
    }
    if (std::holds_alternative<bridge::KeyMismatch>(checked)) {
        finish_unanswered(request);
        return;
    }
    // Answers may come from a worker: the request is released on the main thread only.
    auto held = std::make_shared<gobj::MainThreadRef<WebKitURISchemeRequest>>(gobj::Ref<WebKitURISchemeRequest>::ref(request));
    resolver = std::make_shared<bridge::Resolver>([held](bridge::Answer answer) {
        Runtime::post_main([held, answer = std::move(answer)] {
            finish(held->get(), bridge::answer_reply(answer));
        });
    });
    const bridge::CallOutcome outcome = bridge::handle_call(*context, std::move(std::get<bridge::IncomingCall>(checked)), resolver);
    if (outcome == bridge::CallOutcome::Unanswered) finish_unanswered(request);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
    // Nothing unwinds into WebKit: a failure is the request's answer.
    std::shared_ptr<bridge::Resolver> resolver;
    try {
        answer_ipc_request(request, resolver);
    } catch (...) {
        const std::string text = exception_text(std::current_exception());
        page_line(kRequestFailedKind, quenmar::format("{}: {}", kRequestFailedKind, bridge::log_excerpt(text)));
        try {
            if (resolver) resolver->reject(text);  // answers unless the call was answered already
            else finish(request, bridge::text_reply(500, text));
        } catch (...) {
        }
    }
}

// Hands a fall-back answer (or a console line) to the web process, which runs it only in the
// document `token` names and only while that document is the top frame's; a late answer never
// runs in the page shown after it.
void deliver(WebKitWebView* view, guint64 token, const std::string& script) {
    WebKitUserMessage* message =
        webkit_user_message_new(bridge::kIpcAnswerName, g_variant_new("(ts)", token, script.c_str()));
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

// A fall-back call from the web-process extension: the posted text, the serialized origin of the
// top frame's document that posted it and that document's token. Nothing else reaches this
// handler: iframes have no channel.
void answer_ipc_message(WebKitWebView* view, GVariant* parameters) {
    const bridge::CallContext* context = context_of(view);
    if (!context || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kIpcMessageType))) return;
    gsize length = 0;
    auto bytes = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(parameters, 0));
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &length, 1));
    const char* sender = nullptr;
    guint64 token = 0;
    g_variant_get_child(parameters, 1, "&s", &sender);
    g_variant_get_child(parameters, 2, "t", &token);

    // The key first: a text without it is never parsed into a tree.
    auto read = bridge::read_fallback_message(std::string_view(data ? data : "", data ? length : 0), *context);
    if (std::holds_alternative<bridge::KeyMismatch>(read)) return;
    if (auto* console = std::get_if<bridge::ConsoleError>(&read)) {
        deliver(view, token, bridge::console_error_script(console->text));
        return;
    }
    auto* message = &std::get<bridge::FallbackMessage>(read);
    auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* w) {
        g_weak_ref_clear(w);
        delete w;
    });
    g_weak_ref_init(weak.get(), view);
    // Every answer is inlined into the script, whatever customProtocolIpcBlocked says.
    auto resolver = std::make_shared<bridge::Resolver>(
        [weak, token, callback = message->callback, error = message->error](bridge::Answer answer) {
            Runtime::post_main([weak, token, callback, error, answer = std::move(answer)] {
                auto alive = gobj::Ref<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(weak.get())));
                if (alive) deliver(alive.get(), token, bridge::answer_script(answer, callback, error));
            });
        });
    // The caller is the document's origin; an opaque one ("null") is refused as the main path
    // refuses its Origin header.
    auto origin = url::parse(sender ? sender : "");
    if (!origin) {
        resolver->reject("Origin header is not a valid URL");
        return;
    }

    bridge::IncomingCall call;
    call.command = std::move(message->cmd);
    call.payload = std::move(message->payload);
    call.headers = std::move(message->headers);
    call.origin = std::move(*origin);
    call.key = std::move(message->key);
    call.callback = message->callback;
    call.error = message->error;
    bridge::handle_call(*context, std::move(call), resolver);
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kIpcMessageName) != 0) return FALSE;
    // Nothing unwinds into WebKit: a call that fails this way is dropped.
    try {
        answer_ipc_message(view, webkit_user_message_get_parameters(message));
    } catch (...) {
        try {
            page_line(kMessageFailedKind, quenmar::format("{}: {}", kMessageFailedKind,
                                                          bridge::log_excerpt(exception_text(std::current_exception()))));
        } catch (...) {
        }
    }
    return TRUE;
}

}  // namespace

std::vector<std::string> make_bridge_scripts(const std::string& key) {
    invoke_key() = key;
    return bridge::bridge_scripts(key, "main");
}

void attach(App&, Window& window, WebKitUserContentManager*) {
    WebKitWebView* view = window.web_view();
    g_object_set_data_full(G_OBJECT(view), kContextKey, new bridge::CallContext(call_context(window)),
                           [](gpointer p) { delete static_cast<bridge::CallContext*>(p); });

    // The fall-back path comes through the web-process extension, not a script message handler:
    // those are open to every frame and do not say which one posted.
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);

    // A scheme can be registered only once per web context.
    static std::set<WebKitWebContext*> registered;
    WebKitWebContext* context = webkit_web_view_get_context(view);
    if (!registered.insert(context).second) return;
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace quenmar::webview
