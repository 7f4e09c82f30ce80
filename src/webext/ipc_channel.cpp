#include "webext/ipc_channel.hpp"

namespace quenmar::webext {
namespace {

struct Channel {
    GWeakRef page;
    GWeakRef frame;  // the top frame
};

void free_channel(gpointer data) {
    auto* channel = static_cast<Channel*>(data);
    g_weak_ref_clear(&channel->page);
    g_weak_ref_clear(&channel->frame);
    delete channel;
}

// The URL of the document whose context this is, as location.href gives it: both properties are
// unforgeable, so no page script can change what they return.
gchar* document_url(JSCContext* context) {
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* location = jsc_value_object_get_property(global, "location");
    JSCValue* href = location && jsc_value_is_object(location) ? jsc_value_object_get_property(location, "href") : nullptr;
    gchar* url = href && jsc_value_is_string(href) ? jsc_value_to_string(href) : nullptr;
    if (href) g_object_unref(href);
    if (location) g_object_unref(location);
    g_object_unref(global);
    return url;
}

// Called by page script with the text to post. The function belongs to the document it was made
// for: JSC runs it with that document's context as the current one. Only while that document is
// still the one in the top frame does the text go on, tagged with that document's own URL (the
// frame's URI already names a load that is still pending); anything else is dropped unanswered.
void on_post(JSCValue* text, gpointer data) {
    try {
        auto* channel = static_cast<Channel*>(data);
        auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&channel->page));
        auto* top = static_cast<WebKitFrame*>(g_weak_ref_get(&channel->frame));
        JSCContext* current = jsc_context_get_current();
        JSCContext* committed = top && webkit_frame_is_main_frame(top) ? webkit_frame_get_js_context(top) : nullptr;
        const bool from_top = page && current && committed == current;
        if (committed) g_object_unref(committed);
        gchar* uri = from_top ? document_url(current) : nullptr;
        if (uri && g_utf8_validate(uri, -1, nullptr)) {
            // As bytes: the text may hold NUL characters.
            GBytes* chars = jsc_value_to_string_as_bytes(text);
            GVariant* bytes = chars ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, chars, TRUE)
                                    : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
            if (chars) g_bytes_unref(chars);
            WebKitUserMessage* message =
                webkit_user_message_new(kIpcMessageName, g_variant_new("(@ays)", bytes, uri));
            webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
        }
        g_free(uri);
        if (top) g_object_unref(top);
        if (page) g_object_unref(page);
    } catch (...) {
        // Nothing may unwind into JavaScriptCore; the text is dropped.
    }
}

}  // namespace

void install_ipc_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* channel = new Channel;
    g_weak_ref_init(&channel->page, page);
    g_weak_ref_init(&channel->frame, frame);
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(on_post), channel, free_channel,
                                                G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kIpcChannelGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace quenmar::webext
