// Strict JSON reader: it takes exactly the texts nlohmann's strict parser takes, as the same
// value (member order and repeated keys included, numbers as written), but for what it means to
// refuse: nesting deeper than its bound and a byte-order mark, and for what nlohmann refuses that
// the reader keeps as written: a number beyond a double's range. What it reads, written out again,
// reads as the same value; whitespace around a document is fine, any other byte after it (a NUL
// too) makes the text no document.
#include <string>

#include "fuzz.hpp"
#include "json/json.hpp"
#include "json_tree.hpp"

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

// The reader's value against the oracle's tree of the same text.
bool same_as_oracle(const json::Value& v, const fuzz::Tree& t) {
    using K = fuzz::Tree::Kind;
    switch (v.kind) {
        case json::Kind::Null: return t.kind == K::Null;
        case json::Kind::Boolean: return t.kind == K::Boolean && t.boolean == v.boolean;
        case json::Kind::String: return t.kind == K::String && t.text == v.text;
        case json::Kind::Number:
            // An integer literal is its value in decimal ("-0" aside); nlohmann hands a float's
            // literal over as written.
            if (t.kind == K::Integer) return v.integral && (v.text == std::to_string(t.integer) || (v.text == "-0" && t.integer == 0));
            if (t.kind == K::Unsigned) return v.integral && v.text == std::to_string(t.unsigned_integer);
            if (t.kind != K::Float || t.text != v.text) return false;
            // Too large for 64 bits, nlohmann reads an integer literal as a float.
            return v.integral == (v.text.find_first_of(".eE") == std::string::npos);
        case json::Kind::Array:
            if (t.kind != K::Array || t.items.size() != v.items.size()) return false;
            for (std::size_t i = 0; i < v.items.size(); ++i)
                if (!same_as_oracle(v.items[i], t.items[i])) return false;
            return true;
        case json::Kind::Object:
            if (t.kind != K::Object || t.members.size() != v.members.size()) return false;
            for (std::size_t i = 0; i < v.members.size(); ++i)
                if (v.members[i].key != t.members[i].key || !same_as_oracle(v.members[i].value, t.members[i].value))
                    return false;
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    constexpr std::size_t kMaxDepth = json::ParseLimits{}.max_depth;
    const auto oracle = fuzz::read_tree(text);
    auto value = fuzz::check_round_trip(
        text, [](const std::string& t) { return json::parse_strict(t); },
        [](const json::Value& v) {
            std::string out;
            write(v, out);
            return out;
        },
        {std::string_view("\0", 1), std::string_view("\0x", 2), "x", ",1"}, same);
    if (!oracle.ok && oracle.error.find("number overflow") != std::string::npos) return 0;
    const bool oracle_takes = oracle.ok && !oracle.byte_order_mark && oracle.depth <= kMaxDepth;
    PROPERTY(bool(value) == oracle_takes,
             fuzz::shown(text) + (value ? " reads, but not by nlohmann's strict parser within the bounds"
                                        : " is refused (" + value.error().message + "), but nlohmann reads it"));
    if (!value) return 0;
    PROPERTY(same_as_oracle(*value, oracle.tree), fuzz::shown(text) + " reads as another value than nlohmann's");
    PROPERTY(json::parse_strict(" \t\r\n" + text + "\n "), "whitespace around " + fuzz::shown(text));
    return 0;
}
