#pragma once
// WHATWG URL Pattern: patterns over the eight URL components, compiled to regular expressions
// (std::regex, ECMAScript grammar) and matched component by component.
#include <array>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "url/url.hpp"

namespace quenmar::urlpattern {

// URLPatternInit: any subset of the components, and a base URL that fills in the rest.
struct Init {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
    bool operator==(const Init&) const = default;
};

struct Options {
    bool ignore_case = false;
};

// What a component matched: the input and the named/numbered groups (nullopt = group did not
// participate, the web's undefined).
struct ComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct MatchResult {
    // The inputs as given to exec (a string, or an Init), and a base URL string when one was given.
    std::vector<std::variant<std::string, Init>> inputs;
    ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// The constructor string parser: splits "https://*.example.com/p" into component pattern strings
// (not yet compiled). A caller that adjusts components before compiling passes the result,
// adjusted, to UrlPattern::from_init.
Result<Init> parse_constructor_string(std::string_view input);

// Something to match: a URL string (with an optional base URL string) or an Init.
using Input = std::variant<std::string, Init>;

class Program;

// One compiled component: its normalized pattern string, matcher and group names.
struct Component {
    std::string pattern_string;
    std::string regex_source;  // the generated ECMAScript source ("^...$"), before translation for std::regex
    std::vector<std::string> group_names;
    bool has_regexp_groups = false;
    bool ignore_case = false;
    // A component with a custom regular expression group "(...)" is matched with std::regex in
    // libstdc++'s polynomial (breadth-first) mode. Its compiler recurses once per term, so the
    // generated source may be at most kMaxRegexSource bytes.
    std::shared_ptr<const std::regex> regex;
    std::vector<bool> empty_is_unmatched;  // per group: an empty match counts as not participating
    static constexpr size_t kMaxRegexSource = 4096;
    // Every other component is matched by the program (urlpattern/matcher.hpp), in linear time and
    // without recursion. The shapes "" (only the empty string), "*" (anything), plain text, "*"
    // then text and text then "*" need not even that.
    std::shared_ptr<const Program> program;
    enum class Shape { General, Empty, Anything, Fixed, WildcardThenText, TextThenWildcard } shape = Shape::General;
    std::string fixed;
    // Matches input against the component; out (optional) receives the input and groups.
    bool match(std::string_view input, ComponentResult* out) const;
};

class UrlPattern {
public:
    // Constructor-string form: "https://*.example.com/*". base_url resolves a relative pattern.
    static Result<UrlPattern> parse(std::string_view constructor_string,
                                    std::optional<std::string_view> base_url = {}, Options options = {});
    // Init-dictionary form; components left out match anything ("*"), except as base_url decides.
    static Result<UrlPattern> from_init(const Init& init, Options options = {});
    // Either form, as the web's constructor takes it: an Init together with base_url is an error.
    static Result<UrlPattern> create(const Input& input, std::optional<std::string_view> base_url = {},
                                     Options options = {});

    // True when every component of url matches.
    bool test(const url::Url& url) const;
    // Match of a parsed URL, or nullopt.
    std::optional<MatchResult> exec(const url::Url& url) const;
    // The standard's match algorithm: a string input is parsed as a URL (against base_url when
    // given; an unparsable input gives nullopt), an Init is processed like a pattern's. An Init
    // together with base_url is an error, as it is on the web.
    Result<std::optional<MatchResult>> match(const Input& input, std::optional<std::string_view> base_url = {}) const;

    // Normalized component pattern strings.
    const std::string& protocol() const { return protocol_.pattern_string; }
    const std::string& username() const { return username_.pattern_string; }
    const std::string& password() const { return password_.pattern_string; }
    const std::string& hostname() const { return hostname_.pattern_string; }
    const std::string& port() const { return port_.pattern_string; }
    const std::string& pathname() const { return pathname_.pattern_string; }
    const std::string& search() const { return search_.pattern_string; }
    const std::string& hash() const { return hash_.pattern_string; }
    // True when a component uses a custom regular expression "(...)".
    bool has_regexp_groups() const;

    const Component& protocol_component() const { return protocol_; }
    const Component& username_component() const { return username_; }
    const Component& password_component() const { return password_; }
    const Component& hostname_component() const { return hostname_; }
    const Component& port_component() const { return port_; }
    const Component& pathname_component() const { return pathname_; }
    const Component& search_component() const { return search_; }
    const Component& hash_component() const { return hash_; }

private:
    std::optional<MatchResult> match_components(const std::array<std::string, 8>& values) const;
    Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace quenmar::urlpattern
