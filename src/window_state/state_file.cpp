// The window-state file: its exact layout and its strict reader.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "json/json.hpp"
#include "window_state/state.hpp"

namespace quenmar::window_state {
namespace {

// The order here is both the key order written to the file and the element order of the array
// form; record_from relies on it, reading indexes 0–1 as sizes, 2–5 as positions and 6–9 as flags.
constexpr std::array<std::string_view, 10> kFields = {"width",  "height",    "x",       "y",         "prev_x",
                                                      "prev_y", "maximized", "visible", "decorated", "fullscreen"};

std::string b(bool v) { return v ? "true" : "false"; }

// The values come back in kFields order and are written unquoted, so numbers and true/false appear
// as JSON literals.
std::array<std::string, 10> field_values(const SavedWindowState& s) {
    return {std::to_string(s.width), std::to_string(s.height), std::to_string(s.x),      std::to_string(s.y),
            std::to_string(s.prev_x), std::to_string(s.prev_y), b(s.maximized),        b(s.visible),
            b(s.decorated),          b(s.fullscreen)};
}

// Any value that as_uint64 does not yield, or one above the uint32 maximum (4294967296, for
// example), is an error naming the field and, for numbers, their source text.
Result<std::uint32_t> read_u32(const json::Value& v, std::string_view field) {
    auto n = v.as_uint64();
    if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        return failf("`{}` is not an integer from 0 to 4294967295: {}", field, v.kind == json::Kind::Number ? v.text : "not a number");
    return std::uint32_t(*n);
}

// The same check as read_u32, against the int32 range, so that -2147483649 is refused while
// -2147483648 is kept.
Result<std::int32_t> read_i32(const json::Value& v, std::string_view field) {
    auto n = v.as_int64();
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return failf("`{}` is not an integer from -2147483648 to 2147483647: {}", field,
                     v.kind == json::Kind::Number ? v.text : "not a number");
    return std::int32_t(*n);
}

Result<bool> read_bool(const json::Value& v, std::string_view field) {
    if (v.kind != json::Kind::Boolean) return failf("`{}` is not a boolean", field);
    return v.boolean;
}

// The ten values in field order.
Result<SavedWindowState> record_from(const std::array<json::Value, 10>& f) {
    SavedWindowState s;
    // Pointers to the fields let one loop fill width and height from f[0] and f[1].
    std::uint32_t* sizes[] = {&s.width, &s.height};
    for (std::size_t i = 0; i < 2; ++i) {
        auto v = read_u32(f[i], kFields[i]);
        if (!v) return std::unexpected(v.error());
        *sizes[i] = *v;
    }
    // f[2] to f[5] go to x, y, prev_x and prev_y in that order.
    std::int32_t* positions[] = {&s.x, &s.y, &s.prev_x, &s.prev_y};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = read_i32(f[2 + i], kFields[2 + i]);
        if (!v) return std::unexpected(v.error());
        *positions[i] = *v;
    }
    // f[6] to f[9] go to the four flags, which must be JSON booleans; 0 or 1 is refused.
    bool* flags[] = {&s.maximized, &s.visible, &s.decorated, &s.fullscreen};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = read_bool(f[6 + i], kFields[6 + i]);
        if (!v) return std::unexpected(v.error());
        *flags[i] = *v;
    }
    return s;
}

// A field's value: every field is a number or a boolean, so an array or an object is refused
// unread.
Result<json::Value> field_value(json::Reader& reader, const std::string& label, std::string_view field) {
    // An array or object is refused before it is read, so scalar() is only called on a
    // non-container.
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == json::Kind::Array || *kind == json::Kind::Object)
        return failf("window `{}`: `{}` is not a number or a boolean", label, field);
    return reader.scalar();
}

