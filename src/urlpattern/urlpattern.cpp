// URL Pattern Standard: tokenizer, pattern parser, regular expression and pattern string
// generation, the constructor string parser, URLPatternInit processing and matching. A comment
// above a function names the standard's algorithm it carries out.
#include "urlpattern/urlpattern.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "url/unicode.hpp"
#include "common/format.hpp"
#include "urlpattern/matcher.hpp"
#include "urlpattern/regex_translate.hpp"

namespace quenmar::urlpattern {

namespace {

namespace uni = quenmar::url::unicode;

// ---- Tokenizer ----

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    size_t index;       // code point index into the input
    std::string value;  // UTF-8
};

enum class Policy { Strict, Lenient };

bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') return true;
    if (first) return u_hasBinaryProperty(UChar32(c), UCHAR_ID_START);
    return u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE) || c == 0x200C || c == 0x200D;
}

bool is_ascii(char32_t c) { return c < 0x80; }

// tokenize
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    std::vector<Token> tokens;
    size_t index = 0;
    auto sub = [&](size_t from, size_t len) { return uni::to_utf8(std::u32string_view(input).substr(from, len)); };
    auto add = [&](TokenType type, size_t next, size_t value_pos, size_t value_len) {
        tokens.push_back(Token{type, index, sub(value_pos, value_len)});
        index = next;
    };
    // process a tokenizing error
    auto error = [&](size_t next, size_t value_pos) -> Result<void> {
        if (policy == Policy::Strict) return fail("invalid pattern at position " + std::to_string(value_pos));
        add(TokenType::InvalidChar, next, value_pos, 1);
        return {};
    };
    const size_t length = input.size();
    while (index < length) {
        char32_t c = input[index];
        size_t next = index + 1;
        if (c == '*') {
            add(TokenType::Asterisk, next, index, 1);
            continue;
        }
        if (c == '+' || c == '?') {
            add(TokenType::OtherModifier, next, index, 1);
            continue;
        }
        if (c == '\\') {
            if (index == length - 1) {
                if (auto r = error(next, index); !r) return std::unexpected(r.error());
                continue;
            }
            size_t escaped = next;
            add(TokenType::EscapedChar, escaped + 1, escaped, 1);
            continue;
        }
        if (c == '{') {
            add(TokenType::Open, next, index, 1);
            continue;
        }
        if (c == '}') {
            add(TokenType::Close, next, index, 1);
            continue;
        }
        if (c == ':') {
            size_t name_pos = next, name_start = name_pos;
            while (name_pos < length && is_valid_name_code_point(input[name_pos], name_pos == name_start)) ++name_pos;
            if (name_pos <= name_start) {
                if (auto r = error(name_start, index); !r) return std::unexpected(r.error());
                continue;
            }
            add(TokenType::Name, name_pos, name_start, name_pos - name_start);
            continue;
        }
        if (c == '(') {
            int depth = 1;
            size_t pos = next, start = pos;
            bool err = false;
            while (pos < length) {
                char32_t rc = input[pos];
                if (!is_ascii(rc) || (pos == start && rc == '?')) {
                    err = true;
                    break;
                }
                if (rc == '\\') {
                    if (pos == length - 1 || !is_ascii(input[pos + 1])) {
                        err = true;
                        break;
                    }
                    pos += 2;
                    continue;
                }
                if (rc == ')') {
                    if (--depth == 0) {
                        ++pos;
                        break;
                    }
                } else if (rc == '(') {
                    ++depth;
                    if (pos == length - 1 || input[pos + 1] != '?') {
                        err = true;
                        break;
                    }
                }
                ++pos;
            }
            if (err || depth != 0 || pos - start - 1 == 0) {
                if (auto r = error(start, index); !r) return std::unexpected(r.error());
                continue;
            }
            add(TokenType::Regexp, pos, start, pos - start - 1);
            continue;
        }
        add(TokenType::Char, next, index, 1);
    }
    tokens.push_back(Token{TokenType::End, index, ""});
    return tokens;
}

// ---- Parts ----

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name, prefix, suffix;
};

struct ParseOptions {
    std::string delimiter;  // one code point or empty
    std::string prefix;
    bool ignore_case = false;
};

const ParseOptions kDefaultOptions{"", "", false};
const ParseOptions kHostnameOptions{".", "", false};
const ParseOptions kPathnameOptions{"/", "/", false};

const char* modifier_string(Modifier m) {
    switch (m) {
        case Modifier::Optional: return "?";
        case Modifier::ZeroOrMore: return "*";
        case Modifier::OneOrMore: return "+";
        default: return "";
    }
}

