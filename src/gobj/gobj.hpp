#pragma once
// Ownership of GLib and GObject references, GError and g_free'd memory: the one way the shell
// holds them.
//
// The rule: adopt() takes over a reference the caller already owns (a "transfer full" return value,
// e.g. webkit_web_view_new, g_dbus_connection_call_sync); ref() adds a reference of its own to a
// borrowed pointer ("transfer none"); sink() takes a new object or variant whose reference may be
// floating (widgets, g_variant_new_*): it owns the floating reference, or adds one to an object
// that has none. Either way the wrapper drops exactly one reference when it dies.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace quenmar::gobj {

// How a reference is taken, sunk and dropped: GObjects by default; the GLib types have their own.
template <class T>
struct RefCount {
    static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
    static T* sink(T* p) { return static_cast<T*>(g_object_ref_sink(p)); }
    static void unref(T* p) { g_object_unref(p); }
};
template <>
struct RefCount<GVariant> {
    static GVariant* ref(GVariant* p) { return g_variant_ref(p); }
    static GVariant* sink(GVariant* p) { return g_variant_ref_sink(p); }
    static void unref(GVariant* p) { g_variant_unref(p); }
};
template <>
struct RefCount<GBytes> {
    static GBytes* ref(GBytes* p) { return g_bytes_ref(p); }
    static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct RefCount<GMainContext> {
    static GMainContext* ref(GMainContext* p) { return g_main_context_ref(p); }
    static void unref(GMainContext* p) { g_main_context_unref(p); }
};
template <>
struct RefCount<GMainLoop> {
    static GMainLoop* ref(GMainLoop* p) { return g_main_loop_ref(p); }
    static void unref(GMainLoop* p) { g_main_loop_unref(p); }
};

template <class T>
class Ref {
public:
    Ref() = default;
    static Ref adopt(T* p) { return Ref(p); }
    static Ref ref(T* p) { return Ref(p ? RefCount<T>::ref(p) : nullptr); }
    static Ref sink(T* p) { return Ref(p ? RefCount<T>::sink(p) : nullptr); }
    Ref(const Ref& o) : p_(o.p_ ? RefCount<T>::ref(o.p_) : nullptr) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { if (p_) RefCount<T>::unref(p_); }
    T* get() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }
    T* operator->() const { return p_; }
private:
    explicit Ref(T* p) : p_(p) {}
    T* p_ = nullptr;
};

// Gives `owner` the reference, under `key`: dropped when the key is set again or the owner dies.
template <class T>
void keep(gpointer owner, const char* key, Ref<T> value) {
    g_object_set_data_full(G_OBJECT(owner), key, value.release(),
                           [](gpointer p) { RefCount<T>::unref(static_cast<T*>(p)); });
}

// A reference that is dropped on the GTK main thread (the owner of the default main context, while
// its loop runs): answers come from any thread, and WebKit and GTK objects must not be released
// on a worker. From another thread the drop is posted to the main loop.
template <class T>
class MainThreadRef {
public:
    explicit MainThreadRef(Ref<T> held) : held_(std::move(held)) {}
    MainThreadRef(const MainThreadRef&) = delete;
    MainThreadRef& operator=(const MainThreadRef&) = delete;
    ~MainThreadRef() {
        T* p = held_.release();
        if (!p) return;
        if (g_main_context_is_owner(g_main_context_default())) {
            RefCount<T>::unref(p);
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer q) -> gboolean {
                RefCount<T>::unref(static_cast<T*>(q));
                return G_SOURCE_REMOVE;
            },
            p, nullptr);
    }
    T* get() const { return held_.get(); }
private:
    Ref<T> held_;
};

// Memory released with g_free (gchar* from g_strdup, g_uri_unescape_string, ...). Always adopts.
class Chars {
public:
    explicit Chars(gchar* p = nullptr) : p_(p) {}
    Chars(const Chars&) = delete;
    Chars& operator=(const Chars&) = delete;
    Chars(Chars&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~Chars() { g_free(p_); }
    const gchar* get() const { return p_; }
    std::string str() const { return p_ ? std::string(p_) : std::string(); }
private:
    gchar* p_;
};

// Anything else a GLib function frees, owned alone: Unique<GDBusNodeInfo, g_dbus_node_info_unref>.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
template <class T, auto Free>
using Unique = std::unique_ptr<T, FreeWith<Free>>;

// A GError turned into an error value; frees the GError.
inline Error take_error(GError* e, const char* fallback = "unknown error") {
    Error out{e && e->message ? e->message : fallback};
    if (e) g_error_free(e);
    return out;
}

// A GError out-parameter that owns what a call puts there: hand out() to the call, then take()
// the error value. Freed when the slot dies or is handed out again.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { g_clear_error(&e_); }
    GError** out() {
        g_clear_error(&e_);
        return &e_;
    }
    const GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    Error take(const char* fallback = "unknown error") { return take_error(std::exchange(e_, nullptr), fallback); }
private:
    GError* e_ = nullptr;
};

}  // namespace quenmar::gobj