// One record: an object holding the ten fields once each (other keys skipped whatever they hold),
// or an array of exactly ten values in field order.
Result<SavedWindowState> record(json::Reader& reader, const std::string& label) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    // Both branches below fill all ten slots before record_from runs. The array branch requires
    // exactly ten elements, and the object branch requires that every field was seen.
    std::array<json::Value, 10> f{};
    if (*kind == json::Kind::Array) {
        if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
        // i counts the elements read so far. Nine elements give "9 elements, expected 10". An
        // eleventh is refused when i reaches 10, before its value is read.
        for (std::size_t i = 0;; ++i) {
            auto more = reader.next_item();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (i != 10) return failf("window `{}`: {} elements, expected 10", label, i);
                break;
            }
            if (i == 10) return failf("window `{}`: more than 10 elements", label);
            auto v = field_value(reader, label, kFields[i]);
            if (!v) return std::unexpected(v.error());
            f[i] = std::move(*v);
        }
    } else if (*kind == json::Kind::Object) {
        if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
        // A flag marks each field on its first appearance, so a second appearance is an error and
        // an unmarked field is reported as missing after the loop.
        std::array<bool, 10> seen{};
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            const auto field = std::find(kFields.begin(), kFields.end(), **key);
            // Unknown keys are skipped whatever they hold, nested containers included.
            if (field == kFields.end()) {
                if (auto ok = reader.skip(); !ok) return std::unexpected(ok.error());
                continue;
            }
            const std::size_t i = std::size_t(field - kFields.begin());
            if (seen[i]) return failf("window `{}`: duplicate field `{}`", label, kFields[i]);
            seen[i] = true;
            auto v = field_value(reader, label, kFields[i]);
            if (!v) return std::unexpected(v.error());
            f[i] = std::move(*v);
        }
        for (std::size_t i = 0; i < 10; ++i)
            if (!seen[i]) return failf("window `{}`: missing field `{}`", label, kFields[i]);
    } else {
        return failf("window `{}`: not a window state", label);
    }
    auto s = record_from(f);
    // The label is prefixed to record_from's error, giving "window `main`: `x` is not an integer
    // ...".
    if (!s) return failf("window `{}`: {}", label, s.error().message);
    return s;
}

}  // namespace

std::string render_window_states(const WindowStateMap& states) {
    // An empty map is written as "{}" with no line breaks at all.
    if (states.empty()) return "{}";
    std::string out = "{\n";
    bool first_label = true;
    // std::map iterates in label order, so the same map always renders to the same text.
    for (const auto& [label, state] : states) {
        if (!first_label) out += ",\n";
        first_label = false;
        out += "  " + json::quote(label) + ": {\n";
        const auto values = field_values(state);
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            // A comma ends each field line but the last; each record closes with "\n  }", and the
            // whole object with "\n}", without a final line break.
            if (i) out += ",\n";
            out += "    " + json::quote(kFields[i]) + ": " + values[i];
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

Result<WindowStateMap> parse_window_states(std::string_view text) {
    json::Reader reader(text);
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    // The top level must be an object whose keys are window labels and whose values are records;
    // the first bad record fails the whole parse and returns no partial map.
    if (*kind != json::Kind::Object) return fail("the window states are not an object");
    if (auto ok = reader.enter(); !ok) return std::unexpected(ok.error());
    WindowStateMap out;
    for (;;) {
        auto label = reader.next_key();
        if (!label) return std::unexpected(label.error());
        if (!*label) break;
        auto s = record(reader, **label);
        if (!s) return std::unexpected(s.error());
        out.insert_or_assign(std::move(**label), *s);  // a later duplicate label replaces an earlier one
    }
    // Even after the last label is read, the reader's finish step can still fail the parse.
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return out;
}

Result<std::string> window_state_path(const Result<std::string>& config_dir) {
    // A failing config directory passes its error through unchanged, so no path is made.
    if (!config_dir) return std::unexpected(config_dir.error());
    std::string path = *config_dir;
    // A slash is added only when missing, so "/a/cfg" and "/a/cfg/" both give
    // "/a/cfg/.window-state.json".
    if (path.empty() || path.back() != '/') path += '/';
    return path + std::string(kFileName);
}

}  // namespace quenmar::window_state