// escape a regexp string
std::string escape_regexp(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// escape a pattern string
std::string escape_pattern(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// generate a segment wildcard regexp
std::string segment_wildcard(const ParseOptions& o) { return "[^" + escape_regexp(o.delimiter) + "]+?"; }
const std::string kFullWildcard = ".*";

using Encoder = Result<std::string> (*)(std::string_view);

struct PatternParser {
    std::vector<Token> tokens;
    Encoder encode;
    std::string segment_wildcard_regexp;
    const ParseOptions& options;
    std::vector<Part> parts;
    std::unordered_set<std::string> names;
    std::string pending;
    size_t index = 0;
    int next_numeric_name = 0;

    const Token* try_consume(TokenType type) {
        if (tokens[index].type != type) return nullptr;
        return &tokens[index++];
    }
    const Token* try_consume_modifier() {
        if (auto t = try_consume(TokenType::OtherModifier)) return t;
        return try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        auto t = try_consume(TokenType::Regexp);
        if (!name && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }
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
    Result<void> maybe_add_pending() {
        if (pending.empty()) return {};
        auto enc = encode(pending);
        if (!enc) return std::unexpected(enc.error());
        pending.clear();
        parts.push_back(Part{PartType::FixedText, *enc, Modifier::None, "", "", ""});
        return {};
    }
    // add a part
    Result<void> add_part(std::string prefix, const Token* name_token, const Token* regexp_or_wildcard,
                          std::string suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::Optional;
            else if (modifier_token->value == "*") modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == "+") modifier = Modifier::OneOrMore;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            pending += prefix;
            return {};
        }
        if (auto r = maybe_add_pending(); !r) return r;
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
        if (!names.insert(name).second) return fail("duplicate group name \"" + name + "\" in pattern");
        auto enc_prefix = encode(prefix);
        if (!enc_prefix) return std::unexpected(enc_prefix.error());
        auto enc_suffix = encode(suffix);
        if (!enc_suffix) return std::unexpected(enc_suffix.error());
        parts.push_back(Part{type, regexp_value, modifier, name, *enc_prefix, *enc_suffix});
        return {};
    }

    // parse a pattern string
    Result<void> run() {
        while (index < tokens.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* rw = try_consume_regexp_or_wildcard(name_token);
            if (name_token || rw) {
                std::string prefix = char_token ? char_token->value : "";
                if (!prefix.empty() && prefix != options.prefix) {
                    pending += prefix;
                    prefix.clear();
                }
                if (auto r = maybe_add_pending(); !r) return r;
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, rw, "", modifier); !r) return r;
                continue;
            }
            const Token* fixed = char_token;
            if (!fixed) fixed = try_consume(TokenType::EscapedChar);
            if (fixed) {
                pending += fixed->value;
                continue;
            }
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
            if (auto r = maybe_add_pending(); !r) return r;
            if (!try_consume(TokenType::End)) return fail("unexpected '" + tokens[index].value + "' in pattern");
        }
        return {};
    }
};

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const ParseOptions& options, Encoder encode) {
    auto tokens = tokenize(uni::to_code_points(input), Policy::Strict);
    if (!tokens) return std::unexpected(tokens.error());
    PatternParser parser{std::move(*tokens), encode, segment_wildcard(options), options, {}, {}, {}, 0, 0};
    if (auto r = parser.run(); !r) return std::unexpected(r.error());
    return std::move(parser.parts);
}

// generate a regular expression and name list
std::string generate_regexp(const std::vector<Part>& parts, const ParseOptions& options,
                            std::vector<std::string>& names, std::vector<bool>& empty_is_unmatched) {
    std::string result = "^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) result += escape_regexp(part.value);
            else result += "(?:" + escape_regexp(part.value) + ")" + modifier_string(part.modifier);
            continue;
        }
        names.push_back(part.name);
        // "(x)?": the web's engine never lets an optional group match the empty string (such an
        // iteration is dropped, leaving the group unmatched); std::regex reports "" instead.
        empty_is_unmatched.push_back(part.modifier == Modifier::Optional && part.prefix.empty() &&
                                     part.suffix.empty());
        std::string value = part.value;
        if (part.type == PartType::SegmentWildcard) value = segment_wildcard(options);
        else if (part.type == PartType::FullWildcard) value = kFullWildcard;
        const char* mod = modifier_string(part.modifier);
        bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) result += "(" + value + ")" + mod;
            else result += "((?:" + value + ")" + mod + ")";
            continue;
        }
        std::string pre = escape_regexp(part.prefix), suf = escape_regexp(part.suffix);
        if (single) {
            result += "(?:" + pre + "(" + value + ")" + suf + ")" + mod;
            continue;
        }
        result += "(?:" + pre + "((?:" + value + ")(?:" + suf + pre + "(?:" + value + "))*)" + suf + ")";
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    return result + "$";
}

