#pragma once
// The oracle's reading of a JSON text: nlohmann's strict parser (no comments), its events kept as a
// tree in document order with repeated keys, so that the fuzz targets can judge a text by the
// file formats' rules without the code under test (which reads them with src/json).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::fuzz {

struct Member;

struct Tree {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    std::string text;  // String: the text; Float: the literal as written
    std::vector<Tree> items;
    std::vector<Member> members;

    bool is_integer() const { return kind == Kind::Integer || kind == Kind::Unsigned; }
    // An integer's value when it lies in [low, high].
    std::optional<std::int64_t> integer_in(std::int64_t low, std::int64_t high) const {
        if (kind == Kind::Integer && integer >= low && integer <= high) return integer;
        if (kind == Kind::Unsigned && unsigned_integer <= std::uint64_t(high) && std::int64_t(unsigned_integer) >= low)
            return std::int64_t(unsigned_integer);
        return std::nullopt;
    }
    // The members of an object named `key`, in order.
    std::vector<const Tree*> all(std::string_view key) const;
};

struct Member {
    std::string key;
    Tree value;
};

inline std::vector<const Tree*> Tree::all(std::string_view key) const {
    std::vector<const Tree*> out;
    for (const auto& m : members)
        if (m.key == key) out.push_back(&m.value);
    return out;
}

struct Reading {
    bool ok = false;
    std::string error;  // nlohmann's text when it refuses
    Tree tree;
    std::size_t depth = 0;  // arrays and objects nested, the outermost counting 1
    bool byte_order_mark = false;  // the text began with one (nlohmann skips it)
};

namespace tree_detail {

class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    Reading reading;

    bool null() override { return put(Tree{}); }
    bool boolean(bool b) override {
        Tree t;
        t.kind = Tree::Kind::Boolean;
        t.boolean = b;
        return put(std::move(t));
    }
    bool number_integer(number_integer_t v) override {
        Tree t;
        t.kind = Tree::Kind::Integer;
        t.integer = v;
        return put(std::move(t));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Tree t;
        t.kind = Tree::Kind::Unsigned;
        t.unsigned_integer = v;
        return put(std::move(t));
    }
    bool number_float(number_float_t, const string_t& literal) override {
        Tree t;
        t.kind = Tree::Kind::Float;
        t.text = literal;
        return put(std::move(t));
    }
    bool string(string_t& s) override {
        Tree t;
        t.kind = Tree::Kind::String;
        t.text = s;
        return put(std::move(t));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Tree::Kind::Object); }
    bool key(string_t& k) override {
        stack_.back()->members.push_back(Member{k, Tree{}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Tree::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
        reading.error = e.what();
        if (e.id == 406) overflow = {position, token};
        return false;
    }

    // Where nlohmann gave up on a number beyond a double: the end of its token, and the token.
    std::optional<std::pair<std::size_t, std::string>> overflow;

private:
    std::vector<Tree*> stack_;
    bool started_ = false;

    // Where the next value goes: the root, the array's next item, or the last key's value.
    Tree* slot() {
        if (stack_.empty()) {
            started_ = true;
            return &reading.tree;
        }
        Tree* top = stack_.back();
        if (top->kind == Tree::Kind::Array) return &top->items.emplace_back();
        return &top->members.back().value;
    }
    bool put(Tree t) {
        *slot() = std::move(t);
        return true;
    }
    bool open(Tree::Kind kind) {
        Tree* t = slot();
        t->kind = kind;
        stack_.push_back(t);
        reading.depth = std::max(reading.depth, stack_.size());
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

}  // namespace tree_detail

// nlohmann's strict reading of the whole text (any byte after the value is an error). nlohmann
// takes a NUL byte for the end of the input; RFC 8259 has no place for one outside a string, nor
// raw inside one.
inline Reading read_tree(std::string_view text) {
    tree_detail::Builder builder;
    if (text.find('\0') != std::string_view::npos) {
        builder.reading.error = "NUL byte";
        return std::move(builder.reading);
    }
    builder.reading.ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                   nlohmann::json::input_format_t::json, true, false);
    builder.reading.byte_order_mark = text.starts_with("\xEF\xBB\xBF");
    return std::move(builder.reading);
}

// The same, but a number beyond a double, which JSON allows and nlohmann refuses ("number
// overflow"), reads as a fraction: the state files take no fraction anywhere, so their rules judge
// it as they judge 1.5. Each such number is put back as "0.5" and the text read again.
inline Reading read_tree_with_huge_numbers(std::string_view original) {
    std::string text(original);
    for (;;) {
        tree_detail::Builder builder;
        if (text.find('\0') != std::string::npos) {
            builder.reading.error = "NUL byte";
            return std::move(builder.reading);
        }
        builder.reading.ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                       nlohmann::json::input_format_t::json, true, false);
        builder.reading.byte_order_mark = text.starts_with("\xEF\xBB\xBF");
        if (builder.reading.ok || !builder.overflow) return std::move(builder.reading);
        const auto& [end, token] = *builder.overflow;
        if (end < token.size() || text.compare(end - token.size(), token.size(), token) != 0) {
            builder.reading.error = "number overflow at an unexpected place";
            return std::move(builder.reading);
        }
        // A number's token ends before anything that could go on with it, which makes the text
        // no JSON at all ("7e401e4"); the fraction put in its place must not go on with it either.
        if (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) {
            builder.reading.error = "a number goes on after its end";
            return std::move(builder.reading);
        }
        text.replace(end - token.size(), token.size(), "0.5");
    }
}

}  // namespace quenmar::fuzz

namespace quenmar::fuzz {

// A file of the reader's own shape whose values the input edits: each "@default@" of `shape` keeps
// its default for an input byte below 0xA0 (or past the input's end); a byte from 0xA0 to 0xBF
// keeps it and writes its member (or array element) twice; a higher byte takes the token it picks.
// A record whose every field must be right stays whole while single values change, and a repeated
// key is one byte away.
inline std::string fill_shape(std::string_view shape, std::string_view bytes) {
    static constexpr std::string_view kTokens[] = {
        "null", "true", "false", "0", "-0", "-1", "4294967295", "4294967296", "2147483647", "2147483648",
        "-2147483648", "-2147483649", "1.0", "1e2", "18446744073709551616", "\"\"", "\"0.1.4\"", "\"a\\\"b\"",
        "\"\\u00e7\"", "[]", "{}", "[null]", "{\"x\": [1, {\"y\": null}]}",
        // Numbers beyond a double, and strings that look like numbers.
        "1e400", "-1e400", "\"1200\"", "\"-20\"", "\"0\"", "[[[[[[[[1e400]]]]]]]]"};
    std::string out;
    std::size_t at = 0;
    while (!shape.empty()) {
        const auto open = shape.find('@');
        const std::string_view before = shape.substr(0, open);
        out += before;
        if (open == std::string_view::npos) break;
        const auto close = shape.find('@', open + 1);
        const unsigned b = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
        ++at;
        const std::string_view value = b < 0xC0 ? shape.substr(open + 1, close - open - 1) : kTokens[(b - 0xC0) % std::size(kTokens)];
        out += value;
        if (b >= 0xA0 && b < 0xC0) {
            // The member's key is what the shape writes after the last '{', '[' or ',' before it.
            const auto start = before.find_last_of("{[,");
            const std::string_view key = start == std::string_view::npos ? before : before.substr(start + 1);
            out += ",";
            out += key.empty() ? " " : key;
            out += value;
        }
        shape.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace quenmar::fuzz
