#pragma once
// RAII for GObject (and GVariant) references and g_free'd memory.
//
// The rule: adopt() takes over a reference the caller already owns (a "transfer full" return value,
// e.g. webkit_web_view_new, g_object_new); ref() adds a reference of its own to a borrowed pointer
// ("transfer none"). Either way the wrapper drops exactly one reference when it dies.
#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

#include "common/error.hpp"

namespace quenmar::gobj {

// How a reference is taken and dropped: GObjects by default; GVariant is no GObject and has its own.
template <class T>
struct RefCount {
    static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
    static void unref(T* p) { g_object_unref(p); }
};
template <>
struct RefCount<GVariant> {
    static GVariant* ref(GVariant* p) { return g_variant_ref(p); }
    static void unref(GVariant* p) { g_variant_unref(p); }
};

template <class T>
class Ref {
public:
    Ref() = default;
    static Ref adopt(T* p) { return Ref(p); }
    static Ref ref(T* p) { return Ref(p ? RefCount<T>::ref(p) : nullptr); }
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

// A GError turned into an error value; frees the GError.
inline Error take_error(GError* e, const char* fallback = "unknown error") {
    Error out{e && e->message ? e->message : fallback};
    if (e) g_error_free(e);
    return out;
}

}  // namespace quenmar::gobj
