// Pattern strings to part lists, and part lists to regular expressions and back to normalized
// pattern strings (https://urlpattern.spec.whatwg.org/, "Parsing" and "Converting part lists").
#include "urlpattern/internal.hpp"

#include <unordered_set>

#include "url/unicode.hpp"

namespace quenmar::urlpattern {

namespace uni = quenmar::url::unicode;

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Works byte by byte; none of the listed characters is above 0x7F, so multi-byte UTF-8
        // passes through. "a.b" becomes "a\.b".
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern(std::string_view s) {
    std::string out;
    for (char c : s) {
        // The listed characters are those with meaning in a pattern string; "a:b" becomes "a\:b".
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard(const ParseOptions& o) { return "[^" + escape_regexp(o.delimiter) + "]+?"; }
namespace {

// Modifier::None maps to the empty string, so callers may append the result unconditionally.
const char* modifier_string(Modifier m) {
    switch (m) {
        case Modifier::Optional: return "?";
        case Modifier::ZeroOrMore: return "*";
        case Modifier::OneOrMore: return "+";
        default: return "";
    }
}

// Parser state for one pattern string: fixed text accumulates in pending until a group or the end
// flushes it through encode. try_consume reads tokens[index] without a bounds check, so the list
// must end with an End token, which the loop's last step consumes.
struct PatternParser {
    std::vector<Token> tokens;
    Encoder encode;
    // Computed once so add_part can recognize a regexp equal to the segment wildcard.
    std::string segment_wildcard_regexp;
    const ParseOptions& options;
    std::vector<Part> parts;
    std::unordered_set<std::string> names;
    std::string pending;
    size_t index = 0;
    int next_numeric_name = 0;

    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
    const Token* try_consume(TokenType type) {
        if (tokens[index].type != type) return nullptr;
        return &tokens[index++];
    }
    const Token* try_consume_modifier() {
        if (auto t = try_consume(TokenType::OtherModifier)) return t;
        return try_consume(TokenType::Asterisk);
    }
    // An asterisk counts as a full wildcard only without a name; after a name it is left for
    // try_consume_modifier, so ":foo*" is a zero-or-more segment named foo.
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        auto t = try_consume(TokenType::Regexp);
        if (!name && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }
    // https://urlpattern.spec.whatwg.org/#consume-text
    std::string consume_text() {
        std::string out;
        for (;;) {
            auto t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) break;
            out += t->value;
        }
        return out;
    }
    // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
    Result<void> maybe_add_pending() {
        // On an encoder failure pending is left as it is and the error is returned.
        if (pending.empty()) return {};
        auto enc = encode(pending);
        if (!enc) return std::unexpected(enc.error());
        pending.clear();
        parts.push_back(Part{PartType::FixedText, *enc, Modifier::None, "", "", ""});
        return {};
    }
    // https://urlpattern.spec.whatwg.org/#add-a-part
    Result<void> add_part(std::string prefix, const Token* name_token, const Token* regexp_or_wildcard,
                          std::string suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::Optional;
            else if (modifier_token->value == "*") modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == "+") modifier = Modifier::OneOrMore;
        }
        // No name, regexp or modifier: the prefix is plain text, e.g. "{abc}" merges into the
        // surrounding fixed text.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            pending += prefix;
            return {};
        }
        if (auto r = maybe_add_pending(); !r) return r;
        // Only a modifier: "{abc}?" becomes one optional FixedText part; "{}?" adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return {};
            auto enc = encode(prefix);
            if (!enc) return std::unexpected(enc.error());
            parts.push_back(Part{PartType::FixedText, *enc, modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) regexp_value = segment_wildcard_regexp;
        else if (regexp_or_wildcard->type == TokenType::Asterisk) regexp_value = kFullWildcard;
        else regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::Regexp;
        // A regexp whose text equals the segment wildcard or ".*" is stored as that wildcard type
        // with an empty value, so it normalizes the same as the implicit form.
        if (regexp_value == segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) name = name_token->value;
        else name = std::to_string(next_numeric_name++);
        // Fails on a repeated name, e.g. two groups both named a.
        if (!names.insert(name).second) return fail("duplicate group name \"" + name + "\" in pattern");
        auto enc_prefix = encode(prefix);
        if (!enc_prefix) return std::unexpected(enc_prefix.error());
        auto enc_suffix = encode(suffix);
        if (!enc_suffix) return std::unexpected(enc_suffix.error());
        parts.push_back(Part{type, regexp_value, modifier, name, *enc_prefix, *enc_suffix});
        return {};
    }

    // The loop of "parse a pattern string".
    Result<void> run() {
        while (index < tokens.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* rw = try_consume_regexp_or_wildcard(name_token);
            if (name_token || rw) {
                std::string prefix = char_token ? char_token->value : "";
                // Only the options' prefix character stays a prefix: in a pathname "/:id" gives a
                // part with prefix "/", while "-:id" turns "-" into fixed text.
                if (!prefix.empty() && prefix != options.prefix) {
                    pending += prefix;
                    prefix.clear();
                }
                if (auto r = maybe_add_pending(); !r) return r;
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, rw, "", modifier); !r) return r;
                continue;
            }
            // A Char with no name or regexp after it is fixed text, like an escaped character.
            const Token* fixed = char_token;
            if (!fixed) fixed = try_consume(TokenType::EscapedChar);
            if (fixed) {
                pending += fixed->value;
                continue;
            }
            // A braced group: text prefix, an optional name and regexp or wildcard, text suffix, a
            // required '}', then an optional modifier.
            if (try_consume(TokenType::Open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                rw = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::Close)) return fail("pattern group is not closed with '}'");
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, rw, suffix, modifier); !r) return r;
                continue;
            }
            // Anything else must be the End token; pending text is flushed first so the last fixed
            // part is kept.
            if (auto r = maybe_add_pending(); !r) return r;
            if (!try_consume(TokenType::End)) return fail("unexpected '" + tokens[index].value + "' in pattern");
        }
        return {};
    }
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const ParseOptions& options, Encoder encode) {
    auto tokens = tokenize(uni::to_code_points(input), Policy::Strict);
    if (!tokens) return std::unexpected(tokens.error());
    PatternParser parser{std::move(*tokens), encode, segment_wildcard(options), options, {}, {}, {}, 0, 0};
    if (auto r = parser.run(); !r) return std::unexpected(r.error());
    return std::move(parser.parts);
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::string generate_regexp(const std::vector<Part>& parts, const ParseOptions& options,
                            std::vector<std::string>& names, std::vector<bool>& empty_is_unmatched) {
    // Anchored at both ends, so the expression must match the whole component.
    std::string result = "^";
    for (const auto& part : parts) {
        // With a modifier, fixed text is wrapped in a non-capturing group so the modifier applies
        // to all of it, e.g. "(?:abc)?".
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) result += escape_regexp(part.value);
            else result += "(?:" + escape_regexp(part.value) + ")" + modifier_string(part.modifier);
            continue;
        }
        // names and empty_is_unmatched grow together, one entry per capturing group, in
        // left-to-right group order.
        names.push_back(part.name);
        // "(x)?": the web's engine never lets an optional group match the empty string (such an
        // iteration is dropped, leaving the group unmatched); std::regex reports "" instead.
        empty_is_unmatched.push_back(part.modifier == Modifier::Optional && part.prefix.empty() &&
                                     part.suffix.empty());
        std::string value = part.value;
        if (part.type == PartType::SegmentWildcard) value = segment_wildcard(options);
        else if (part.type == PartType::FullWildcard) value = kFullWildcard;
        const char* mod = modifier_string(part.modifier);
        // None and Optional capture one occurrence; ZeroOrMore and OneOrMore capture every
        // repetition in a single group.
        bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            // Without affixes, a pathname ":id" gives "([^\/]+?)" and ":id+" gives
            // "((?:[^\/]+?)+)".
            if (single) result += "(" + value + ")" + mod;
            else result += "((?:" + value + ")" + mod + ")";
            continue;
        }
        std::string pre = escape_regexp(part.prefix), suf = escape_regexp(part.suffix);
        if (single) {
            // A pathname "/:id?" gives "(?:\/([^\/]+?))?".
            result += "(?:" + pre + "(" + value + ")" + suf + ")" + mod;
            continue;
        }
        // A pathname "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))": the group captures
        // every segment with the separators between them, but not the first prefix or last suffix;
        // ZeroOrMore then makes the whole thing optional.
        result += "(?:" + pre + "((?:" + value + ")(?:" + suf + pre + "(?:" + value + "))*)" + suf + ")";
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    return result + "$";
}

