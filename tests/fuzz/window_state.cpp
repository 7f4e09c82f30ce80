// .window-state.json: the reader takes a text exactly when the oracle (nlohmann's strict parse, a
// number beyond a double read as a fraction, judged by the file's own rules below) does, as the
// same records, however deep a skipped value nests; records it accepts are written as a text that
// reads as the same records and is written again unchanged; bytes after the document make it no
// file.
#include "fuzz.hpp"
#include "json_tree.hpp"
#include "window_state/state.hpp"

using namespace quenmar;

namespace {

using Kind = fuzz::Tree::Kind;
constexpr const char* kFields[] = {"width",  "height",    "x",       "y",         "prev_x",
                                   "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// One record: an object with each of the ten fields exactly once (other keys skipped), or an
// array of exactly ten values in field order; sizes unsigned 32-bit, positions signed 32-bit
// integers, the flags booleans.
std::optional<window_state::SavedWindowState> record(const fuzz::Tree& v) {
    std::vector<const fuzz::Tree*> f;
    if (v.kind == Kind::Object) {
        for (const char* name : kFields) {
            const auto found = v.all(name);
            if (found.size() != 1) return std::nullopt;
            f.push_back(found[0]);
        }
    } else if (v.kind == Kind::Array && v.items.size() == 10) {
        for (const auto& item : v.items) f.push_back(&item);
    } else {
        return std::nullopt;
    }
    window_state::SavedWindowState s;
    std::uint32_t* sizes[] = {&s.width, &s.height};
    std::int32_t* places[] = {&s.x, &s.y, &s.prev_x, &s.prev_y};
    bool* flags[] = {&s.maximized, &s.visible, &s.decorated, &s.fullscreen};
    for (int i = 0; i < 2; ++i) {
        auto n = f[i]->integer_in(0, 4294967295);
        if (!n) return std::nullopt;
        *sizes[i] = std::uint32_t(*n);
    }
    for (int i = 0; i < 4; ++i) {
        auto n = f[2 + i]->integer_in(-2147483648, 2147483647);
        if (!n) return std::nullopt;
        *places[i] = std::int32_t(*n);
    }
    for (int i = 0; i < 4; ++i) {
        if (f[6 + i]->kind != Kind::Boolean) return std::nullopt;
        *flags[i] = f[6 + i]->boolean;
    }
    return s;
}

// An object of labels (a later label replaces an earlier one), every record good; no byte-order
// mark. nullopt: no file.
std::optional<window_state::WindowStateMap> oracle(std::string_view text) {
    const fuzz::Reading r = fuzz::read_tree_with_huge_numbers(text);
    if (!r.ok || r.byte_order_mark || r.tree.kind != Kind::Object) return std::nullopt;
    window_state::WindowStateMap out;
    for (const auto& [label, value] : r.tree.members) {
        auto s = record(value);
        if (!s) return std::nullopt;
        out[label] = *s;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An input that starts with 0xFF edits the values of a file of the right shape, any other
    // input is the text itself.
    const std::string_view input = fuzz::as_text(data, size);
    const std::string text = input.starts_with('\xFF') ? fuzz::fill_shape(R"({"main": {"width": @1200@, "height": @800@, "x": @10@, "y": @-20@, "prev_x": @0@, "prev_y": @0@, "maximized": @false@, "visible": @true@, "decorated": @true@, "fullscreen": @false@}, "ikinci": [@4294967295@, @1@, @-2147483648@, @2147483647@, @0@, @0@, @true@, @false@, @true@, @false@]})", input.substr(1)) : std::string(input);
    const auto states = fuzz::check_round_trip(text, window_state::parse_window_states, window_state::render_window_states);
    const auto expected = oracle(text);
    PROPERTY(bool(states) == bool(expected),
             fuzz::shown(text) + (states ? " reads, but the file's rules refuse it" : " is refused (" + states.error().message + "), but the file's rules take it"));
    if (states) PROPERTY(*states == *expected, fuzz::shown(text) + " reads as other records than the file's rules give");
    return 0;
}
