/*
 * Reads web-platform-tests JSON data files and turns their object entries into named parameterised
 * test cases. Before parsing, escapes of lone UTF-16 surrogates are rewritten so that nlohmann's
 * parser accepts the text.
 */
#include "support/wpt_data.hpp"

#include <fstream>
#include <sstream>

namespace wpt {

namespace {

// Value of the four hex digits at i, in either case; -1 when fewer than four characters remain or
// any one is not hex. "00e9" gives 233.
int hex4(const std::string& s, size_t i) {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Rewrites "\uD800"-style escapes that are not part of a surrogate pair to "\uFFFD".
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] != 'u') {
            out += text[i];
            out += text[i + 1];
            ++i;
            continue;
        }
        int v = hex4(text, i + 2);
        if (v >= 0xD800 && v <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            int low = hex4(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
        }
        if (v >= 0xD800 && v <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Keeps at most 48 characters and maps each non-alphanumeric byte to '_', so "a b/c" becomes
// "a_b_c".
std::string sanitise(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (out.size() >= 48) break;
        out += std::isalnum(c) ? char(c) : '_';
    }
    return out;
}

}  // namespace

std::optional<nlohmann::json> load(const std::string& file) {
    std::ifstream in(std::string(QUENMAR_WPT_DIR) + "/" + file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // nlohmann::json::parse throws on malformed JSON; nullopt comes only from a file that cannot
    // be opened.
    return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

std::vector<Case> cases(const std::string& file, const std::function<std::string(const nlohmann::json&)>& describe) {
    std::vector<Case> out;
    auto data = load(file);
    if (!data) {
        out.push_back(Case{nullptr, "data_missing_" + sanitise(file), 0});
        return out;
    }
    // index counts every entry, including skipped strings, so a case's number is its position in
    // the file: the third entry gets the prefix "0003_".
    size_t index = 0;
    for (const auto& entry : *data) {
        ++index;
        if (!entry.is_object()) continue;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%04zu_", index);
        out.push_back(Case{entry, prefix + sanitise(describe(entry)), index});
    }
    return out;
}

std::string str(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

}  // namespace wpt
