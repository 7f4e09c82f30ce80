#include "downloads/settings.hpp"

#include "common/state_file.hpp"
#include "common/utf8.hpp"
#include "downloads/paths.hpp"
#include "json/json.hpp"

namespace quenmar::downloads {
namespace {

// The folder's place: a string is the folder, null none; any other value is no record.
std::optional<Settings> folder_of(json::Reader& reader) {
    auto kind = reader.peek();
    if (!kind || (*kind != json::Kind::String && *kind != json::Kind::Null)) return std::nullopt;
    auto value = reader.scalar();
    if (!value) return std::nullopt;
    if (value->kind == json::Kind::Null) return Settings{};
    return Settings{std::move(value->text)};
}

// An object whose "download_dir" is a string or null (absent: none; other keys skipped whatever
// they hold; the key twice an error), or an array of at most one such element.
std::optional<Settings> read_settings(json::Reader& reader) {
    auto kind = reader.peek();
    if (!kind) return std::nullopt;
    Settings settings;
    if (*kind == json::Kind::Object) {
        if (!reader.enter()) return std::nullopt;
        bool seen = false;
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::nullopt;
            if (!*key) break;
            if (**key != "download_dir") {
                if (!reader.skip()) return std::nullopt;
                continue;
            }
            if (seen) return std::nullopt;
            seen = true;
            auto dir = folder_of(reader);
            if (!dir) return std::nullopt;
            settings = std::move(*dir);
        }
    } else if (*kind == json::Kind::Array) {
        if (!reader.enter()) return std::nullopt;
        auto more = reader.next_item();
        if (!more) return std::nullopt;
        if (*more) {
            auto dir = folder_of(reader);
            if (!dir) return std::nullopt;
            settings = std::move(*dir);
            auto another = reader.next_item();
            if (!another || *another) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!reader.finish()) return std::nullopt;
    return settings;
}

}  // namespace

Result<std::string> serialize_settings(const Settings& settings) {
    if (!settings.download_dir) return std::string("{}");
    if (!utf8::is_valid(*settings.download_dir)) return fail("path contains invalid UTF-8 characters");
    return "{\n  \"download_dir\": " + quenmar::json::quote(*settings.download_dir) + "\n}";
}

std::optional<Settings> parse_settings(std::string_view text) {
    // The strict reader takes only UTF-8 text, no byte-order mark and no NUL outside a string.
    json::Reader reader(text);
    return read_settings(reader);
}

Result<std::string> settings_path(std::string_view identifier, const config::FolderEnv& env) {
    auto dir = config::app_data_dir(identifier, env);
    if (!dir) return std::unexpected(dir.error());
    return join_path(*dir, "settings.json");
}

Result<std::optional<Settings>> load_settings_file(const std::string& path) {
    auto text = state_file::load(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    return parse_settings(**text);
}

Result<> save_settings_file(const std::string& path, const Settings& settings) {
    // The folder first, as the file's rules have it: a record that cannot be written still makes it.
    if (auto made = state_file::make_folder(path); !made) return made;
    auto text = serialize_settings(settings);
    if (!text) return std::unexpected(text.error());
    return state_file::save(path, *text, "indirme: ayar");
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
