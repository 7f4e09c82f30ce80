/*
 * Shared declarations for the URL pattern sources: tokenize turns a pattern into Tokens,
 * parse_pattern_string turns those into a Part list and passes fixed text through an Encoder, and
 * generate_regexp and generate_pattern_string turn a Part list into an anchored regular expression
 * or a normalized pattern string. ParseOptions carries a component's delimiter and prefix
 * character into both directions, so the same options must be used to parse and to generate. Every
 * step that can fail returns Result.
 */
#pragma once
// The URL Pattern Standard's algorithms as the folder's files share them, one block per file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "urlpattern/urlpattern.hpp"

namespace quenmar::urlpattern {

// ---- tokenizer.cpp ----

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    size_t index;       // code point index into the input
    std::string value;  // UTF-8
};

enum class Policy { Strict, Lenient };

bool is_valid_name_code_point(char32_t c, bool first);
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy);

// ---- parts.cpp ----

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

// No delimiter and no prefix: a segment wildcard becomes "[^]+?", and no character is taken as a
// part's prefix.
inline const ParseOptions kDefaultOptions{"", "", false};
// Hostnames split on '.', so their segment wildcard is "[^\.]+?".
inline const ParseOptions kHostnameOptions{".", "", false};
// Pathnames split on '/' and also take '/' as the implicit prefix of a group, as in "/:id".
inline const ParseOptions kPathnameOptions{"/", "/", false};

// A regexp equal to this is stored as a FullWildcard part with an empty value, and generate_regexp
// writes it back.
inline const std::string kFullWildcard = ".*";
// The canonicalization of a component's fixed text.
using Encoder = Result<std::string> (*)(std::string_view);

std::string escape_regexp(std::string_view s);
std::string escape_pattern(std::string_view s);
std::string segment_wildcard(const ParseOptions& o);
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const ParseOptions& options, Encoder encode);
// Appends one entry to names and one to empty_is_unmatched per non-fixed part, in order, so both
// line up with the capturing groups of the returned expression.
std::string generate_regexp(const std::vector<Part>& parts, const ParseOptions& options,
                            std::vector<std::string>& names, std::vector<bool>& empty_is_unmatched);
std::string generate_pattern_string(const std::vector<Part>& parts, const ParseOptions& options);

// ---- canonicalize.cpp ----

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port_only(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// ---- component.cpp ----

Result<Component> compile_component(std::string_view input, Encoder encode, const ParseOptions& options);
bool protocol_matches_special_scheme(const Component& protocol);

// ---- init.cpp ----

enum class InitType { Pattern, Url };

Result<Init> process_init(const Init& init, InitType type, bool empty_defaults);
bool hostname_is_ipv6(std::string_view s);

}  // namespace quenmar::urlpattern
