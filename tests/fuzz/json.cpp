// Strict JSON reader: what it reads, written out again, reads as the same value (member order,
// repeated keys and number literals included); whitespace around a document is fine, and any
// other byte after it (a NUL too) makes the text no document.
#include "fuzz.hpp"
#include "json/json.hpp"

using namespace quenmar;

namespace {

void write(const json::Value& v, std::string& out) {
    switch (v.kind) {
        case json::Kind::Null: out += "null"; break;
        case json::Kind::Boolean: out += v.boolean ? "true" : "false"; break;
        case json::Kind::Number: out += v.text; break;
        case json::Kind::String: out += json::quote(v.text); break;
        case json::Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                write(v.items[i], out);
            }
            out += ']';
            break;
        case json::Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                out += json::quote(v.members[i].key);
                out += ':';
                write(v.members[i].value, out);
            }
            out += '}';
            break;
    }
}

bool same(const json::Value& a, const json::Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case json::Kind::Null: return true;
        case json::Kind::Boolean: return a.boolean == b.boolean;
        case json::Kind::Number: return a.text == b.text && a.integral == b.integral;
        case json::Kind::String: return a.text == b.text;
        case json::Kind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!same(a.items[i], b.items[i])) return false;
            return true;
        case json::Kind::Object:
            if (a.members.size() != b.members.size()) return false;
            for (std::size_t i = 0; i < a.members.size(); ++i)
                if (a.members[i].key != b.members[i].key || !same(a.members[i].value, b.members[i].value)) return false;
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    auto value = json::parse_strict(text);
    if (!value) return 0;
    std::string written;
    write(*value, written);
    auto again = json::parse_strict(written);
    PROPERTY(again, "written form " + fuzz::shown(written) + " does not read: " + (again ? "" : again.error().message));
    PROPERTY(same(*value, *again), "written form " + fuzz::shown(written) + " reads as another value");
    PROPERTY(json::parse_strict(" \t\r\n" + text + "\n "), "whitespace around " + fuzz::shown(text));
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2), std::string("x"), std::string(",1")})
        PROPERTY(!json::parse_strict(text + tail), fuzz::shown(text) + " followed by " + fuzz::shown(tail) + " reads");
    return 0;
}