char32_t first_code_point(std::string_view s) {
    auto cps = uni::to_code_points(s);
    return cps.empty() ? 0 : cps.front();
}
char32_t last_code_point(std::string_view s) {
    auto cps = uni::to_code_points(s);
    return cps.empty() ? 0 : cps.back();
}
bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// generate a pattern string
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
        bool custom_name = !starts_with_digit(part.name);
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                char32_t c = first_code_point(next->value);
                needs_grouping = c && is_valid_name_code_point(c, false);
            } else {
                needs_grouping = starts_with_digit(next->name);
            }
        }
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
            if (!custom_name && (!prev || prev->type == PartType::FixedText || prev->modifier != Modifier::None ||
                                 needs_grouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(" + kFullWildcard + ")";
        }
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false))
            result += "\\";
        result += escape_pattern(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

// ---- Canonicalization ----

url::Url dummy_url() {
    // create a dummy URL
    static const url::Url dummy = *url::parse("https://dummy.invalid/");
    return dummy;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    auto r = url::parse(std::string(value) + "://dummy.invalid/");
    if (!r) return fail("invalid protocol \"" + std::string(value) + "\"");
    return r->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    if (!url::parse_with_override(value, dummy, url::State::Hostname))
        return fail("invalid hostname \"" + std::string(value) + "\"");
    return dummy.host.value_or("");
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // A fresh record, not the https dummy: only a given protocol may make a port the default one.
    url::Url dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!url::parse_with_override(value, dummy, url::State::Port))
        return fail("invalid port \"" + std::string(value) + "\"");
    return dummy.port_string();
}

Result<std::string> canonicalize_port_only(std::string_view value) { return canonicalize_port(value, std::nullopt); }

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    bool leading_slash = value[0] == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    url::Url dummy = dummy_url();
    dummy.path.clear();
    if (!url::parse_with_override(modified, dummy, url::State::PathStart))
        return fail("invalid pathname \"" + std::string(value) + "\"");
    std::string result = dummy.pathname();
    // A ".." segment can take the "/-" away as well ("x/.." is "/"): then nothing is left.
    if (!leading_slash) result = result.size() > 2 ? result.substr(2) : std::string();
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    dummy.opaque_path = true;
    dummy.path.assign(1, std::string());
    if (!url::parse_with_override(value, dummy, url::State::OpaquePath))
        return fail("invalid pathname \"" + std::string(value) + "\"");
    return dummy.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    dummy.query = std::string();
    if (!url::parse_with_override(value, dummy, url::State::Query))
        return fail("invalid search \"" + std::string(value) + "\"");
    return dummy.query.value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    dummy.fragment = std::string();
    if (!url::parse_with_override(value, dummy, url::State::Fragment))
        return fail("invalid hash \"" + std::string(value) + "\"");
    return dummy.fragment.value_or("");
}

// ---- Components ----

