#include "updater/state.hpp"

#include "common/state_file.hpp"
#include "json/json.hpp"

namespace quenmar::updater {
namespace {

void append_json_string(std::string& out, std::string_view s) { out += quenmar::json::quote(s); }

// One field's value: a string is its text, null none (only where `nullable`); false for any other
// value.
bool text_field(json::Reader& reader, bool nullable, std::optional<std::string>& out) {
    auto kind = reader.peek();
    if (!kind) return false;
    if (*kind != json::Kind::String && !(nullable && *kind == json::Kind::Null)) return false;
    auto value = reader.scalar();
    if (!value) return false;
    if (value->kind == json::Kind::String) out = std::move(value->text);
    else out.reset();
    return true;
}

// An object with "last_seen_version" a string and the two pending fields absent, null or a string
// (each of the three at most once; other keys skipped whatever they hold, also when repeated), or
// an array of one to three elements in field order.
std::optional<State> read_state(json::Reader& reader) {
    static constexpr std::string_view kKeys[] = {"last_seen_version", "pending_version", "pending_notes"};
    std::optional<std::string> fields[3];
    auto kind = reader.peek();
    if (!kind) return std::nullopt;
    if (*kind == json::Kind::Object) {
        if (!reader.enter()) return std::nullopt;
        bool seen[3] = {false, false, false};
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::nullopt;
            if (!*key) break;
            int field = -1;
            for (int i = 0; i < 3; ++i)
                if (**key == kKeys[i]) field = i;
            if (field < 0) {
                if (!reader.skip()) return std::nullopt;
                continue;
            }
            if (seen[field]) return std::nullopt;  // one of ours, twice
            seen[field] = true;
            if (!text_field(reader, field > 0, fields[field])) return std::nullopt;
        }
    } else if (*kind == json::Kind::Array) {
        if (!reader.enter()) return std::nullopt;
        for (int i = 0;; ++i) {
            auto more = reader.next_item();
            if (!more) return std::nullopt;
            if (!*more) break;
            if (i > 2 || !text_field(reader, i > 0, fields[i])) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!fields[0] || !reader.finish()) return std::nullopt;
    return State{std::move(*fields[0]), std::move(fields[1]), std::move(fields[2])};
}

}  // namespace

std::string serialize_state(const State& state) {
    std::string out = "{\n  ";
    append_json_string(out, "last_seen_version");
    out += ": ";
    append_json_string(out, state.last_seen_version);
    auto field = [&out](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        out += ",\n  ";
        append_json_string(out, key);
        out += ": ";
        append_json_string(out, *value);
    };
    field("pending_version", state.pending_version);
    field("pending_notes", state.pending_notes);
    out += "\n}";
    return out;
}

std::optional<State> parse_state(std::string_view text) {
    // The strict reader takes only UTF-8 text, no byte-order mark and no NUL outside a string.
    json::Reader reader(text);
    return read_state(reader);
}

Result<std::string> update_state_path(std::string_view identifier, const config::FolderEnv& env) {
    auto folder = config::app_data_dir(identifier, env);
    if (!folder) return std::unexpected(folder.error());
    return *folder + "/update-state.json";
}

Result<std::optional<State>> read_state_file(const std::string& path) {
    auto text = state_file::load(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    return parse_state(**text);
}

Result<> write_state_file(const std::string& path, const State& state) {
    return state_file::save(path, serialize_state(state), "updater: durum");
}

Result<std::optional<State>> load_update_state(std::string_view identifier, const config::FolderEnv& env) {
    auto path = update_state_path(identifier, env);
    if (!path) return std::nullopt;
    return read_state_file(*path);
}

Result<> save_update_state(std::string_view identifier, const State& state, const config::FolderEnv& env) {
    auto path = update_state_path(identifier, env);
    if (!path) return std::unexpected(path.error());
    return write_state_file(*path, state);
}

}  // namespace quenmar::updater
