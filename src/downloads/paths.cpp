/*
 * Builds download file names and finds folders for them. Name helpers split, fit and number names.
 * The free-name search asks an injected status query about each candidate, so tests need no file
 * system. The XDG lookup finds the config folder, reads user-dirs.dirs and parses its DOWNLOAD
 * line. The remaining functions are thin POSIX queries that treat a path holding a NUL as naming
 * nothing.
 */
#include "downloads/paths.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "config/app_context.hpp"
#include "common/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quenmar::downloads {

// Walks the path one slash-separated segment at a time, including the empty segment after a final
// slash, and remembers the last one that is neither empty nor "."; "x/./" gives "x" and "a/.."
// gives nothing.
std::optional<std::string> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") last = part;
        pos = slash + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

// An empty `dir` gives `name` alone, with no slash: join_path("", "x") is "x", while
// join_path("/", "x") is "/x".
std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

SplitName split_at_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // No dot, or only a leading one (".bashrc"): no extension.
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
    // "x." keeps an empty extension, which fitted_name turns back into a trailing ".".
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

namespace {

// The longest prefix of `s` of at most `max` bytes that ends at a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    // s[max] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut moves
    // back. For "aé" (61 C3 A9) with max 2, s[2] is A9, so the cut falls to 1 and gives "a".
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// stem + suffix + "." + extension in at most `max` bytes.
std::string fitted_name(std::string_view stem, std::string_view suffix, const std::optional<std::string>& extension,
                        std::size_t max) {
    // The dot goes back in here, so an empty extension still yields ".".
    const std::string ext = extension ? "." + *extension : std::string();
    if (stem.size() + suffix.size() + ext.size() <= max) return std::string(stem) + std::string(suffix) + ext;
    // The strict "<" leaves at least one byte for the stem. With a 300-byte ASCII stem, suffix "
    // (2)" and extension "pdf" at max 244, the stem is cut to 236 bytes and the name is exactly
    // 244.
    if (suffix.size() + ext.size() < max) {
        const std::string_view cut = utf8_prefix(stem, max - suffix.size() - ext.size());
        // The cut can be empty even with room left, when the stem's first character is wider than
        // that room.
        if (!cut.empty()) return std::string(cut) + std::string(suffix) + ext;
    }
    // No room for the stem beside the extension: it is cut with the rest.
    const std::string whole = std::string(stem) + ext;
    // The suffix is always kept whole and the stem-plus-extension is cut before it; a suffix of
    // `max` bytes or more comes back alone.
    return std::string(utf8_prefix(whole, max > suffix.size() ? max - suffix.size() : 0)) + std::string(suffix);
}

}  // namespace

std::string fit_file_name(std::string_view name, std::size_t max_bytes) {
    const SplitName split = split_at_last_dot(name);
    return fitted_name(split.stem, "", split.extension, max_bytes);
}

// Tries "name", then "name (2)" up to "name (4096)". Each candidate is fitted on its own, so a
// long stem is cut shorter to make room for the suffix.
std::string free_destination(std::string_view dir, std::string_view name, const StatusQuery& taken) {
    const SplitName split = split_at_last_dot(name);
    for (std::uint32_t n = 1; n <= kNameCandidates; ++n) {
        const std::string suffix = n == 1 ? std::string() : quenmar::format(" ({})", n);
        std::string candidate = join_path(dir, fitted_name(split.stem, suffix, split.extension, kMaxNameBytes));
        if (!taken(candidate)) return candidate;
    }
    return {};
}

// Unlike free_destination, this splits at the first dot and numbers from 1: "a.tar.gz" becomes "a
// (1).tar.gz". The extension here includes its dot.
std::string propose_destination(std::string_view folder, std::string_view suggested, std::string_view url_text,
                                const StatusQuery& exists) {
    // Only a plain file name may come from the server: "../x", "/etc/x" and "a/x" all give "x".
    const std::optional<std::string> name = last_component(suggested);
    if (!name) return {};
    const std::size_t dot = name->find('.');
    std::string stem = name->substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name->substr(dot);
    // For "data:text/plain,hello" the prefix is "plain,", so a suggestion "plain,hello.txt", whose
    // stem is "plain,hello", becomes "Unknown.txt".
    if (url_text.starts_with("data:")) {
        const std::size_t slash = url_text.find('/');
        const std::size_t comma = url_text.find(',');
        if (slash != std::string_view::npos && comma != std::string_view::npos && comma > slash) {
            const std::string prefix = std::string(url_text.substr(slash + 1, comma - slash - 1)) + ",";
            if (stem.starts_with(prefix)) stem = "Unknown";
        }
    }
    // Numbered tries stop at n = 4095, and that last candidate is returned whatever `exists` says
    // of it.
    std::string candidate = join_path(folder, stem + extension);
    // Bounded like the handler's search; only the name of the proposal is used later.
    for (std::uint32_t n = 1; exists(candidate) && n < kNameCandidates; ++n)
        candidate = join_path(folder, quenmar::format("{} ({}){}", stem, n, extension));
    return candidate;
}