// The matcher's program for parts without a custom regular expression: the same match as the
// generated regular expression. Where that expression nests a quantifier over a wildcard, the
// program has the single quantifier that finds the same end positions in the same order
// ("(?:.*)*" and "(?:.*)+" are ".*", "(?:[^/]+?)*" is "[^/]*", "(?:[^/]+?)+" is "[^/]+"), and an
// optional full wildcard "(.*)?" is "(.+)?" (the web's engine drops an empty optional iteration).
Program build_program(const std::vector<Part>& parts, const ParseOptions& options) {
    using Op = Instruction::Op;
    ProgramBuilder b(options.ignore_case);
    const bool delimited = !options.delimiter.empty();
    const char delimiter = delimited ? options.delimiter[0] : 0;
    auto one_segment_byte = [&] {
        if (delimited) b.op(Op::AnyBut, delimiter);
        else b.op(Op::Any);
    };
    auto one = [&](PartType type) {
        if (type == PartType::FullWildcard) b.op(Op::AnyButNewline);
        else one_segment_byte();
    };
    auto star = [&](PartType type) {  // greedy
        const auto loop = b.split();
        const auto body = b.here();
        one(type);
        b.jump(loop);
        b.patch_split(loop, body, b.here());
    };
    auto plus = [&](PartType type) {  // greedy
        const auto body = b.here();
        one(type);
        const auto more = b.split();
        b.patch_split(more, body, b.here());
    };
    // The wildcard's own expression: "[^d]+?" (lazy) or ".*" (greedy).
    auto wildcard = [&](PartType type) {
        if (type == PartType::FullWildcard) {
            star(type);
            return;
        }
        const auto body = b.here();
        one(type);
        const auto more = b.split();
        b.patch_split(more, b.here(), body);
    };
    std::size_t group = 0;
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                b.bytes(part.value);
            } else if (!part.value.empty()) {
                if (part.modifier == Modifier::OneOrMore) {
                    const auto body = b.here();
                    b.bytes(part.value);
                    const auto more = b.split();
                    b.patch_split(more, body, b.here());
                } else {
                    const auto choice = b.split();
                    const auto body = b.here();
                    b.bytes(part.value);
                    if (part.modifier == Modifier::ZeroOrMore) b.jump(choice);
                    b.patch_split(choice, body, b.here());
                }
            }
            continue;
        }
        const std::size_t g = group++;
        const PartType type = part.type;
        if (part.prefix.empty() && part.suffix.empty()) {
            switch (part.modifier) {
                case Modifier::None:
                    b.save(2 * g);
                    wildcard(type);
                    b.save(2 * g + 1);
                    break;
                case Modifier::Optional: {
                    const auto choice = b.split();
                    const auto body = b.here();
                    b.save(2 * g);
                    if (type == PartType::FullWildcard) plus(type);
                    else wildcard(type);
                    b.save(2 * g + 1);
                    b.patch_split(choice, body, b.here());
                    break;
                }
                case Modifier::ZeroOrMore:
                    b.save(2 * g);
                    star(type);
                    b.save(2 * g + 1);
                    break;
                case Modifier::OneOrMore:
                    b.save(2 * g);
                    if (type == PartType::FullWildcard) star(type);
                    else plus(type);
                    b.save(2 * g + 1);
                    break;
            }
            continue;
        }
        // "(?:prefix(V)suffix)" with "?" or, repeated, "(?:prefix((?:V)(?:suffix prefix(?:V))*)suffix)"
        // with "?" for "*".
        const bool skippable = part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore;
        const bool repeated = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        std::uint32_t choice = 0;
        if (skippable) choice = b.split();
        const auto body = b.here();
        b.bytes(part.prefix);
        b.save(2 * g);
        wildcard(type);
        if (repeated) {
            const auto loop = b.split();
            const auto again = b.here();
            b.bytes(part.suffix);
            b.bytes(part.prefix);
            wildcard(type);
            b.jump(loop);
            b.patch_split(loop, again, b.here());
        }
        b.save(2 * g + 1);
        b.bytes(part.suffix);
        if (skippable) b.patch_split(choice, body, b.here());
    }
    return b.finish(group);
}

// compile a component
Result<Component> compile_component(std::string_view input, Encoder encode, const ParseOptions& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return std::unexpected(parts.error());
    Component c;
    c.ignore_case = options.ignore_case;
    c.regex_source = generate_regexp(*parts, options, c.group_names, c.empty_is_unmatched);
    c.pattern_string = generate_pattern_string(*parts, options);
    for (const auto& p : *parts)
        if (p.type == PartType::Regexp) c.has_regexp_groups = true;
    if (c.has_regexp_groups) {
        // Only a custom group needs std::regex, whose compiler and matcher recurse and backtrack:
        // its source is bounded.
        if (c.regex_source.size() > Component::kMaxRegexSource)
            return failf("pattern component too long for a regular expression: {} bytes, at most {}: {}",
                         c.regex_source.size(), Component::kMaxRegexSource, input.substr(0, 64));
        auto translated = translate_regexp(c.regex_source);
        if (!translated) return std::unexpected(translated.error());
        try {
            // libstdc++'s polynomial mode: a breadth-first matcher (no exponential backtracking, and
            // recursion bounded by the expression's size rather than the input's).
            auto flags = std::regex::ECMAScript | std::regex_constants::__polynomial;
            if (options.ignore_case) flags |= std::regex::icase;
            c.regex = std::make_shared<const std::regex>(*translated, flags);
        } catch (const std::regex_error& e) {
            return fail("invalid regular expression in pattern: " + c.regex_source);
        }
        return c;
    }
    c.program = std::make_shared<const Program>(build_program(*parts, options));
    // Shapes that need no program at all.
    if (parts->empty()) {
        c.shape = Component::Shape::Empty;
    } else if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
               (*parts)[0].modifier == Modifier::None && (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty()) {
        c.shape = Component::Shape::Anything;
    } else if (parts->size() == 1 && (*parts)[0].type == PartType::FixedText &&
               (*parts)[0].modifier == Modifier::None && !options.ignore_case) {
        c.shape = Component::Shape::Fixed;
        c.fixed = (*parts)[0].value;
    } else if (parts->size() == 2 && !options.ignore_case) {
        // "*" then text ("*.example.com") or text then "*" ("/api/*"): "^(.*)text$" and
        // "^text(.*)$" match exactly when the input ends or starts with the text.
        auto plain_wildcard = [](const Part& p) {
            return p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.prefix.empty() &&
                   p.suffix.empty();
        };
        auto plain_text = [](const Part& p) { return p.type == PartType::FixedText && p.modifier == Modifier::None; };
        if (plain_wildcard((*parts)[0]) && plain_text((*parts)[1])) {
            c.shape = Component::Shape::WildcardThenText;
            c.fixed = (*parts)[1].value;
        } else if (plain_text((*parts)[0]) && plain_wildcard((*parts)[1])) {
            c.shape = Component::Shape::TextThenWildcard;
            c.fixed = (*parts)[0].value;
        }
    }
    return c;
}

