#include "updater/state.hpp"

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "json/json.hpp"
#include "updater/text.hpp"
#include "common/utf8.hpp"

namespace quenmar::updater {
namespace {

void append_json_string(std::string& out, std::string_view s) { out += quenmar::json::quote(s); }

// Reads the record in one pass so that a repeated field is seen (a tree would keep only the last).
class StateReader : public nlohmann::json_sax<nlohmann::json> {
public:
    enum class Shape { None, Object, Array };

    bool null() override { return value(Value{}); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& s) override { return value(Value{s}); }

    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool start_array(std::size_t) override { return open(Shape::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        field_ = k == "last_seen_version" ? 0 : k == "pending_version" ? 1 : k == "pending_notes" ? 2 : -1;
        if (field_ >= 0 && seen_[field_]++) return false;  // one of ours, twice
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<State> result() const {
        if (shape_ == Shape::Object) {
            if (!seen_[0] || !fields_[0]) return std::nullopt;  // required, and a string
        } else if (shape_ == Shape::Array) {
            if (elements_ < 1 || !fields_[0]) return std::nullopt;
        } else {
            return std::nullopt;
        }
        return State{*fields_[0], fields_[1], fields_[2]};
    }

private:
    struct Value {
        std::optional<std::string> text;  // nullopt: JSON null
    };

    // A scalar at the record's own level goes into its field; deeper values belong to skipped keys.
    bool value(Value v) {
        if (depth_ == 0) return false;  // the whole document is a scalar
        if (depth_ > 1) return true;
        int field = shape_ == Shape::Object ? field_ : elements_++;
        if (shape_ == Shape::Array && field > 2) return false;
        if (field < 0) return true;  // a key we do not know
        if (field == 0 && !v.text) return false;
        fields_[field] = std::move(v.text);
        return true;
    }
    bool other() {
        if (depth_ == 0) return false;
        if (depth_ > 1) return true;
        if (shape_ == Shape::Object) return field_ < 0;
        return false;  // an array element of the wrong type
    }
    bool open(Shape shape) {
        if (depth_ == 0) {
            shape_ = shape;
        } else if (depth_ == 1 && !other()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Shape shape_ = Shape::None;
    int depth_ = 0;
    int field_ = -1;
    int elements_ = 0;
    int seen_[3] = {0, 0, 0};
    std::optional<std::string> fields_[3];
};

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
    // The JSON library takes a NUL for the end of the text (a document, a NUL and anything would
    // pass), and no JSON text holds a raw NUL.
    if (!utf8::is_valid(text) || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    StateReader reader;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true, false))
        return std::nullopt;
    return reader.result();
}

Result<std::string> update_state_path(std::string_view identifier, const config::FolderEnv& env) {
    auto folder = config::app_data_dir(identifier, env);
    if (!folder) return std::unexpected(folder.error());
    return *folder + "/update-state.json";
}

Result<std::optional<State>> read_state_file(const std::string& path) {
    auto text = files::read(path);
    if (!text) {
        if (text.error().missing()) return std::nullopt;
        return failf("{}: {}", path, text.error().reason);
    }
    return parse_state(*text);
}

Result<> write_state_file(const std::string& path, const State& state) {
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        if (auto made = files::make_dirs(path.substr(0, slash)); !made) return os_error(made.error());
    if (auto refused = files::unreadable(path))
        return failf("{}: {}; okunamayan dosyanın üzerine yazılmaz", path, refused->reason);
    if (auto written = files::replace(path, serialize_state(state)); !written) return os_error(written.error());
    return {};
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
