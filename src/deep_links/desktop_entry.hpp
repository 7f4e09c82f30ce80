#pragma once
// Registering our URL scheme with the desktop: a desktop entry in the user's applications folder
// that names the program as the scheme's handler, then update-desktop-database and xdg-mime.
// Plain POSIX; the commands are run through an injectable runner.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"

namespace quenmar::deep_links {

// "<file name of the program file>-handler.desktop" (invalid UTF-8 replaced).
std::string desktop_file_name(std::string_view program_file);
// "\"<path>\" %u" with the path escaped for a quoted argument of a desktop entry: '"', '`', '$'
// and '\\' take a backslash, '%' is doubled, then every backslash is written twice (the string
// value's own escaping) and a tab as "\\t". A path with any other control character or that is not
// UTF-8 cannot be written into an entry.
Result<std::string> desktop_exec_value(std::string_view program_path);
// "x-scheme-handler/<scheme>"
std::string scheme_mime_type(std::string_view scheme);
// The seven lines of a new entry.
std::string desktop_entry_text(std::string_view name, std::string_view exec, std::string_view mime_type);

// What becomes of the entry file, given its current text (nullopt: missing or unreadable).
struct EntryPlan {
    enum class Action { WriteNew, Rewrite, Keep } action;
    std::string text;  // the file's new content for WriteNew and Rewrite
};
EntryPlan plan_desktop_entry(const std::optional<std::string>& existing, std::string_view name, std::string_view exec,
                             std::string_view mime_type);

// Starts program (looked up in PATH) with args and our own standard streams, and waits for it.
// Its exit status is not looked at; an error ("<program>: <system message>") only when it cannot be
// started.
Result<> run_command(CommandRunner& runner, const std::string& program, const std::vector<std::string>& args);
// The runner of the registration: a start error reads "<program>: <system message>".
SystemRunner entry_runner();

struct SchemeRegistration {
    std::string applications_dir;  // "applications" in the user's data folder
    std::string program_file;      // APPIMAGE, else the canonical executable
    std::string product_name;      // Name=
    std::string scheme;
};
// Writes or updates the entry, then runs update-desktop-database and xdg-mime default.
Result<> register_scheme(const SchemeRegistration& registration, CommandRunner& runner);

}  // namespace quenmar::deep_links