bool protocol_matches_special_scheme(const Component& protocol) {
    for (const char* s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.match(s, nullptr)) return true;
    return false;
}

// ---- Constructor string parser ----

enum class CsState { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

struct ConstructorStringParser {
    std::u32string input;
    std::vector<Token> tokens;
    Init result;
    size_t component_start = 0, token_index = 0, token_increment = 1;
    int group_depth = 0, ipv6_depth = 0;
    bool protocol_special = false;
    CsState state = CsState::Init;

    const Token& safe_token(size_t i) const { return i < tokens.size() ? tokens[i] : tokens.back(); }
    bool non_special_pattern_char(size_t i, const char* value) const {
        const Token& t = safe_token(i);
        if (t.value != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
    }
    bool protocol_suffix() const { return non_special_pattern_char(token_index, ":"); }
    bool next_is_authority_slashes() const {
        return non_special_pattern_char(token_index + 1, "/") && non_special_pattern_char(token_index + 2, "/");
    }
    bool identity_terminator() const { return non_special_pattern_char(token_index, "@"); }
    bool password_prefix() const { return non_special_pattern_char(token_index, ":"); }
    bool port_prefix() const { return non_special_pattern_char(token_index, ":"); }
    bool pathname_start() const { return non_special_pattern_char(token_index, "/"); }
    bool search_prefix() const {
        if (non_special_pattern_char(token_index, "?")) return true;
        if (tokens[token_index].value != "?") return false;
        if (token_index == 0) return true;
        auto t = safe_token(token_index - 1).type;
        return !(t == TokenType::Name || t == TokenType::Regexp || t == TokenType::Close || t == TokenType::Asterisk);
    }
    bool hash_prefix() const { return non_special_pattern_char(token_index, "#"); }
    bool group_open() const { return tokens[token_index].type == TokenType::Open; }
    bool group_close() const { return tokens[token_index].type == TokenType::Close; }
    bool ipv6_open() const { return non_special_pattern_char(token_index, "["); }
    bool ipv6_close() const { return non_special_pattern_char(token_index, "]"); }

    std::string component_string() const {
        size_t start = safe_token(component_start).index;
        size_t end = tokens[token_index].index;
        return uni::to_utf8(std::u32string_view(input).substr(start, end - start));
    }

    std::optional<std::string>* field(CsState s) {
        switch (s) {
            case CsState::Protocol: return &result.protocol;
            case CsState::Username: return &result.username;
            case CsState::Password: return &result.password;
            case CsState::Hostname: return &result.hostname;
            case CsState::Port: return &result.port;
            case CsState::Pathname: return &result.pathname;
            case CsState::Search: return &result.search;
            case CsState::Hash: return &result.hash;
            default: return nullptr;
        }
    }

    void change_state(CsState new_state, size_t skip) {
        if (auto f = field(state)) *f = component_string();
        if (state != CsState::Init && new_state != CsState::Done) {
            bool before_host = state == CsState::Protocol || state == CsState::Authority ||
                               state == CsState::Username || state == CsState::Password;
            bool before_path = before_host || state == CsState::Hostname || state == CsState::Port;
            if (before_host && (new_state == CsState::Port || new_state == CsState::Pathname ||
                                new_state == CsState::Search || new_state == CsState::Hash) &&
                !result.hostname)
                result.hostname = "";
            if (before_path && (new_state == CsState::Search || new_state == CsState::Hash) && !result.pathname)
                result.pathname = protocol_special ? "/" : "";
            if ((before_path || state == CsState::Pathname) && new_state == CsState::Hash && !result.search)
                result.search = "";
        }
        state = new_state;
        token_index += skip;
        component_start = token_index;
        token_increment = 0;
    }
    void rewind() {
        token_index = component_start;
        token_increment = 0;
    }
    void rewind_and_set(CsState s) {
        rewind();
        state = s;
    }

    Result<void> compute_protocol_special() {
        auto c = compile_component(component_string(), canonicalize_protocol, kDefaultOptions);
        if (!c) return std::unexpected(c.error());
        protocol_special = protocol_matches_special_scheme(*c);
        return {};
    }

    // parse a constructor string
    Result<void> run() {
        while (token_index < tokens.size()) {
            token_increment = 1;
            if (tokens[token_index].type == TokenType::End) {
                if (state == CsState::Init) {
                    rewind();
                    if (hash_prefix()) change_state(CsState::Hash, 1);
                    else if (search_prefix()) change_state(CsState::Search, 1);
                    else change_state(CsState::Pathname, 0);
                    token_index += token_increment;
                    continue;
                }
                if (state == CsState::Authority) {
                    rewind_and_set(CsState::Hostname);
                    token_index += token_increment;
                    continue;
                }
                change_state(CsState::Done, 0);
                break;
            }
            if (group_open()) {
                ++group_depth;
                token_index += token_increment;
                continue;
            }
            if (group_depth > 0) {
                if (group_close()) {
                    --group_depth;
                } else {
                    token_index += token_increment;
                    continue;
                }
            }
            switch (state) {
                case CsState::Init:
                    if (protocol_suffix()) rewind_and_set(CsState::Protocol);
                    break;
                case CsState::Protocol:
                    if (protocol_suffix()) {
                        if (auto r = compute_protocol_special(); !r) return r;
                        CsState next = CsState::Pathname;
                        size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next = CsState::Authority;
                            skip = 3;
                        } else if (protocol_special) {
                            next = CsState::Authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case CsState::Authority:
                    if (identity_terminator()) rewind_and_set(CsState::Username);
                    else if (pathname_start() || search_prefix() || hash_prefix()) rewind_and_set(CsState::Hostname);
                    break;
                case CsState::Username:
                    if (password_prefix()) change_state(CsState::Password, 1);
                    else if (identity_terminator()) change_state(CsState::Hostname, 1);
                    break;
                case CsState::Password:
                    if (identity_terminator()) change_state(CsState::Hostname, 1);
                    break;
                case CsState::Hostname:
                    if (ipv6_open()) ++ipv6_depth;
                    else if (ipv6_close()) --ipv6_depth;
                    else if (port_prefix() && ipv6_depth == 0) change_state(CsState::Port, 1);
                    else if (pathname_start()) change_state(CsState::Pathname, 0);
                    else if (search_prefix()) change_state(CsState::Search, 1);
                    else if (hash_prefix()) change_state(CsState::Hash, 1);
                    break;
                case CsState::Port:
                    if (pathname_start()) change_state(CsState::Pathname, 0);
                    else if (search_prefix()) change_state(CsState::Search, 1);
                    else if (hash_prefix()) change_state(CsState::Hash, 1);
                    break;
                case CsState::Pathname:
                    if (search_prefix()) change_state(CsState::Search, 1);
                    else if (hash_prefix()) change_state(CsState::Hash, 1);
                    break;
                case CsState::Search:
                    if (hash_prefix()) change_state(CsState::Hash, 1);
                    break;
                case CsState::Hash:
                case CsState::Done:
                    break;
            }
            token_index += token_increment;
        }
        if (result.hostname && !result.port) result.port = "";
        return {};
    }
};

}  // namespace

Result<Init> parse_constructor_string(std::string_view input) {
    ConstructorStringParser p;
    p.input = uni::to_code_points(input);
    auto tokens = tokenize(p.input, Policy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    p.tokens = std::move(*tokens);
    if (auto r = p.run(); !r) return std::unexpected(r.error());
    return p.result;
}

namespace {

// ---- URLPatternInit processing ----

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern) return std::string(input);
    return escape_pattern(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// process a URLPatternInit
Result<Init> process_init(const Init& init, InitType type, bool empty_defaults) {
    Init result;
    if (empty_defaults) {
        result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
            result.search = result.hash = std::string();
    }
    std::optional<url::Url> base;
    if (init.base_url) {
        auto b = url::parse(*init.base_url);
        if (!b) return fail("invalid base URL \"" + *init.base_url + "\"");
        base = std::move(*b);
        if (!init.protocol) result.protocol = process_base_url_string(base->scheme, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            result.username = process_base_url_string(base->username, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password)
            result.password = process_base_url_string(base->password, type);
        if (!init.protocol && !init.hostname) result.hostname = process_base_url_string(base->hostname(), type);
        if (!init.protocol && !init.hostname && !init.port) result.port = base->port_string();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base->pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(base->query.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
            result.hash = process_base_url_string(base->fragment.value_or(""), type);
    }
    auto apply = [&](std::optional<std::string>& out, Result<std::string> r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    bool pattern = type == InitType::Pattern;
    if (init.protocol) {
        std::string v = *init.protocol;
        if (!v.empty() && v.back() == ':') v.pop_back();
        if (auto r = apply(result.protocol, pattern ? Result<std::string>(v) : canonicalize_protocol(v)); !r)
            return std::unexpected(r.error());
    }
    if (init.username)
        if (auto r = apply(result.username, pattern ? Result<std::string>(*init.username) : canonicalize_username(*init.username)); !r)
            return std::unexpected(r.error());
    if (init.password)
        if (auto r = apply(result.password, pattern ? Result<std::string>(*init.password) : canonicalize_password(*init.password)); !r)
            return std::unexpected(r.error());
    if (init.hostname)
        if (auto r = apply(result.hostname, pattern ? Result<std::string>(*init.hostname) : canonicalize_hostname(*init.hostname)); !r)
            return std::unexpected(r.error());
    if (init.port)
        if (auto r = apply(result.port, pattern ? Result<std::string>(*init.port)
                                                : canonicalize_port(*init.port, result.protocol.value_or("")));
            !r)
            return std::unexpected(r.error());
    if (init.pathname) {
        std::string pathname = *init.pathname;
        if (base && !base->opaque_path && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base->pathname(), type);
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (pattern) {
            result.pathname = pathname;
        } else {
            std::string protocol = result.protocol.value_or("");
            auto r = (url::is_special_scheme(protocol) || protocol.empty()) ? canonicalize_pathname(pathname)
                                                                              : canonicalize_opaque_pathname(pathname);
            if (!r) return std::unexpected(r.error());
            result.pathname = *r;
        }
    }
    if (init.search) {
        std::string v = *init.search;
        if (!v.empty() && v[0] == '?') v.erase(0, 1);
        if (auto r = apply(result.search, pattern ? Result<std::string>(v) : canonicalize_search(v)); !r)
            return std::unexpected(r.error());
    }
    if (init.hash) {
        std::string v = *init.hash;
        if (!v.empty() && v[0] == '#') v.erase(0, 1);
        if (auto r = apply(result.hash, pattern ? Result<std::string>(v) : canonicalize_hash(v)); !r)
            return std::unexpected(r.error());
    }
    return result;
}

bool hostname_is_ipv6(std::string_view s) {
    auto cps = uni::to_code_points(s);
    if (cps.size() < 2) return false;
    return cps[0] == '[' || ((cps[0] == '{' || cps[0] == '\\') && cps[1] == '[');
}

}  // namespace

// ---- Component ----

bool Component::match(std::string_view input, ComponentResult* out) const {
    if (out) {
        out->input = std::string(input);
        out->groups.clear();
    }
    switch (shape) {
        case Shape::Empty:
            return input.empty();
        case Shape::Anything:
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input));
            return true;
        case Shape::Fixed:
            return input == fixed;
        case Shape::WildcardThenText:
            if (!input.ends_with(fixed)) return false;
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input.substr(0, input.size() - fixed.size())));
            return true;
        case Shape::TextThenWildcard:
            if (!input.starts_with(fixed)) return false;
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input.substr(fixed.size())));
            return true;
        case Shape::General:
            break;
    }
    if (program) {
        std::vector<std::optional<size_t>> slots;
        if (!program->run(input, out ? &slots : nullptr)) return false;
        if (out) {
            for (size_t i = 0; i < group_names.size(); ++i) {
                if (slots[2 * i] && slots[2 * i + 1])
                    out->groups.emplace_back(group_names[i],
                                             std::string(input.substr(*slots[2 * i], *slots[2 * i + 1] - *slots[2 * i])));
                else
                    out->groups.emplace_back(group_names[i], std::nullopt);
            }
        }
        return true;
    }
    std::cmatch m;
    if (!std::regex_search(input.data(), input.data() + input.size(), m, *regex)) return false;
    if (out) {
        for (size_t i = 0; i < group_names.size(); ++i) {
            bool matched = i + 1 < m.size() && m[i + 1].matched &&
                           !(m[i + 1].length() == 0 && empty_is_unmatched[i]);
            if (matched) out->groups.emplace_back(group_names[i], m[i + 1].str());
            else out->groups.emplace_back(group_names[i], std::nullopt);
        }
    }
    return true;
}

