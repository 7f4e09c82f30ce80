/*
 * Builds a WebKit URI-scheme response from a status, a header list and a body held in memory, then
 * finishes the request with it. The body is moved into a heap string that a GBytes owns, and the
 * memory stream reads straight from it, so no copy is made.
 */
#include "webview/scheme_response.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "common/text.hpp"
#include "gobj/gobj.hpp"

namespace quenmar::webview {

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    // The heap string outlives this function: the GBytes free function deletes it once the last
    // reference to the bytes goes.
    auto* held = new std::string(std::move(body));
    const gint64 size = gint64(held->size());
    auto bytes = gobj::Ref<GBytes>::adopt(g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
    auto stream = gobj::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = gobj::Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
    for (const auto& [name, value] : headers) {
        // Only the first matching header counts, and the name comparison ignores ASCII case.
        if (text::ascii_iequals(name, "Content-Type")) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
            break;
        }
    }
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quenmar::webview
