/*
 * Registers the program as the desktop handler for a URL scheme by writing or updating a .desktop
 * file, then running update-desktop-database and xdg-mime. An existing file is parsed into IniLine
 * records that keep each line's text, so plan_desktop_entry can change only MimeType and Exec and
 * write every other line back as read. A file that is missing or does not parse is replaced whole.
 * register_scheme runs the steps in order and stops at the first failure.
 */
#include "deep_links/desktop_entry.hpp"

#include <cstring>

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/utf8.hpp"

namespace quenmar::deep_links {
namespace {

constexpr std::string_view kEntrySection = "Desktop Entry";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An INI document kept line by line, so that a rewrite changes only the keys it sets.
struct IniLine {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string text;   // the line as it was (Other, Section) or as it is to be written (Key)
    std::string name;   // section name or key
    std::string value;  // Key
};

std::optional<std::vector<IniLine>> parse_ini(std::string_view text) {
    // Any parse failure, invalid UTF-8 included, makes the caller write a fresh file over the old
    // one.
    if (!utf8::is_valid(text)) return std::nullopt;
    std::vector<IniLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        // A final newline ends the loop without producing an empty last line. A CR before a
        // newline is dropped, and the rewrite puts back plain newlines only.
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        IniLine line;
        line.text = std::string(raw);
        std::string_view t = trim(raw);
        if (t.empty() || t.front() == '#' || t.front() == ';') {
            line.kind = IniLine::Kind::Other;
        } else if (t.front() == '[') {
            // A line starting with "[" must end with "]"; the name between the brackets is kept
            // untrimmed.
            if (t.back() != ']') return std::nullopt;
            line.kind = IniLine::Kind::Section;
            line.name = std::string(t.substr(1, t.size() - 2));
        } else {
            std::size_t eq = t.find('=');
            // A non-comment line with no "=", or with an empty key, rejects the whole document.
            if (eq == std::string_view::npos) return std::nullopt;
            std::string_view key = trim(t.substr(0, eq));
            if (key.empty()) return std::nullopt;
            line.kind = IniLine::Kind::Key;
            line.name = std::string(key);
            line.value = std::string(trim(t.substr(eq + 1)));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct SectionRange {
    std::size_t header;  // index of the section line
    std::size_t end;     // one past its last line
};

std::optional<SectionRange> find_section(const std::vector<IniLine>& lines, std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != IniLine::Kind::Section || lines[i].name != name) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != IniLine::Kind::Section) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

// The key's line in the section; the last one when it is repeated, as desktop readers take it.
std::optional<std::size_t> find_key(const std::vector<IniLine>& lines, SectionRange section, std::string_view key) {
    std::optional<std::size_t> found;
    for (std::size_t i = section.header + 1; i < section.end; ++i)
        if (lines[i].kind == IniLine::Kind::Key && lines[i].name == key) found = i;
    return found;
}

// Sets the key in the section, appending it after the section's last key when missing.
void set_key(std::vector<IniLine>& lines, SectionRange& section, std::string_view key, const std::string& value) {
    // The new line is written as key=value with no spaces, whatever the spacing of the line it
    // replaces.
    IniLine line{IniLine::Kind::Key, std::string(key) + "=" + value, std::string(key), value};
    if (auto at = find_key(lines, section, key)) {
        lines[*at] = std::move(line);
        return;
    }
    // With no keys in the section, the new one goes right after the header; otherwise it follows
    // the last key, ahead of any trailing comments.
    std::size_t insert_at = section.header + 1;
    for (std::size_t i = section.header + 1; i < section.end; ++i)
        if (lines[i].kind == IniLine::Kind::Key) insert_at = i + 1;
    lines.insert(lines.begin() + std::ptrdiff_t(insert_at), std::move(line));
    // Keeps the range covering the section, so the next find_key on it sees the inserted line.
    ++section.end;
}

bool mime_list_has(std::string_view list, std::string_view mime_type) {
    std::size_t pos = 0;
    // The <= also tests the empty segment after a trailing ";". Each comparison is exact and
    // case-sensitive.
    while (pos <= list.size()) {
        std::size_t end = list.find(';', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == mime_type) return true;
        pos = end + 1;
    }
    return false;
}

std::string errno_text(const std::string& what, int error) { return quenmar::format("{}: {}", what, std::strerror(error)); }

Result<> make_dirs(const std::string& path) {
    std::string failed;
    if (auto made = files::make_dirs(path, &failed); !made) return fail(errno_text(failed, made.error()));
    return {};
}

std::optional<std::string> read_file(const std::string& path) {
    auto text = files::read(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

Result<> write_file(const std::string& path, const std::string& text) {
    if (auto written = files::replace(path, text); !written) return fail(errno_text(path, written.error()));
    return {};
}

}  // namespace

std::string desktop_file_name(std::string_view program_file) {
    std::string_view name = program_file;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    // Trailing slashes go first, then everything up to the last slash: "/usr/bin/quenmar/" gives
    // "quenmar-handler.desktop".
    if (auto slash = name.rfind('/'); slash != std::string_view::npos && name.size() > 1) name.remove_prefix(slash + 1);
    return quenmar::format("{}-handler.desktop", utf8::repair(name));
}

Result<std::string> desktop_exec_value(std::string_view program_path) {
    if (!utf8::is_valid(program_path)) return fail("the program path is not UTF-8");
    std::string quoted;
    for (const char c : program_path) {
        // Two layers of escaping apply. Inside Exec's double quotes, a backslash must precede ",
        // `, $ and \, and the whole value is then a string whose own backslashes are doubled. So
        // /opt/a"b becomes "/opt/a\\"b" %u, and one backslash becomes four.
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";  // the quoting's backslash, itself escaped in the value
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        // A "%" starts a field code in Exec, so a literal one is doubled.
        case '%':
            quoted += "%%";
            break;
        // A tab is written as the value escape \t; any other control character cannot be written
        // and is refused.
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return fail("the program path holds a control character");
            quoted += c;
        }
    }
    // %u asks the launcher to pass one URL after the program path.
    return quenmar::format("\"{}\" %u", quoted);
}

std::string scheme_mime_type(std::string_view scheme) { return quenmar::format("x-scheme-handler/{}", scheme); }

std::string desktop_entry_text(std::string_view name, std::string_view exec, std::string_view mime_type) {
    return quenmar::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nMimeType={}\nNoDisplay=true\n",
                           name, exec, mime_type);
}

EntryPlan plan_desktop_entry(const std::optional<std::string>& existing, std::string_view name, std::string_view exec,
                             std::string_view mime_type) {
    std::optional<std::vector<IniLine>> lines;
    if (existing) lines = parse_ini(*existing);
    if (!lines) return {EntryPlan::Action::WriteNew, desktop_entry_text(name, exec, mime_type)};

    auto section = find_section(*lines, kEntrySection);
    // A file that parsed but has no [Desktop Entry] section is left untouched.
    if (!section) return {EntryPlan::Action::Keep, {}};

    bool changed = false;
    auto mime_at = find_key(*lines, *section, "MimeType");
    const std::string old_mime = mime_at ? (*lines)[*mime_at].value : std::string();
    if (!mime_list_has(old_mime, mime_type)) {
        // The new type goes in front of the existing list: "text/plain;" becomes
        // "x-scheme-handler/<scheme>;text/plain;", and an empty list leaves the type followed by
        // ";".
        set_key(*lines, *section, "MimeType", quenmar::format("{};{}", mime_type, old_mime));
        changed = true;
    }
    // Looked up only after the MimeType change, because set_key may have inserted a line and
    // shifted the indices.
    auto exec_at = find_key(*lines, *section, "Exec");
    if (!exec_at || (*lines)[*exec_at].value != exec) {
        set_key(*lines, *section, "Exec", std::string(exec));
        changed = true;
    }
    if (!changed) return {EntryPlan::Action::Keep, {}};

    std::string text;
    for (const auto& line : *lines) {
        text += line.text;
        text += '\n';
    }
    return {EntryPlan::Action::Rewrite, std::move(text)};
}

Result<> run_command(CommandRunner& runner, const std::string& program, const std::vector<std::string>& args) {
    // The exit value held in exit is dropped; only an error from the runner is passed on.
    auto exit = runner.run_inherited(Command{program, args});
    if (!exit) return std::unexpected(exit.error());
    return {};
}

SystemRunner entry_runner() {
    return SystemRunner([](const Command& command, int errnum) { return errno_text(command.program, errnum); });
}

Result<> register_scheme(const SchemeRegistration& registration, CommandRunner& runner) {
    const std::string file_name = desktop_file_name(registration.program_file);
    const auto exec_value = desktop_exec_value(registration.program_file);
    // Checking the path first means an unusable path fails before any folder or file is touched.
    if (!exec_value) return failf("{}, so {} is not written", exec_value.error().message, file_name);
    const std::string& exec = *exec_value;
    const std::string mime_type = scheme_mime_type(registration.scheme);

    if (auto made = make_dirs(registration.applications_dir); !made) return made;
    std::string path = registration.applications_dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += file_name;

    EntryPlan plan = plan_desktop_entry(read_file(path), registration.product_name, exec, mime_type);
    // Keep skips the write, but both commands below still run.
    if (plan.action != EntryPlan::Action::Keep)
        if (auto written = write_file(path, plan.text); !written) return written;

    // Each command's error ends registration, so xdg-mime runs only after the database update has
    // succeeded.
    if (auto done = run_command(runner, "update-desktop-database", {registration.applications_dir}); !done)
        return done;
    if (auto done = run_command(runner, "xdg-mime", {"default", file_name, mime_type}); !done) return done;
    return {};
}

}  // namespace quenmar::deep_links
