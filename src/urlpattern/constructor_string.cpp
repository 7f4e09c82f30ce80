// The constructor string parser (https://urlpattern.spec.whatwg.org/, "Constructor string parsing").
#include "urlpattern/internal.hpp"

#include "url/unicode.hpp"

namespace quenmar::urlpattern {

namespace uni = quenmar::url::unicode;

namespace {

// The states follow the order of URL components. Done is entered only at the End token and stops
// the loop.
enum class CsState { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

struct ConstructorStringParser {
    // Token index fields are positions in this code-point string.
    std::u32string input;
    std::vector<Token> tokens;
    Init result;
    // component_start is the token where the current component's text begins. token_increment is
    // how far the loop advances after a step; state changes and rewinds set it to 0, so the token
    // they land on is examined next.
    size_t component_start = 0, token_index = 0, token_increment = 1;
    // group_depth counts open groups, inside which no token ends a component. ipv6_depth counts
    // brackets, so a ':' inside "[...]" is not taken as a port prefix.
    int group_depth = 0, ipv6_depth = 0;
    bool protocol_special = false;
    CsState state = CsState::Init;

    // An index past the end falls back to the last token, which requires tokens to be non-empty.
    const Token& safe_token(size_t i) const { return i < tokens.size() ? tokens[i] : tokens.back(); }
    // A separator counts only as a literal char, escaped char or invalid char with exactly this
    // value; a name or regexp token with the same text does not.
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
    // A "?" that is not a plain char starts a search only if it is first, or if it does not follow
    // a name, regexp, group close or asterisk, which it would otherwise modify. So "/a/:id?" keeps
    // "?" as a modifier.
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
        // The component text runs from its first token up to, but not including, the current
        // token, converted back to UTF-8.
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

    // Leaving a state stores its text in that state's field; Init, Authority and Done have no
    // field.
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
        // skip steps over the separator tokens, e.g. 3 for "://" and 1 for ':' or '?'.
        token_index += skip;
        component_start = token_index;
        token_increment = 0;
    }
    // The component's tokens are scanned again from its start, under the state the caller sets.
    void rewind() {
        token_index = component_start;
        token_increment = 0;
    }
    void rewind_and_set(CsState s) {
        rewind();
        state = s;
    }

    Result<void> compute_protocol_special() {
        // The protocol text is compiled as a pattern with default options. protocol_special
        // records whether it could match any special scheme, which sends a slash-less remainder to
        // Authority and makes an empty pathname "/".
        auto c = compile_component(component_string(), canonicalize_protocol, kDefaultOptions);
        if (!c) return std::unexpected(c.error());
        protocol_special = protocol_matches_special_scheme(*c);
        return {};
    }

    // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
    Result<void> run() {
        while (token_index < tokens.size()) {
            // Each iteration advances one token unless a state change or rewind resets
            // token_increment to 0.
            token_increment = 1;
            if (tokens[token_index].type == TokenType::End) {
                // Reaching the end while still in Init means no protocol ':' was seen. The whole
                // string is then rescanned as a hash, search or pathname according to its first
                // token, e.g. "/foo" is a pathname and "?q" is a search.
                if (state == CsState::Init) {
                    rewind();
                    if (hash_prefix()) change_state(CsState::Hash, 1);
                    else if (search_prefix()) change_state(CsState::Search, 1);
                    else change_state(CsState::Pathname, 0);
                    token_index += token_increment;
                    continue;
                }
                // An authority that reached the end without any terminator is rescanned as a
                // hostname.
                if (state == CsState::Authority) {
                    rewind_and_set(CsState::Hostname);
                    token_index += token_increment;
                    continue;
                }
                // Entering Done stores the final component's text.
                change_state(CsState::Done, 0);
                break;
            }
            // Tokens inside groups are skipped. The closing token itself falls through to the
            // state switch once the depth has dropped.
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
                    // A literal ':' outside groups means the string starts with a protocol, so it
                    // is rescanned from the start as one.
                    if (protocol_suffix()) rewind_and_set(CsState::Protocol);
                    break;
                case CsState::Protocol:
                    if (protocol_suffix()) {
                        if (auto r = compute_protocol_special(); !r) return r;
                        CsState next = CsState::Pathname;
                        size_t skip = 1;
                        // "://" leads to Authority and skips all three tokens. A special protocol
                        // without slashes also goes to Authority after the ':' alone, e.g.
                        // "https:host/x". Otherwise the rest is a pathname, e.g. "data:foo".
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
                    // Authority only looks ahead. An '@' means userinfo comes first, so the text
                    // is rescanned as a username; a path, search or hash start means there is no
                    // userinfo, so it is rescanned as a hostname.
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
                    // Brackets are counted so the colons of an IPv6 literal such as "[::1]" do not
                    // start a port.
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
        // A hostname without a port gets an empty port.
        if (result.hostname && !result.port) result.port = "";
        return {};
    }
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
Result<Init> parse_constructor_string(std::string_view input) {
    ConstructorStringParser p;
    // The input is tokenized leniently as code points, and tokenizer errors are returned
    // unchanged.
    p.input = uni::to_code_points(input);
    auto tokens = tokenize(p.input, Policy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    p.tokens = std::move(*tokens);
    if (auto r = p.run(); !r) return std::unexpected(r.error());
    return p.result;
}

}  // namespace quenmar::urlpattern
