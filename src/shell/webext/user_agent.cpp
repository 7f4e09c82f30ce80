// Web-process extension. WebKit only accepts a user agent made of RFC 7231 products, and ours
// ("VeltharShell/quenmar/desktop/<version>") has a product version with slashes in it, so the
// settings carry the plain base text and this extension writes the exact header on every request.
#include <webkit2/webkit-web-extension.h>

namespace {

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer user_agent) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
        soup_message_headers_replace(headers, "User-Agent", static_cast<const char*>(user_agent));
    return FALSE;  // let the request go on
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer user_agent) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), user_agent);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
    const char* user_agent = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
    if (!user_agent || !*user_agent) return;
    // Kept for the life of the web process.
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), g_strdup(user_agent));
}
