/*
 * Models application menus. Accelerator texts such as "CmdOrCtrl+Shift+A" are parsed into a
 * modifier mask and a GDK key name, '&' mnemonics are turned into GTK's '_' form or removed, and
 * standard entries and the default Edit, Window and Help menus are built. displayed_outline()
 * renders a menu tree as indented text lines and leaves out the standard entries that displayed()
 * does not show. MenuItem::create refuses an item whose accelerator does not parse, so an item
 * holds either no accelerator or a parsed one.
 */
#include "menus/menu_model.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quenmar::menus {
namespace {

// Matching ignores case. CmdOrCtrl maps to Ctrl, and Cmd, Command and Meta map to Super. A
// repeated modifier does no harm because the caller ORs the masks.
std::optional<unsigned> modifier_of(std::string_view token) {
    const std::string t = text::ascii_lower(token);
    if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control") return kModCtrl;
    if (t == "shift") return kModShift;
    if (t == "alt" || t == "option") return kModAlt;
    if (t == "super" || t == "cmd" || t == "command" || t == "meta") return kModSuper;
    return std::nullopt;
}

// The GDK key name of an accelerator's key token.
std::optional<std::string> key_name(std::string_view token) {
    // For a single character, letters are lowercased, digits are kept and the listed punctuation
    // is named; anything else, such as '!', is refused.
    if (token.size() == 1) {
        const char c = token[0];
        if (text::is_ascii_alpha(c)) return std::string(1, text::ascii_lower(c));
        if (text::is_ascii_digit(c)) return std::string(1, c);
        static constexpr std::pair<char, const char*> punct[] = {
            {'[', "bracketleft"}, {']', "bracketright"}, {'-', "minus"}, {'=', "equal"}, {',', "comma"},
            {'.', "period"}, {'/', "slash"}, {'\\', "backslash"}, {';', "semicolon"}, {'\'', "apostrophe"},
            {'`', "grave"}, {'+', "plus"},
        };
        for (auto [ch, name] : punct)
            if (ch == char(c)) return std::string(name);
        return std::nullopt;
    }
    const std::string t = text::ascii_lower(token);
    static constexpr std::pair<const char*, const char*> named[] = {
        {"plus", "plus"},         {"space", "space"},      {"tab", "Tab"},          {"enter", "Return"},
        {"return", "Return"},     {"escape", "Escape"},    {"esc", "Escape"},       {"backspace", "BackSpace"},
        {"delete", "Delete"},     {"insert", "Insert"},    {"home", "Home"},        {"end", "End"},
        {"pageup", "Page_Up"},    {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},
        {"left", "Left"},         {"right", "Right"},
    };
    for (auto [from, to] : named)
        if (t == from) return std::string(to);
    // Accepts F1 to F24 written in two or three characters: "f0" and "f25" are refused, and "f05"
    // is read as F5.
    if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && std::all_of(t.begin() + 1, t.end(), text::is_ascii_digit)) {
        const int n = std::stoi(t.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    // The last token is the key; a key "+" is written as a trailing "++" or "Plus".
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // Splits on '+'. The loop runs while start <= size, so a trailing '+' yields an empty last
    // token: "Ctrl+" gives ["Ctrl", ""], which is refused below.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        // Trace "Ctrl++": the '+' at 4 ends "Ctrl"; the '+' at start 5 is the last byte, so it
        // becomes the key token "+", which key_name names "plus". A lone "+" takes this branch on
        // the first pass.
        if (plus == start && plus + 1 == text.size()) {  // "Ctrl++": the key is "+"
            tokens.push_back(text.substr(plus, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    // An empty text gives one empty token and fails here, as does a dangling modifier.
    if (tokens.empty() || tokens.back().empty()) return failf("invalid accelerator: `{}`", text);
    Accelerator out;
    // Every token except the last must be a modifier.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto mod = modifier_of(tokens[i]);
        if (!mod) return failf("invalid accelerator modifier `{}` in `{}`", tokens[i], text);
        out.modifiers |= *mod;
    }
    auto key = key_name(tokens.back());
    if (!key) return failf("invalid accelerator key `{}` in `{}`", tokens.back(), text);
    out.key = *key;
    return out;
}

// Converts '&' mnemonics to GTK's form: "Cu&t" becomes "Cu_t" and "&&" gives a literal '&'. A
// literal '_' is doubled so that GTK does not take it as a mnemonic, and a lone trailing '&'
// becomes '_'.
std::string gtk_mnemonic(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

// Removes the mnemonic marks for plain display: "Cu&t" gives "Cut" and "R&&D" gives "R&D".
std::string without_mnemonic(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

Result<std::shared_ptr<MenuItem>> MenuItem::create(std::string id, std::string text, bool enabled,
                                                   std::optional<std::string_view> accelerator) {
    // An unparsable accelerator returns its parse error and no item is made; an absent accelerator
    // leaves the item without one.
    std::optional<Accelerator> accel;
    if (accelerator) {
        auto parsed = parse_accelerator(*accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        accel = std::move(*parsed);
    }
    return std::make_shared<MenuItem>(std::move(id), std::move(text), enabled, std::move(accel));
}

StandardEntry standard_entry(StandardKind kind) {
    // Every accelerator given here is Ctrl plus a lowercase letter key.
    auto ctrl = [](const char* key) { return std::optional<Accelerator>(Accelerator{key, kModCtrl}); };
    switch (kind) {
        case StandardKind::Separator: return {kind, "", std::nullopt, std::nullopt};
        case StandardKind::Cut: return {kind, "Cu&t", ctrl("x"), std::nullopt};
        case StandardKind::Copy: return {kind, "&Copy", ctrl("c"), std::nullopt};
        case StandardKind::Paste: return {kind, "&Paste", ctrl("v"), std::nullopt};
        case StandardKind::SelectAll: return {kind, "Select &All", ctrl("a"), std::nullopt};
        case StandardKind::About: return {kind, "&About", std::nullopt, std::nullopt};
        case StandardKind::Undo: return {kind, "Undo", std::nullopt, std::nullopt};
        case StandardKind::Redo: return {kind, "Redo", std::nullopt, std::nullopt};
        case StandardKind::Minimize: return {kind, "&Minimize", std::nullopt, std::nullopt};
        case StandardKind::Maximize: return {kind, "Ma&ximize", std::nullopt, std::nullopt};
        case StandardKind::CloseWindow: return {kind, "C&lose Window", std::nullopt, std::nullopt};
        case StandardKind::Fullscreen: return {kind, "&Fullscreen", std::nullopt, std::nullopt};
        case StandardKind::Quit: return {kind, "&Quit", std::nullopt, std::nullopt};
    }
    // Reached only for a value outside the enumerators, giving an entry with empty text and no
    // accelerator.
    return {kind, "", std::nullopt, std::nullopt};
}

// Keeps the kind's accelerator and replaces only the label.
StandardEntry standard_entry(StandardKind kind, std::string text) {
    StandardEntry e = standard_entry(kind);
    e.text = std::move(text);
    return e;
}

StandardEntry about_entry(AboutInfo info) {
    StandardEntry e = standard_entry(StandardKind::About);
    e.about = std::move(info);
    return e;
}

// Only these six kinds appear in displayed_outline(); Undo, Redo, Minimize, Maximize, CloseWindow,
// Fullscreen and Quit are left out.
bool displayed(StandardKind kind) {
    switch (kind) {
        case StandardKind::Separator:
        case StandardKind::Cut:
        case StandardKind::Copy:
        case StandardKind::Paste:
        case StandardKind::SelectAll:
        case StandardKind::About:
            return true;
        default:
            return false;
    }
}

std::shared_ptr<Submenu> make_submenu(std::string text, bool enabled, std::vector<MenuEntry> entries) {
    auto s = std::make_shared<Submenu>();
    s->text = std::move(text);
    s->enabled = enabled;
    s->entries = std::move(entries);
    return s;
}

// Undo and Redo in Edit, and every entry in Window, are not shown by displayed(). The outline of
// this menu is therefore "submenu Edit" with separator, Cut, Copy, Paste and Select All indented
// under it, then "submenu Window" with nothing under it, then "submenu Help" with About.
Menu standard_menu(AboutInfo about) {
    using K = StandardKind;
    auto entries_of = [](std::initializer_list<K> kinds) {
        std::vector<MenuEntry> out;
        for (K kind : kinds) out.emplace_back(standard_entry(kind));
        return out;
    };
    std::vector<MenuEntry> help;
    help.emplace_back(about_entry(std::move(about)));
    Menu m;
    m.entries.emplace_back(make_submenu(
        "Edit", true, entries_of({K::Undo, K::Redo, K::Separator, K::Cut, K::Copy, K::Paste, K::SelectAll})));
    m.entries.emplace_back(make_submenu("Window", true, entries_of({K::Minimize, K::Maximize, K::CloseWindow})));
    m.entries.emplace_back(make_submenu("Help", true, std::move(help)));
    return m;
}

namespace {

// Appends one line per shown entry, depth first, so a submenu's line comes before the lines of its
// entries.
void outline_into(const std::vector<MenuEntry>& entries, const std::string& indent, std::vector<std::string>& out) {
    for (const auto& entry : entries) {
        if (auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
            out.push_back(indent + "item " + without_mnemonic((*item)->text()) +
                          ((*item)->enabled() ? "" : " [disabled]"));
        } else if (auto* standard = std::get_if<StandardEntry>(&entry)) {
            if (!displayed(standard->kind)) continue;
            out.push_back(indent + (standard->kind == StandardKind::Separator ? std::string("separator")
                                                                              : without_mnemonic(standard->text)));
        } else if (auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
            out.push_back(indent + "submenu " + without_mnemonic((*sub)->text) + ((*sub)->enabled ? "" : " [disabled]"));
            // Each nesting level adds two spaces of indent.
            outline_into((*sub)->entries, indent + "  ", out);
        }
    }
}

}  // namespace

std::vector<std::string> displayed_outline(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    outline_into(entries, "", out);
    return out;
}

}  // namespace quenmar::menus
