// The floor of the page-call figures: the least a WebKitGTK program needs to answer page calls.
// One window, one web view, one custom scheme "floor" (secure, CORS-enabled) that answers each POST
// with the body it was sent. Usage: quenmar-bench-floor URL
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
    const gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_floor(WebKitURISchemeRequest* request, gpointer) {
    GByteArray* body = g_byte_array_new();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_str_equal(method, "POST")) {
        if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
            guint8 buffer[65536];
            gssize n;
            while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0)
                g_byte_array_append(body, buffer, guint(n));
            g_object_unref(in);
        }
    }
    GBytes* bytes = g_byte_array_free_to_bytes(body);
    answer(request, bytes, "application/json");
    g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: quenmar-bench-floor URL\n");
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", on_floor, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
