#include "downloads/settings.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "downloads/paths.hpp"
#include "json/json.hpp"
#include "common/utf8.hpp"

namespace quenmar::downloads {
namespace {


// Reads the record out of the event stream: an object whose "download_dir" is a string or null
// (other keys skipped, the key twice an error), or an array of at most one such element.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    Settings settings;

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr, false); }
    bool number_integer(number_integer_t) override { return value(nullptr, false); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr, false); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr, false); }
    bool string(string_t& s) override { return value(&s); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        if (k != "download_dir") return true;
        if (seen_dir_) return false;  // the key twice
        seen_dir_ = true;
        expect_dir_ = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Shape::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Shape { Object, Array };

    // A scalar: `s` is the string, or null; `acceptable` is false for the other kinds.
    bool value(string_t* s, bool acceptable = true) {
        if (depth_ == 0) return false;  // a bare scalar is no record
        if (depth_ > 1) return true;    // inside a skipped value
        if (top_ == Shape::Object) {
            if (!expect_dir_) return true;  // the value of another key
            expect_dir_ = false;
        } else if (++elements_ > 1) {
            return false;
        }
        if (!acceptable) return false;
        if (s) settings.download_dir = std::move(*s);
        return true;
    }
    bool open(Shape shape) {
        if (depth_ == 0) {
            top_ = shape;
        } else if (depth_ == 1) {
            // The folder's place holds a container: not a path.
            if (top_ == Shape::Array || expect_dir_) return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    Shape top_ = Shape::Object;
    bool seen_dir_ = false;
    bool expect_dir_ = false;
    int elements_ = 0;
};

Result<> create_dirs(const std::string& dir) {
    if (dir.empty()) return {};
    if (auto made = files::make_dirs(dir); !made) return fail(std::strerror(made.error()));
    return {};
}

}  // namespace

Result<std::string> serialize_settings(const Settings& settings) {
    if (!settings.download_dir) return std::string("{}");
    if (!utf8::is_valid(*settings.download_dir)) return fail("path contains invalid UTF-8 characters");
    return "{\n  \"download_dir\": " + quenmar::json::quote(*settings.download_dir) + "\n}";
}

std::optional<Settings> parse_settings(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    // The JSON library would pass over a byte-order mark; the file format has none. It also takes a
    // NUL for the end of the text, so a document followed by a NUL and anything would pass; no JSON
    // text holds a raw NUL.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    SettingsReader reader;
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
        return std::nullopt;
    return reader.settings;
}

Result<std::string> settings_path(std::string_view identifier, const config::FolderEnv& env) {
    auto dir = config::app_data_dir(identifier, env);
    if (!dir) return std::unexpected(dir.error());
    return join_path(*dir, "settings.json");
}

Result<std::optional<Settings>> load_settings_file(const std::string& path) {
    auto text = files::read(path);
    if (!text) {
        if (text.error().missing()) return std::nullopt;
        return failf("{}: {}", path, text.error().reason);
    }
    return parse_settings(*text);
}

Result<> save_settings_file(const std::string& path, const Settings& settings) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto made = create_dirs(path.substr(0, slash)); !made) return made;
    }
    auto text = serialize_settings(settings);
    if (!text) return std::unexpected(text.error());
    if (auto refused = files::unreadable(path))
        return failf("{}: {}; okunamayan dosyanın üzerine yazılmaz", path, refused->reason);
    if (auto written = files::replace(path, *text); !written) return fail(std::strerror(written.error()));
    return {};
}

Result<std::optional<Settings>> load_settings(std::string_view identifier) {
    auto path = settings_path(identifier);
    if (!path) return std::nullopt;
    return load_settings_file(*path);
}

Result<> save_settings(std::string_view identifier, const Settings& settings) {
    auto path = settings_path(identifier);
    if (!path) return std::unexpected(path.error());
    return save_settings_file(*path, settings);
}

}  // namespace quenmar::downloads