bool usable_folder_path(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

namespace {
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
}  // namespace

// stat follows links, so a dangling link fails here and its name counts as free.
bool status_succeeds(const std::string& path) {
    struct stat st{};
    return !holds_nul(path) && ::stat(path.c_str(), &st) == 0;
}

// O_EXCL with O_CREAT fails with EEXIST on any existing entry, a dangling symbolic link included,
// since the link is not followed. The mode is further reduced by the umask. The descriptor is
// closed at once, so an empty file holds the name.
Reservation reserve_file(const std::string& path) {
    if (holds_nul(path)) return Reservation::Failed;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return Reservation::Reserved;
        }
        // Only EINTR retries; errno is read straight after the failed open, before anything else
        // can change it.
        if (errno == EINTR) continue;
        return errno == EEXIST ? Reservation::Taken : Reservation::Failed;
    }
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return !holds_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> read_whole_file(const std::string& path) {
    auto text = files::read(path);
    if (!text) return fail(text.error().reason);
    return std::move(*text);
}

// realpath with a null buffer returns memory from malloc, hence std::free. The path must exist;
// links, "." and ".." are resolved.
Result<std::string> canonical_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return fail(std::strerror(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

namespace {

// A trailing "\r" is dropped too, so files with CRLF line ends parse the same.
std::string_view trim_blank(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

UserDirsEnv UserDirsEnv::from_process() {
    UserDirsEnv e{env::get("XDG_CONFIG_HOME"), env::get("HOME"), std::nullopt};
    // The account's home folder is only looked up when HOME is unset or empty.
    if (!e.home || e.home->empty()) e.account_home = env::account_home();
    return e;
}

std::optional<std::string> UserDirsEnv::home_folder() const {
    if (home && !home->empty()) return home;
    if (account_home && !account_home->empty()) return account_home;
    return std::nullopt;
}

// Every matching line is applied in turn, so the last valid one wins, and a later "$HOME" line
// clears an earlier folder. An unquoted value, or one that is neither "$HOME/..." nor absolute,
// leaves the result unchanged.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key, std::string_view home) {
    const std::string name = "XDG_" + std::string(key) + "_DIR";
    std::optional<std::string> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = trim_blank(text.substr(pos, eol - pos));
        // The position moves past the line before any continue, so every skipped line still
        // advances the scan.
        pos = eol + 1;
        const std::size_t eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
        if (trim_blank(line.substr(0, eq)) != name) continue;
        std::string_view value = trim_blank(line.substr(eq + 1));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file is written shell-quoted: a backslash takes the next character as it is.
        std::string unquoted;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unquoted += value[i];
        }
        if (unquoted == "$HOME" || unquoted == "$HOME/") {
            found.reset();  // pointing a folder at the home folder disables it
        } else if (unquoted.starts_with("$HOME/")) {
            // substr(6) drops "$HOME/": with home "/home/u", "$HOME/Downloads" gives
            // "/home/u/Downloads". With an empty home the result is relative, which
            // user_download_dir then rejects.
            found = join_path(home, std::string_view(unquoted).substr(6));
        } else if (unquoted.starts_with("/")) {
            found = unquoted;
        }
    }
    return found;
}

std::optional<std::string> user_download_dir(const UserDirsEnv& env) {
    const std::optional<std::string> home = env.home_folder();
    std::string config;
    // A relative XDG_CONFIG_HOME is passed over as if unset.
    if (env.xdg_config_home && env.xdg_config_home->starts_with("/")) {
        config = *env.xdg_config_home;
    } else if (home) {
        config = join_path(*home, ".config");
    } else {
        return std::nullopt;
    }
    auto text = read_whole_file(join_path(config, "user-dirs.dirs"));
    // A missing or unreadable user-dirs.dirs gives no folder, never an error.
    if (!text) return std::nullopt;
    std::optional<std::string> dir = parse_user_dir(*text, "DOWNLOAD", home.value_or(""));
    if (dir && !dir->starts_with("/")) return std::nullopt;  // "$HOME/..." without a home folder
    return dir;
}

std::string temp_dir() {
    const char* v = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty gives an empty string.
    return v ? std::string(v) : std::string("/tmp");
}

}  // namespace quenmar::downloads
