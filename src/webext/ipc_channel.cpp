#include "webext/ipc_channel.hpp"

#include <sys/random.h>

#include "gobj/gobj.hpp"
#include "webext/page_lines.hpp"

namespace quenmar::webext {
namespace {

// Each document of the top frame carries its token in the global of a world of our own: page
// script cannot see or change it, it lives and dies with its document (nothing here keeps a
// document alive), and WebKit keeps it with the document in the back-forward cache and brings it
// back on a restore, while a new document starts without one.
WebKitScriptWorld* token_world() {
    static WebKitScriptWorld* const world = webkit_script_world_new_with_name("quenmar-ipc-token");
    return world;
}

constexpr const char* kTokenProperty = "token";

// The global of that world for the document `frame` shows now.
struct TokenHolder {
    gobj::Ref<JSCContext> context;
    gobj::Ref<JSCValue> global;
};

TokenHolder token_holder(WebKitFrame* frame) {
    TokenHolder holder;
    holder.context = gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, token_world()));
    if (holder.context) holder.global = gobj::Ref<JSCValue>::adopt(jsc_context_get_global_object(holder.context.get()));
    return holder;
}

guint64 token_in(const TokenHolder& holder) {
    if (!holder.global) return 0;
    const auto value = gobj::Ref<JSCValue>::adopt(jsc_value_object_get_property(holder.global.get(), kTokenProperty));
    if (!value || !jsc_value_is_string(value.get())) return 0;
    const gobj::Chars text(jsc_value_to_string(value.get()));
    return text.get() ? g_ascii_strtoull(text.get(), nullptr, 16) : 0;
}

// The token of the document `frame` shows now; 0 when it has none.
guint64 shown_token(WebKitFrame* frame) {
    return token_in(token_holder(frame));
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

// The token of the document `frame` shows now, given to it first if it has none (a global seen
// again keeps the token it has).
guint64 token_for_shown_document(WebKitFrame* frame) {
    const TokenHolder holder = token_holder(frame);
    if (!holder.global) return 0;
    if (const guint64 token = token_in(holder)) return token;
    const guint64 token = new_token();
    char text[17];
    g_snprintf(text, sizeof text, "%016" G_GINT64_MODIFIER "x", token);
    const auto value = gobj::Ref<JSCValue>::adopt(jsc_value_new_string(holder.context.get(), text));
    jsc_value_object_define_property_data(holder.global.get(), kTokenProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          value.get());
    return token;
}

struct Channel {
    GWeakRef page;
    GWeakRef frame;  // the top frame
    guint64 token;   // of the document (the global) the channel was made for
};

void free_channel(gpointer data) {
    auto* channel = static_cast<Channel*>(data);
    g_weak_ref_clear(&channel->page);
    g_weak_ref_clear(&channel->frame);
    delete channel;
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

// Called by page script with the text to post. JavaScriptCore runs the function in the global it
// was made in, whoever calls it (a same-origin iframe too), so the channel's token names the
// sending document. The text goes on only while the top frame shows that document, tagged with
// its origin and token: the origin is read from the shown document. Anything else is dropped
// unanswered.
void on_post(JSCValue* text, gpointer data) {
    try {
        auto* channel = static_cast<Channel*>(data);
        const auto page = gobj::Ref<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&channel->page)));
        const auto top = gobj::Ref<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&channel->frame)));
        const bool main = top && webkit_frame_is_main_frame(top.get());
        const guint64 shown = main ? shown_token(top.get()) : 0;
        // A channel token is never 0, so a document without a token matches none.
        const bool from_shown = page && channel->token == shown;
        const gobj::Chars origin = from_shown ? document_origin(page.get()) : gobj::Chars();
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

// An answer whose document the top frame no longer shows (left, reloaded, or in the back-forward
// cache): it runs nowhere.
void drop_late_answer() {
    page_line("ipc: yanıt atıldı", "ipc: yanıt atıldı: çağrıyı yapan belge artık gösterilmiyor");
}

}  // namespace

void install_ipc_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
    const guint64 token = token_for_shown_document(frame);
    if (!token) return;

    const auto context = gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* channel = new Channel;
    g_weak_ref_init(&channel->page, page);
    g_weak_ref_init(&channel->frame, frame);
    channel->token = token;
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
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const guint64 shown = frame ? shown_token(frame) : 0;
        if (token == 0 || token != shown) {
            drop_late_answer();
            return TRUE;
        }
        // The shown document's global is the one its token was made for.
        const auto context = gobj::Ref<JSCContext>::adopt(webkit_frame_get_js_context(frame));
        const auto result = gobj::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), script, -1));
        jsc_context_clear_exception(context.get());
    } catch (...) {
        // Nothing may unwind into WebKit; the answer is dropped.
    }
    return TRUE;
}

}  // namespace quenmar::webext
