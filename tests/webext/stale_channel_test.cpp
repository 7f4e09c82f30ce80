// The send side of the page bridge's fall-back channel, driven in the real web-process extension:
// a post through the channel of a document the top frame no longer shows must not reach the UI
// process. No page script runs in such a global in WebKitGTK, so the driver extension
// (post_driver.cpp) calls the kept channels itself. A web view of our own loads the documents of
// the table one after the other; each must post through its own channel tagged with its origin and
// a token of its own, and no earlier document's post may arrive.
// Usage: webext_stale_channel_test WEB_EXTENSIONS_DIR (the real extension and the driver).
// Exit status 0 when every check holds, 1 otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ipc_message.hpp"
#include "gobj/gobj.hpp"

namespace {

using quenmar::gobj::Ref;

struct Document {
    const char* uri;     // the base URI of its HTML
    const char* origin;  // what its posts must carry
};

// A payment page, then the portal (another origin of the same site, so the page stays in one web
// process), then the portal loaded again (a new global of the same origin).
constexpr Document kDocuments[] = {
    {"https://pay.quenmar.test/checkout", "https://pay.quenmar.test"},
    {"https://portal.quenmar.test/", "https://portal.quenmar.test"},
    {"https://portal.quenmar.test/", "https://portal.quenmar.test"},
};
constexpr std::size_t kCount = std::size(kDocuments);

constexpr guint kTimeoutSeconds = 30;

// The driver's count of the stale calls it made that ran without an exception.
constexpr const char* kDriverReportName = "post-driver";

struct Run {
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    std::size_t shown = 0;           // the document loaded last
    std::vector<guint64> tokens;     // of the documents whose own post arrived
    guint64 stale_calls = 0;         // the driver's count for the shown document, ~0 before it
    std::vector<std::string> faults;
};

void fault(Run& run, std::string text) {
    g_printerr("FAIL: %s\n", text.c_str());
    run.faults.push_back(std::move(text));
}

std::string hex(guint64 token) {
    char text[17];
    g_snprintf(text, sizeof text, "%016" G_GINT64_MODIFIER "x", token);
    return text;
}

void load(Run& run, std::size_t n) {
    run.shown = n;
    run.stale_calls = ~guint64(0);
    const std::string html = "<!doctype html><title>document " + std::to_string(n) + "</title><p>" +
                             kDocuments[n].uri + "</p>";
    webkit_web_view_load_html(run.view, html.c_str(), kDocuments[n].uri);
}

// One post as the extension tagged it. "shown <n>" is document n's own post while shown: it must
// carry its origin and a new token. "stale <n>" is a post of document n after another replaced
// it: none may arrive.
void on_post(Run& run, const std::string& text, const char* origin, guint64 token) {
    const bool stale = text.rfind("stale ", 0) == 0;
    const bool shown = text.rfind("shown ", 0) == 0;
    if (!stale && !shown) return fault(run, "unexpected post \"" + text + "\"");
    const std::size_t n = std::strtoul(text.c_str() + 6, nullptr, 10);
    if (n >= kCount) return fault(run, "post of an unknown document: \"" + text + "\"");
    if (stale) {
        const std::string sent_by = n < run.tokens.size() ? hex(run.tokens[n]) : "?";
        return fault(run, "document " + std::to_string(n) + " (" + kDocuments[n].origin +
                              ", token " + sent_by + ") posted after document " + std::to_string(run.shown) +
                              " replaced it, and the post arrived tagged with origin " + origin + " and token " +
                              hex(token));
    }
    if (n != run.shown || n != run.tokens.size())
        return fault(run, "post \"" + text + "\" while document " + std::to_string(run.shown) + " is shown");
    // Without the driver's calls the absence of stale posts would prove nothing.
    if (run.stale_calls != n)
        fault(run, "the driver made " + std::to_string(run.stale_calls) + " stale calls that ran before document " +
                       std::to_string(n) + "'s post, not " + std::to_string(n));
    std::string line = "document " + std::to_string(n) + " posted: origin " + origin + ", token " + hex(token);
    g_print("%s\n", line.c_str());
    if (g_strcmp0(origin, kDocuments[n].origin) != 0)
        fault(run, "document " + std::to_string(n) + "'s post carries origin " + origin + ", not " +
                       kDocuments[n].origin);
    if (token == 0) fault(run, "document " + std::to_string(n) + "'s post carries no token");
    for (std::size_t k = 0; k < run.tokens.size(); ++k)
        if (run.tokens[k] == token)
            fault(run, "documents " + std::to_string(k) + " and " + std::to_string(n) + " share a token");
    run.tokens.push_back(token);
    // The stale posts were made before this one, on the same connection: any would be here by now.
    if (n + 1 < kCount)
        load(run, n + 1);
    else
        g_main_loop_quit(run.loop);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    auto& run = *static_cast<Run*>(data);
    if (g_strcmp0(name, kDriverReportName) == 0) {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")))
            g_variant_get(parameters, "(t)", &run.stale_calls);
        return TRUE;
    }
    if (g_strcmp0(name, quenmar::bridge::kIpcMessageName) != 0) return FALSE;
    try {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(quenmar::bridge::kIpcMessageType))) {
            fault(run, "an \"ipc\" message of another type");
            return TRUE;
        }
        const auto bytes = Ref<GVariant>::adopt(g_variant_get_child_value(parameters, 0));
        gsize length = 0;
        const auto* chars = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &length, 1));
        const char* origin = nullptr;
        guint64 token = 0;
        g_variant_get_child(parameters, 1, "&s", &origin);
        g_variant_get_child(parameters, 2, "t", &token);
        on_post(run, std::string(chars ? chars : "", chars ? length : 0), origin, token);
    } catch (...) {
        // Nothing may unwind into WebKit; the run then ends by its time-out.
    }
    return TRUE;
}

gboolean on_timeout(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    fault(run, "no post of document " + std::to_string(run.shown) + " within " + std::to_string(kTimeoutSeconds) +
                   " s");
    g_main_loop_quit(run.loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("webext_stale_channel_test: no display\n");
        return 2;
    }
    if (argc != 2) {
        g_printerr("usage: webext_stale_channel_test WEB_EXTENSIONS_DIR\n");
        return 2;
    }
    const auto context = Ref<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_set_web_extensions_directory(context.get(), argv[1]);

    Run run;
    const auto loop = Ref<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
    run.loop = loop.get();
    const auto window = Ref<GtkWidget>::sink(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    run.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(run.view));
    gtk_widget_show_all(window.get());
    g_signal_connect(run.view, "user-message-received", G_CALLBACK(on_user_message), &run);
    g_timeout_add_seconds(kTimeoutSeconds, on_timeout, &run);

    load(run, 0);
    g_main_loop_run(run.loop);
    gtk_widget_destroy(window.get());
    if (!run.faults.empty()) return 1;
    g_print("ok: each document posted while shown, and no post came from a document no longer shown\n");
    return 0;
}
