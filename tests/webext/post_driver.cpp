// A web-process extension for the channel test only, loaded beside the real one. It keeps the
// channel function of each document the top frame shows and, when a later document has loaded,
// calls the kept functions of the documents before it, as script still running in an old global
// would; then it posts through the new document's own channel, which the test waits for.
// Posts: "stale <n>" through the channel of document n (no longer shown), "shown <n>" through the
// channel of document n while it is shown. Documents are numbered from 0 in the order they load.
// Before each "shown" post it tells the test, as the user message "post-driver" ("(t)"), how many
// stale calls ran through without an exception: a stale post that is missing was made and dropped.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "gobj/gobj.hpp"
#include "webext/ipc_channel.hpp"

namespace {

using quenmar::gobj::Ref;

constexpr const char* kKeptKey = "quenmar-test-kept-channels";
constexpr const char* kReportName = "post-driver";

using Kept = std::vector<Ref<JSCValue>>;

Kept& kept_of(WebKitWebPage* page) {
    auto* kept = static_cast<Kept*>(g_object_get_data(G_OBJECT(page), kKeptKey));
    if (!kept) {
        kept = new Kept;
        g_object_set_data_full(G_OBJECT(page), kKeptKey, kept, [](gpointer p) { delete static_cast<Kept*>(p); });
    }
    return *kept;
}

// Whether the call ran without an exception.
bool post(JSCValue* channel, const std::string& text) {
    JSCContext* context = jsc_value_get_context(channel);
    jsc_context_clear_exception(context);
    // The channel returns nothing the test needs.
    Ref<JSCValue>::adopt(jsc_value_function_call(channel, G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_printerr("post driver: \"%s\" threw: %s\n", text.c_str(), jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
        return false;
    }
    return true;
}

void on_document_loaded(WebKitWebPage* page, gpointer) {
    try {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const auto context = Ref<JSCContext>::adopt(webkit_frame_get_js_context(frame));
        const auto global = Ref<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
        // The test's web view runs no bridge script, so nothing has taken the hidden global away.
        auto channel =
            Ref<JSCValue>::adopt(jsc_value_object_get_property(global.get(), quenmar::webext::kIpcChannelGlobal));
        Kept& kept = kept_of(page);
        guint64 ran = 0;
        for (std::size_t n = 0; n < kept.size(); ++n) ran += post(kept[n].get(), "stale " + std::to_string(n));
        // The floating message is taken by the call.
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReportName, g_variant_new("(t)", ran)),
                                             nullptr, nullptr, nullptr);
        if (!channel || !jsc_value_is_function(channel.get())) {
            g_printerr("post driver: document %zu (%s) has no channel\n", kept.size(), webkit_web_page_get_uri(page));
            return;
        }
        post(channel.get(), "shown " + std::to_string(kept.size()));
        kept.push_back(std::move(channel));
    } catch (...) {
        // Nothing may unwind into WebKit; the test waits in vain and says so.
    }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
