#pragma once
// settings.json in the application data folder: the one thing remembered about downloads, the
// folder they are saved to. No toolkit.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_context.hpp"

namespace quenmar::downloads {

struct Settings {
    std::optional<std::string> download_dir;
    bool operator==(const Settings&) const = default;
};

// The file's text: "{}" without a folder, else three lines ("{", the key and the path, "}") and no
// final line feed. A path that is not UTF-8 cannot be written.
Result<std::string> serialize_settings(const Settings& settings);
// The record, or nullopt for anything the reader does not accept (the caller treats both the same
// as "no folder", so the reason is not kept).
std::optional<Settings> parse_settings(std::string_view text);

// <application data folder>/settings.json
Result<std::string> settings_path(std::string_view identifier,
                                  const config::FolderEnv& env = config::FolderEnv::from_process());

// Reads and parses the file: nullopt when there is none or the reader does not accept it; an
// error ("<path>: <reason>") when something stands at the path that cannot be read.
Result<std::optional<Settings>> load_settings_file(const std::string& path);
// Creates the folder and its parents, then writes the whole file; what stands at the path and
// cannot be read is not written over (an error).
Result<> save_settings_file(const std::string& path, const Settings& settings);

Result<std::optional<Settings>> load_settings(std::string_view identifier);
Result<> save_settings(std::string_view identifier, const Settings& settings);

}  // namespace quenmar::downloads