namespace {

char32_t first_code_point(std::string_view s) {
    auto cps = uni::to_code_points(s);
    return cps.empty() ? 0 : cps.front();
}
char32_t last_code_point(std::string_view s) {
    auto cps = uni::to_code_points(s);
    return cps.empty() ? 0 : cps.back();
}
bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options) {
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* prev = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) result += escape_pattern(part.value);
            else result += "{" + escape_pattern(part.value) + "}" + modifier_string(part.modifier);
            continue;
        }
        // Generated names start with a digit and are not written out.
        bool custom_name = !starts_with_digit(part.name);
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A plain named segment wildcard followed by text starting with a name character, or by an
        // unnamed group, needs braces, or re-parsing would extend the name or attach the group:
        // ":id" then "x" is written "{:id}x".
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                char32_t c = first_code_point(next->value);
                needs_grouping = c && is_valid_name_code_point(c, false);
            } else {
                needs_grouping = starts_with_digit(next->name);
            }
        }
        // If the previous text ends with the prefix character, e.g. "/" in a pathname, an
        // unprefixed part is braced so that character is not read back as its prefix.
        if (!needs_grouping && part.prefix.empty() && prev && prev->type == PartType::FixedText &&
            !options.prefix.empty() && last_code_point(prev->value) == first_code_point(options.prefix))
            needs_grouping = true;
        if (needs_grouping) result += "{";
        result += escape_pattern(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" is used only where it cannot be read as the previous part's modifier;
            // otherwise, and after a name, the wildcard is written as "(.*)".
            if (!custom_name && (!prev || prev->type == PartType::FixedText || prev->modifier != Modifier::None ||
                                 needs_grouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(" + kFullWildcard + ")";
        }
        // A suffix starting with a name character would extend the name, so a backslash goes
        // before it.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false))
            result += "\\";
        result += escape_pattern(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace quenmar::urlpattern
