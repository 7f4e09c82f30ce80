#pragma once
// update-state.json in the application data folder: the version that ran at the last start, and
// the version the update loop installed (with its notes) until it has been started.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_context.hpp"

namespace quenmar::updater {

struct State {
    std::string last_seen_version;
    std::optional<std::string> pending_version;
    std::optional<std::string> pending_notes;
    bool operator==(const State&) const = default;
};

// Indented JSON, keys in field order, absent fields left out, no final line break.
std::string serialize_state(const State& state);
// Strict JSON, as an object or as an array in field order; anything else is no state.
std::optional<State> parse_state(std::string_view text);

// <application data folder>/update-state.json, or "unknown path".
Result<std::string> update_state_path(std::string_view identifier,
                                      const config::FolderEnv& env = config::FolderEnv::from_process());
// No state for a missing or damaged file, silently. An error ("<path>: <reason>") when something
// stands at the path that cannot be read (permissions, not a regular file, too large).
Result<std::optional<State>> load_update_state(std::string_view identifier,
                                               const config::FolderEnv& env = config::FolderEnv::from_process());
// Creates the folder and writes the whole file; what stands at the path and cannot be read is
// not written over (an error).
Result<> save_update_state(std::string_view identifier, const State& state,
                           const config::FolderEnv& env = config::FolderEnv::from_process());

Result<std::optional<State>> read_state_file(const std::string& path);
Result<> write_state_file(const std::string& path, const State& state);

}  // namespace quenmar::updater
