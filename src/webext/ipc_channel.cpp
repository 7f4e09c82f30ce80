#include "webext/ipc_channel.hpp"

#include <sys/random.h>

#include <cstdio>

#include "gobj/gobj.hpp"
#include "webext/page_lines.hpp"

namespace quenmar::webext {
namespace {

// The top frame's current document, on its WebKitWebPage: its token and the frame.
constexpr const char* kDocumentKey = "quenmar-ipc-document";

struct Document {
    guint64 token;
    GWeakRef frame;
};

void free_document(gpointer data) {
    auto* document = static_cast<Document*>(data);
    g_weak_ref_clear(&document->frame);
    delete document;
}

Document* document_of(WebKitWebPage* page) {
    return static_cast<Document*>(g_object_get_data(G_OBJECT(page), kDocumentKey));
}

struct Channel {
    GWeakRef page;
    GWeakRef frame;  // the top frame
    guint64 token;   // of the document the channel was made for
};

void free_channel(gpointer data) {
    auto* channel = static_cast<Channel*>(data);
    g_weak_ref_clear(&channel->page);
    g_weak_ref_clear(&channel->frame);
    delete channel;
}

// Random, so that the documents of different web processes (a navigation may move the page to a
// new one) never share a token; never 0, which stands for none.
guint64 new_token() {
    guint64 token = 0;
    while (token == 0) {
        if (getrandom(&token, sizeof token, 0) != ssize_t(sizeof token))
            token = (guint64(g_random_int()) << 32) | g_random_int();
    }
    return token;
}

guint64 current_token(WebKitWebPage* page) {
    const Document* document = document_of(page);
    return document ? document->token : 0;
}

// The serialized origin of the top frame's document ("null" when it is opaque, as in a sandboxed
// document), read from the document itself: no page script takes part, and a URL would name a
// sandboxed document as its host's.
gobj::Chars document_origin(WebKitWebPage* page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitDOMDocument* document = webkit_web_page_get_dom_document(page);
    gobj::Chars origin(document ? webkit_dom_document_get_origin(document) : nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return origin;
}

// Called by page script with the text to post. The function belongs to the document it was made
// for: JSC runs it with that document's context as the current one. Only while that document is
// still the one in the top frame does the text go on, tagged with that document's origin and
// token; anything else is dropped unanswered.
void on_post(JSCValue* text, gpointer data) {
    try {
        auto* channel = static_cast<Channel*>(data);
        const auto page = gobj::Ref<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&channel->page)));
        const auto top = gobj::Ref<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&channel->frame)));
        JSCContext* current = jsc_context_get_current();
        const auto committed = gobj::Ref<JSCContext>::adopt(
            top && webkit_frame_is_main_frame(top.get()) ? webkit_frame_get_js_context(top.get()) : nullptr);
        const bool from_top = page && current && committed.get() == current && channel->token == current_token(page.get());
        const gobj::Chars origin = from_top ? document_origin(page.get()) : gobj::Chars();
        if (origin.get() && g_utf8_validate(origin.get(), -1, nullptr)) {
            // As bytes: the text may hold NUL characters.
            const auto chars = gobj::Ref<GBytes>::adopt(jsc_value_to_string_as_bytes(text));
            GVariant* bytes = chars ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, chars.get(), TRUE)
                                    : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
            // The floating message is taken by the call.
            WebKitUserMessage* message = webkit_user_message_new(
                bridge::kIpcMessageName, g_variant_new("(@ayst)", bytes, origin.get(), channel->token));
            webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
        }
    } catch (...) {
        // Nothing may unwind into JavaScriptCore; the text is dropped.
    }
}

}  // namespace

void install_ipc_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
    // A new document in the top frame: answers for the one before it are dropped from now on.
    auto* document = new Document;
    document->token = new_token();
    g_weak_ref_init(&document->frame, frame);
    g_object_set_data_full(G_OBJECT(page), kDocumentKey, document, free_document);

    const auto context = gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* channel = new Channel;
    g_weak_ref_init(&channel->page, page);
    g_weak_ref_init(&channel->frame, frame);
    channel->token = document->token;
    const auto function = gobj::Ref<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(on_post), channel, free_channel, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    const auto global = gobj::Ref<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    jsc_value_object_define_property_data(global.get(), kIpcChannelGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function.get());
}

gboolean deliver_ipc_answer(WebKitWebPage* page, WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kIpcAnswerName) != 0) return FALSE;
    try {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kIpcAnswerType))) return TRUE;
        guint64 token = 0;
        const char* script = nullptr;
        g_variant_get(parameters, "(t&s)", &token, &script);
        Document* document = document_of(page);
        const auto frame = gobj::Ref<WebKitFrame>::adopt(
            document && token == document->token ? static_cast<WebKitFrame*>(g_weak_ref_get(&document->frame))
                                                 : nullptr);
        if (!frame) {
            page_line("ipc: yanıt atıldı", "ipc: yanıt atıldı: çağrıyı yapan belge artık gösterilmiyor");
            return TRUE;
        }
        const auto context = gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context(frame.get()));
        const auto result = gobj::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), script, -1));
        jsc_context_clear_exception(context.get());
    } catch (...) {
        // Nothing may unwind into WebKit; the answer is dropped.
    }
    return TRUE;
}

}  // namespace quenmar::webext
