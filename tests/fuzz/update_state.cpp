// update-state.json: the reader takes a text exactly when the oracle (nlohmann's strict parse, a
// number beyond a double read as a fraction, judged by the file's own rules below) does, as the
// same state; a state it accepts is written as a text that reads as the same state and is written
// again unchanged; bytes after the document make it no state.
#include "fuzz.hpp"
#include "json_tree.hpp"
#include "updater/state.hpp"

using namespace quenmar;

namespace {

using Kind = fuzz::Tree::Kind;

// A pending field: absent or null is none, a string its text; false for any other value.
bool optional_text(const fuzz::Tree* v, std::optional<std::string>& out) {
    if (!v || v->kind == Kind::Null) return true;
    if (v->kind != Kind::String) return false;
    out = v->text;
    return true;
}

// An object with "last_seen_version" a string and the two pending fields optional (each of the
// three at most once, other keys skipped), or an array of one to three in field order; no
// byte-order mark.
std::optional<updater::State> oracle(std::string_view text) {
    const fuzz::Reading r = fuzz::read_tree_with_huge_numbers(text);
    if (!r.ok || r.byte_order_mark) return std::nullopt;
    std::vector<const fuzz::Tree*> fields;
    if (r.tree.kind == Kind::Object) {
        for (const char* key : {"last_seen_version", "pending_version", "pending_notes"}) {
            const auto found = r.tree.all(key);
            if (found.size() > 1) return std::nullopt;
            fields.push_back(found.empty() ? nullptr : found[0]);
        }
    } else if (r.tree.kind == Kind::Array) {
        if (r.tree.items.empty() || r.tree.items.size() > 3) return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) fields.push_back(i < r.tree.items.size() ? &r.tree.items[i] : nullptr);
    } else {
        return std::nullopt;
    }
    if (!fields[0] || fields[0]->kind != Kind::String) return std::nullopt;
    updater::State s{fields[0]->text, {}, {}};
    if (!optional_text(fields[1], s.pending_version) || !optional_text(fields[2], s.pending_notes)) return std::nullopt;
    return s;
}

std::string shown_state(const std::optional<updater::State>& s) {
    if (!s) return "no state";
    return "{" + fuzz::shown(s->last_seen_version) + ", " + (s->pending_version ? fuzz::shown(*s->pending_version) : "none") +
           ", " + (s->pending_notes ? fuzz::shown(*s->pending_notes) : "none") + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An input that starts with 0xFF edits the values of a file of the right shape, any other
    // input is the text itself.
    const std::string_view input = fuzz::as_text(data, size);
    const std::string text = input.starts_with('\xFF') ? fuzz::fill_shape(R"({"last_seen_version": @"0.1.4"@, "pending_version": @"0.1.5"@, "pending_notes": @"notlar"@, "other": @1@})", input.substr(1)) : std::string(input);
    const auto state = fuzz::check_round_trip(text, updater::parse_state, updater::serialize_state);
    const auto expected = oracle(text);
    PROPERTY(state == expected,
             fuzz::shown(text) + " reads as " + shown_state(state) + ", the file's rules say " + shown_state(expected));
    return 0;
}