// ---- UrlPattern ----

Result<UrlPattern> UrlPattern::create(const Input& input, std::optional<std::string_view> base_url, Options options) {
    Init init;
    if (const auto* text = std::get_if<std::string>(&input)) {
        auto parsed = parse_constructor_string(*text);
        if (!parsed) return std::unexpected(parsed.error());
        init = std::move(*parsed);
        if (!base_url && !init.protocol) return fail("a relative pattern needs a base URL");
        if (base_url) init.base_url = std::string(*base_url);
    } else {
        if (base_url) return fail("a base URL cannot be given with a pattern dictionary");
        init = std::get<Init>(input);
    }
    auto processed = process_init(init, InitType::Pattern, false);
    if (!processed) return std::unexpected(processed.error());
    Init& p = *processed;
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
        if (!*f) *f = "*";
    if (url::is_special_scheme(*p.protocol)) {
        auto dp = url::default_port(*p.protocol);
        if (dp && *p.port == std::to_string(*dp)) p.port = "";
    }
    UrlPattern pattern;
    auto set = [](Component& out, Result<Component> r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    if (auto r = set(pattern.protocol_, compile_component(*p.protocol, canonicalize_protocol, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.username_, compile_component(*p.username, canonicalize_username, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.password_, compile_component(*p.password, canonicalize_password, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.hostname_,
                     compile_component(*p.hostname, hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                                                 : canonicalize_hostname,
                                       kHostnameOptions));
        !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.port_, compile_component(*p.port, canonicalize_port_only, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    ParseOptions compile_options = kDefaultOptions;
    compile_options.ignore_case = options.ignore_case;
    if (protocol_matches_special_scheme(pattern.protocol_)) {
        ParseOptions path_options = kPathnameOptions;
        path_options.ignore_case = options.ignore_case;
        if (auto r = set(pattern.pathname_, compile_component(*p.pathname, canonicalize_pathname, path_options)); !r)
            return std::unexpected(r.error());
    } else {
        if (auto r = set(pattern.pathname_,
                         compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options));
            !r)
            return std::unexpected(r.error());
    }
    if (auto r = set(pattern.search_, compile_component(*p.search, canonicalize_search, compile_options)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.hash_, compile_component(*p.hash, canonicalize_hash, compile_options)); !r)
        return std::unexpected(r.error());
    return pattern;
}

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string, std::optional<std::string_view> base_url,
                                     Options options) {
    return create(Input(std::string(constructor_string)), base_url, options);
}

Result<UrlPattern> UrlPattern::from_init(const Init& init, Options options) {
    return create(Input(init), std::nullopt, options);
}

bool UrlPattern::has_regexp_groups() const {
    for (const Component* c : {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_})
        if (c->has_regexp_groups) return true;
    return false;
}

std::optional<MatchResult> UrlPattern::match_components(const std::array<std::string, 8>& v) const {
    MatchResult r;
    const Component* comps[8] = {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_};
    ComponentResult* outs[8] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                &r.port,     &r.pathname, &r.search,   &r.hash};
    for (int i = 0; i < 8; ++i)
        if (!comps[i]->match(v[size_t(i)], outs[i])) return std::nullopt;
    return r;
}

namespace {
std::array<std::string, 8> url_values(const url::Url& u) {
    return {u.scheme,         u.username,   u.password,
            u.hostname(),     u.port_string(), u.pathname(),
            u.query.value_or(""), u.fragment.value_or("")};
}
}  // namespace

bool UrlPattern::test(const url::Url& url) const {
    auto v = url_values(url);
    const Component* comps[8] = {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_};
    for (int i = 0; i < 8; ++i)
        if (!comps[i]->match(v[size_t(i)], nullptr)) return false;
    return true;
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& url) const {
    auto r = match_components(url_values(url));
    if (r) r->inputs.emplace_back(url.href());
    return r;
}

Result<std::optional<MatchResult>> UrlPattern::match(const Input& input, std::optional<std::string_view> base_url) const {
    std::vector<std::variant<std::string, Init>> inputs;
    inputs.push_back(input);
    std::array<std::string, 8> values;
    if (const auto* init = std::get_if<Init>(&input)) {
        if (base_url) return fail("a base URL cannot be given with a dictionary input");
        auto applied = process_init(*init, InitType::Url, true);
        if (!applied) return std::optional<MatchResult>();
        values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                  *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    } else {
        const std::string& text = std::get<std::string>(input);
        std::optional<url::Url> base;
        if (base_url) {
            auto b = url::parse(*base_url);
            if (!b) return std::optional<MatchResult>();
            base = std::move(*b);
            inputs.emplace_back(std::string(*base_url));
        }
        auto u = url::parse(text, base ? &*base : nullptr);
        if (!u) return std::optional<MatchResult>();
        values = url_values(*u);
    }
    auto r = match_components(values);
    if (r) r->inputs = std::move(inputs);
    return r;
}

}  // namespace quenmar::urlpattern
