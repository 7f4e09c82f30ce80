// settings.json: the reader takes a text exactly when the oracle (nlohmann's strict parse, a number
// beyond a double read as a fraction, judged by the file's own rules below) does, as the same
// folder; a record it accepts is written as a text that reads as the same record, and that text is
// written again unchanged; bytes after the document make it no record.
#include "downloads/settings.hpp"
#include "fuzz.hpp"
#include "json_tree.hpp"

using namespace quenmar;

namespace {

using Kind = fuzz::Tree::Kind;

// The folder a string or null gives, or nothing for any other value.
std::optional<downloads::Settings> folder_of(const fuzz::Tree& v) {
    if (v.kind == Kind::Null) return downloads::Settings{};
    if (v.kind == Kind::String) return downloads::Settings{v.text};
    return std::nullopt;
}

// An object whose "download_dir" (at most once, absent meaning no folder; other keys skipped), or
// an array of at most one such value; no byte-order mark; nothing else.
std::optional<downloads::Settings> oracle(std::string_view text) {
    const fuzz::Reading r = fuzz::read_tree_with_huge_numbers(text);
    if (!r.ok || r.byte_order_mark) return std::nullopt;
    if (r.tree.kind == Kind::Object) {
        const auto dirs = r.tree.all("download_dir");
        if (dirs.size() > 1) return std::nullopt;
        return dirs.empty() ? downloads::Settings{} : folder_of(*dirs[0]);
    }
    if (r.tree.kind == Kind::Array) {
        if (r.tree.items.size() > 1) return std::nullopt;
        return r.tree.items.empty() ? downloads::Settings{} : folder_of(r.tree.items[0]);
    }
    return std::nullopt;
}

std::string shown_record(const std::optional<downloads::Settings>& s) {
    if (!s) return "no record";
    return s->download_dir ? "folder " + fuzz::shown(*s->download_dir) : "no folder";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An input that starts with 0xFF edits the values of a file of the right shape, any other
    // input is the text itself.
    const std::string_view input = fuzz::as_text(data, size);
    const std::string text = input.starts_with('\xFF') ? fuzz::fill_shape(R"({"other": @[1]@, "download_dir": @"/a"@})", input.substr(1)) : std::string(input);
    const auto settings = fuzz::check_round_trip(text, downloads::parse_settings, [](const downloads::Settings& s) {
        auto written = downloads::serialize_settings(s);
        // Only a folder that is not UTF-8 cannot be written, and the reader never gives one.
        PROPERTY(written, "a record read cannot be written: " + written.error().message);
        return *written;
    });
    const auto expected = oracle(text);
    PROPERTY(settings == expected,
             fuzz::shown(text) + " reads as " + shown_record(settings) + ", the file's rules say " + shown_record(expected));
    return 0;
}
