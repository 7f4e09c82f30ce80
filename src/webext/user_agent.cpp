// Web-process extension. WebKit only accepts a user agent made of RFC 7231 products, and ours
// ("VeltharShell/quenmar/desktop/<version>") has a product version with slashes in it, so the
// settings carry the plain base text and this extension writes the exact header on every request
// and gives scripts the same text as navigator.userAgent. It also gives the top frame the page
// bridge's fall-back channel and runs that channel's answers (ipc_channel.cpp).
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "gobj/gobj.hpp"
#include "webext/ipc_channel.hpp"

namespace {

// The user agent as a JavaScript string literal.
std::string js_string(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            g_snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer user_agent) {
    try {
        quenmar::webext::install_ipc_channel(world, page, frame);
        if (!user_agent) return;
        auto context = quenmar::gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
        const std::string script = "Object.defineProperty(Navigator.prototype, 'userAgent', {get() { return " +
                                   js_string(static_cast<const char*>(user_agent)) +
                                   "; }, configurable: true, enumerable: true});";
        // The script's value is not needed.
        quenmar::gobj::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), gssize(script.size())));
    } catch (...) {
        // Nothing may unwind into WebKit.
    }
}

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer user_agent) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
        soup_message_headers_replace(headers, "User-Agent", static_cast<const char*>(user_agent));
    return FALSE;  // let the request go on
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    return quenmar::webext::deliver_ipc_answer(page, message);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer user_agent) {
    if (user_agent) g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), user_agent);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    const char* user_agent = nullptr;
    if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
        user_agent = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
    // Kept for the life of the web process; null when the settings' user agent is used as it is.
    gchar* kept = user_agent && *user_agent ? g_strdup(user_agent) : nullptr;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), kept);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     kept);
}
