#include "bridge/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include "common/diagnostics.hpp"
#include "common/format.hpp"

#include "access/access.hpp"
#include "bridge/command_args.hpp"
#include "bridge/payload_json.hpp"
#include "scripts/scripts.hpp"
#include "common/text.hpp"

namespace quenmar::bridge {
namespace {

using nlohmann::json;

bool is_tchar(char c) {
    if (text::is_ascii_alnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Every JSON text that reaches a page: raw UTF-8 kept, invalid sequences replaced rather than thrown.
std::string dump(const json& value) { return dump_json(value); }

// U+2028 and U+2029 end a line in older script grammars; written as escapes they are the same JSON.
std::string escape_line_separators(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The JSON library takes a NUL byte for the end of the text, so a document followed by a NUL and
// anything would pass; no JSON text holds a raw NUL.
std::optional<std::string> nul_in_json(std::string_view text) {
    const auto at = text.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    return quenmar::format("parse error at byte {}: a NUL byte, which no JSON text holds", at + 1);
}

// A header checked like the callback and error ids: present, visible ASCII, a u32 decimal.
std::variant<std::uint32_t, std::string> numeric_header(const HeaderList& headers, std::string_view name,
                                                         std::string_view label) {
    auto value = find_header(headers, name);
    if (!value) return quenmar::format("missing {} header", name);
    if (!is_visible_ascii(*value)) return quenmar::format("Shell {} header value must be a string", label);
    auto n = parse_u32_decimal(*value);
    if (!n) return quenmar::format("Shell {} header value must be a numeric string", label);
    return *n;
}

// JavaScript's Number::toString: the shortest digits that read back to the same double, plainly
// written for decimal exponents from -7 to 20 and in exponent form beyond ("1e+21", "1e-7").
std::string js_number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (x == 0) return "0";  // -0 too
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    std::string out = x < 0 ? "-" : "";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
    const std::string_view sci(buffer, std::size_t(written.ptr - buffer));  // d[.ddd]e±XX
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    std::string_view exponent = sci.substr(e + 1);
    const bool negative = exponent.front() == '-';
    exponent.remove_prefix(1);
    int magnitude = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), magnitude);
    const int n = (negative ? -magnitude : magnitude) + 1;  // x = 0.digits * 10^n
    const int k = int(digits.size());
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) out += '.' + digits.substr(1);
        out += n - 1 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// What JavaScript's String() makes of the value JSON.parse gives for this JSON: arrays joined with
// "," (null elements empty, nested arrays flattened), objects "[object Object]". Nothing when
// String() throws: on an object with a member named "toString", which no JSON value can make a
// function. Nested arrays are walked with a stack of their own, since the page decides how deep
// they go.
std::optional<std::string> js_text(const json& value) {
    std::string out;
    auto append = [&out](const json& v) {
        switch (v.type()) {
            case json::value_t::string: out += v.get_ref<const std::string&>(); return true;
            case json::value_t::null: out += "null"; return true;
            case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
            case json::value_t::number_integer: out += js_number_text(double(v.get<std::int64_t>())); return true;
            case json::value_t::number_unsigned: out += js_number_text(double(v.get<std::uint64_t>())); return true;
            case json::value_t::number_float: out += js_number_text(v.get<double>()); return true;
            case json::value_t::object:
                if (v.contains("toString")) return false;
                out += "[object Object]";
                return true;
            default: return false;  // arrays are walked by the caller; nothing else comes from a parse
        }
    };
    if (!value.is_array()) {
        if (!append(value)) return std::nullopt;
        return out;
    }
    struct Level {
        const json* array;
        std::size_t next;
    };
    std::vector<Level> stack{{&value, 0}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.array->size()) {
            stack.pop_back();
            continue;
        }
        const json& element = (*top.array)[top.next];
        if (top.next++ > 0) out += ',';
        if (element.is_null()) continue;
        if (element.is_array()) {
            stack.push_back({&element, 0});
        } else if (!append(element)) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (text::ascii_iequals(n, name)) return v;
    return std::nullopt;
}

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return std::uint32_t(n);
}

std::optional<MediaType> parse_media_type(std::string_view s) {
    auto ows = [&] {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    auto token = [&]() -> std::string {
        std::size_t n = 0;
        while (n < s.size() && is_tchar(s[n])) ++n;
        std::string out(s.substr(0, n));
        s.remove_prefix(n);
        return out;
    };
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    ows();
    MediaType mt;
    mt.type = text::ascii_lower(token());
    if (mt.type.empty() || s.empty() || s.front() != '/') return std::nullopt;
    s.remove_prefix(1);
    mt.subtype = text::ascii_lower(token());
    if (mt.subtype.empty()) return std::nullopt;
    for (;;) {
        ows();
        if (s.empty()) return mt;
        if (s.front() != ';') return std::nullopt;
        s.remove_prefix(1);
        ows();
        if (s.empty() || s.front() == ';') continue;  // an empty parameter
        std::string name = text::ascii_lower(token());
        if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
        s.remove_prefix(1);
        std::string value;
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            bool closed = false;
            while (!s.empty()) {
                char c = s.front();
                s.remove_prefix(1);
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (s.empty()) return std::nullopt;
                    c = s.front();
                    s.remove_prefix(1);
                }
                value += c;
            }
            if (!closed) return std::nullopt;
        } else {
            value = token();
            if (value.empty()) return std::nullopt;
        }
        mt.parameters.emplace_back(std::move(name), std::move(value));
    }
}

HttpReply text_reply(int status, std::string text) {
    // Access-Control-Allow-Origin on every reply: without it a page on another origin cannot read
    // the text and sees only a failed request.
    return HttpReply{status,
                     {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
                     std::move(text)};
}

namespace {

// What the head of a request says, checked: everything but the body.
struct RequestHead {
    IncomingCall call;
    MediaType media;
    std::string media_text;
};

std::variant<HttpReply, RequestHead> check_head(const HttpRequest& request, bool have_webview) {
    if (request.method == "OPTIONS") {
        return HttpReply{200, {{"Access-Control-Allow-Headers", "*"}, {"Access-Control-Allow-Origin", "*"}}, ""};
    }
    if (request.method != "POST") return text_reply(405, "only POST and OPTIONS are allowed");
    if (!have_webview) return text_reply(500, "failed to acquire webview reference");

    RequestHead head;
    IncomingCall& call = head.call;
    {
        auto parsed = url::parse(request.url);
        std::string path = parsed ? parsed->pathname() : std::string();
        if (!path.empty()) path.erase(0, 1);
        call.command = url::percent_decode_utf8_lossy(path);
    }
    const auto& headers = request.headers;
    auto fail500 = [](std::string text) { return text_reply(500, std::move(text)); };

    // Content type: absent or not plain text counts as raw bytes.
    head.media_text = "application/octet-stream";
    if (auto ct = find_header(headers, "Content-Type"); ct && is_visible_ascii(*ct)) {
        auto media = parse_media_type(*ct);
        if (!media) return fail500("unknown content type");
        head.media = std::move(*media);
        head.media_text = *ct;
    } else {
        head.media = MediaType{"application", "octet-stream", {}};
    }

    auto key = find_header(headers, "Shell-Invoke-Key");
    if (!key) return fail500("missing Shell-Invoke-Key header");
    if (!is_visible_ascii(*key)) return fail500("Shell invoke key header value must be a string");
    call.key = *key;

    auto origin = find_header(headers, "Origin");
    if (!origin) return fail500("missing Origin header");
    if (!is_visible_ascii(*origin)) return fail500("Origin header value must be a string");
    auto origin_url = url::parse(*origin);
    if (!origin_url) return fail500("Origin header is not a valid URL");
    call.origin = std::move(*origin_url);

    auto callback = numeric_header(headers, "Shell-Callback", "callback");
    if (auto* text = std::get_if<std::string>(&callback)) return fail500(*text);
    call.callback = std::get<std::uint32_t>(callback);
    auto error = numeric_header(headers, "Shell-Error", "error");
    if (auto* text = std::get_if<std::string>(&error)) return fail500(*text);
    call.error = std::get<std::uint32_t>(error);

    // Known without the body: a media type that no body makes good.
    const std::string essence = head.media.essence();
    if (essence != "application/octet-stream" && !(essence == "application/json" && head.media.parameters.empty()))
        return fail500(quenmar::format("content type {} is not implemented", head.media_text));

    for (const auto& [name, value] : headers) call.headers.try_emplace(text::ascii_lower(name), value);
    return head;
}

std::variant<HttpReply, IncomingCall> check_body(RequestHead head, Bytes body) {
    IncomingCall& call = head.call;
    if (head.media.essence() == "application/octet-stream") {
        call.payload = std::move(body);
    } else if (body.empty()) {
        call.payload = json::object();
    } else {
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        if (auto nul = nul_in_json(text)) return text_reply(500, *nul);
        try {
            call.payload = parse_json(text);
        } catch (const json::exception& e) {
            return text_reply(500, e.what());
        }
    }
    return std::move(call);
}

// Compares a call's key with this run's; a mismatch is logged, and the call is never answered.
bool key_checks_out(const CallContext& context, std::string_view key) {
    if (keys_equal(key, context.invoke_key)) return true;
    if (context.log) context.log(kKeyMismatchKind, key_mismatch_line(key));
    return false;
}

}  // namespace

std::variant<HttpReply, IncomingCall> check_request(const HttpRequest& request, bool have_webview) {
    auto head = check_head(request, have_webview);
    if (auto* reply = std::get_if<HttpReply>(&head)) return std::move(*reply);
    return check_body(std::move(std::get<RequestHead>(head)), request.body);
}

std::variant<HttpReply, IncomingCall, KeyMismatch> check_request(const HttpRequest& request,
                                                                 const CallContext* context,
                                                                 const std::function<Bytes()>& read_body) {
    auto head = check_head(request, context != nullptr);
    if (auto* reply = std::get_if<HttpReply>(&head)) return std::move(*reply);
    auto& checked = std::get<RequestHead>(head);
    // Before the body is read: a caller without the key costs no more than its headers.
    if (!key_checks_out(*context, checked.call.key)) return KeyMismatch{};
    auto call = check_body(std::move(checked), read_body ? read_body() : request.body);
    if (auto* reply = std::get_if<HttpReply>(&call)) return std::move(*reply);
    return std::move(std::get<IncomingCall>(call));
}

HttpReply answer_reply(const Answer& answer) {
    HttpReply reply;
    reply.status = 200;
    const bool bytes = std::holds_alternative<Bytes>(answer.value);
    reply.headers = {
        {"Content-Type", bytes ? "application/octet-stream" : "application/json"},
        {"Shell-Response", answer.ok ? "ok" : "error"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Shell-Response"},
    };
    if (bytes) {
        const auto& b = std::get<Bytes>(answer.value);
        reply.body.assign(b.begin(), b.end());
    } else {
        reply.body = dump(std::get<json>(answer.value));
    }
    return reply;
}

Result<FallbackMessage> parse_fallback_message(std::string_view text) {
    if (auto nul = nul_in_json(text)) return fail(*nul);
    json root;
    try {
        root = parse_json(text);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (!root.is_object()) return fail(invalid_type_text(root, "struct Message"));

    FallbackMessage msg;
    auto field = [&](const char* name) -> const json* {
        auto it = root.find(name);
        return it == root.end() ? nullptr : &*it;
    };
    auto missing = [](std::string_view name) { return fail(quenmar::format("missing field `{}`", name)); };

    // The bridge scripts always send a text. Anything else is named as String() would name it, as
    // the main path's URL names it, and goes to the access decision like any other name.
    if (const json* cmd = field("cmd"); !cmd) {
        msg.cmd = "undefined";
    } else if (auto name = js_text(*cmd)) {
        msg.cmd = std::move(*name);
    } else {
        return fail(quenmar::format("invalid value: {}, expected a command name (String() throws on an object "
                                    "with a member `toString`)",
                                    describe_value(*cmd)));
    }

    for (auto [name, out] : {std::pair{"callback", &msg.callback}, std::pair{"error", &msg.error}}) {
        const json* v = field(name);
        if (!v) return missing(name);
        auto n = to_u32(*v);
        if (!n) return std::unexpected(n.error());
        *out = *n;
    }

    const json* payload = field("payload");
    if (!payload) return missing("payload");
    msg.payload = std::move(root["payload"]);

    if (const json* options = field("options"); options && !options->is_null()) {
        if (!options->is_object()) return fail(invalid_type_text(*options, "struct Options"));
        if (auto h = options->find("headers"); h != options->end() && !h->is_null()) {
            if (!h->is_object()) return fail(invalid_type_text(*h, "a map"));
            for (auto it = h->begin(); it != h->end(); ++it) {
                if (!it.value().is_string()) return fail(invalid_type_text(it.value(), "a string"));
                msg.headers.try_emplace(text::ascii_lower(it.key()), it.value().get<std::string>());
            }
        }
        if (auto b = options->find("customProtocolIpcBlocked"); b != options->end() && !b->is_null()) {
            if (!b->is_boolean()) return fail(invalid_type_text(*b, "a boolean"));
            msg.custom_protocol_ipc_blocked = b->get<bool>();
        }
    }

    const json* key = field("__SHELL_INVOKE_KEY__");
    if (!key) return missing("__SHELL_INVOKE_KEY__");
    if (!key->is_string()) return fail(invalid_type_text(*key, "a string"));
    msg.key = key->get<std::string>();
    return msg;
}

namespace {

constexpr std::string_view kKeyName = "__SHELL_INVOKE_KEY__";

// Reads what a fall-back message's top-level key member holds, and what kind of value the text is,
// without building the tree: the only memory it keeps is one token and a bit per open level.
class KeyScan {
public:
    using string_t = json::string_t;
    bool null() { return scalar(json()); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return scalar(json(v)); }
    bool string(string_t& v) {
        if (depth_ == 0) root_ = json(std::move(v));
        else if (take_value()) key_ = json(std::move(v));
        return true;
    }
    bool binary(json::binary_t&) { return scalar(json()); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        // The last member of that name counts, as in the parsed object.
        want_value_ = depth_ == 1 && name == kKeyName;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    std::optional<std::string> error_;
    json root_;                 // the root's kind: a scalar as it is, a container empty
    std::optional<json> key_;   // the key member's value (a container empty)

private:
    bool take_value() {
        const bool take = want_value_ && depth_ == 1;
        want_value_ = false;
        return take;
    }
    bool scalar(json v) {
        if (depth_ == 0) root_ = std::move(v);
        else if (take_value()) key_ = std::move(v);
        return true;
    }
    bool open(json empty) {
        if (depth_ == 0) root_ = empty;
        else if (take_value()) key_ = std::move(empty);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    bool want_value_ = false;
};

}  // namespace

std::optional<std::string_view> tail_key(std::string_view text) {
    // ,"__SHELL_INVOKE_KEY__":"<key>"}  where the key holds no quote and no backslash. In a JSON
    // text that ends so, this is a member of the top-level object; in one that does not parse, the
    // key is only used to turn the text away.
    if (!text.ends_with("\"}") || text.size() < 4) return std::nullopt;
    const std::size_t open = text.rfind('"', text.size() - 3);
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view key = text.substr(open + 1, text.size() - 2 - (open + 1));
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    const std::string_view before = text.substr(0, open);
    const std::string member = "\"" + std::string(kKeyName) + "\":";
    if (!before.ends_with(member) || before.size() == member.size()) return std::nullopt;
    const char joint = before[before.size() - member.size() - 1];
    if (joint != ',' && joint != '{') return std::nullopt;
    return key;
}

Result<std::string> fallback_key(std::string_view text) {
    if (auto nul = nul_in_json(text)) return fail(*nul);
    if (auto key = tail_key(text)) return std::string(*key);
    // A message the bridge did not write: scanned, not built. Its errors are the ones the parser
    // would give, then the ones of the message's shape that concern the key.
    KeyScan scan;
    json::sax_parse(text, &scan, json::input_format_t::json, true);
    if (scan.error_) return fail(*scan.error_);
    if (!scan.root_.is_object()) return fail(invalid_type_text(scan.root_, "struct Message"));
    if (!scan.key_) return fail(quenmar::format("missing field `{}`", kKeyName));
    if (!scan.key_->is_string()) return fail(invalid_type_text(*scan.key_, "a string"));
    return scan.key_->get<std::string>();
}

std::variant<FallbackMessage, ConsoleError, KeyMismatch> read_fallback_message(std::string_view text,
                                                                              const CallContext& context) {
    auto key = fallback_key(text);
    if (!key) return ConsoleError{key.error().message};
    // Before the text is parsed: a sender without the key costs no more than its text.
    if (!key_checks_out(context, *key)) return KeyMismatch{};
    auto message = parse_fallback_message(text);
    if (!message) return ConsoleError{message.error().message};
    return std::move(*message);
}

std::string js_single_quoted(std::string_view text) {
    std::string out = "'";
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    out += '\'';
    return out;
}

std::string inline_value(const Payload& value) {
    json j;
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
        j = json::array();
        for (auto b : *bytes) j.push_back(b);
    } else {
        j = std::get<json>(value);
    }
    std::string text = dump(j);
    const bool large = (j.is_object() || j.is_array()) && text.size() > kInlineJsonLimit;
    text = escape_line_separators(std::move(text));
    if (large) return "JSON.parse(" + js_single_quoted(text) + ")";
    return text;
}

std::string answer_script(const Answer& answer, std::uint32_t callback, std::uint32_t error) {
    return quenmar::format("window.__SHELL_INTERNALS__.runCallback({}, {})", answer.ok ? callback : error,
                       inline_value(answer.value));
}

std::string console_error_script(std::string_view text) {
    return quenmar::format("console.error({})", escape_line_separators(dump(json(std::string(text)))));
}

std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (!name.empty() && text.compare(i, name.size(), name) == 0) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::vector<std::string> bridge_scripts(std::string_view invoke_key, std::string_view label) {
    // Every value goes in as a JSON string literal, so no key or label can end the literal early.
    auto literal = [](std::string_view v) { return escape_line_separators(dump(json(std::string(v)))); };
    std::string bridge = fill_template(scripts::ipc_bridge_template(),
                                       {{"__QUENMAR_INVOKE_KEY__", literal(invoke_key)},
                                        {"__QUENMAR_OS_NAME__", literal("linux")},
                                        {"__QUENMAR_FETCH_COMMAND__", literal(access::kFetchChannelCommand)},
                                        {"__QUENMAR_MESSAGE_ENCODER__", std::string(scripts::ipc_message_encoder())}});
    std::string metadata = fill_template(scripts::metadata_template(), {{"__QUENMAR_WINDOW_LABEL__", literal(label)},
                                                                        {"__QUENMAR_WEBVIEW_LABEL__", literal(label)}});
    return {std::string(scripts::ipc_message_handler()), std::string(scripts::shell_globals()), std::move(bridge),
            std::move(metadata), std::string(scripts::core())};
}

bool keys_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

// The length of the longest prefix of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::size_t prefix_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

std::string key_mismatch_line(std::string_view received) {
    // The received key comes from the page: a prefix, quoted and escaped so that it stays on one
    // short line, and its length.
    constexpr std::size_t kShown = 32;
    const std::string_view shown = received.substr(0, prefix_length(received, kShown));
    return quenmar::format("{}; gelen anahtar: {}{} ({} bayt)", kKeyMismatchKind,
                           json(std::string(shown)).dump(-1, ' ', true, json::error_handler_t::replace),
                           shown.size() < received.size() ? "…" : "", received.size());
}

std::string log_excerpt(std::string_view text, std::size_t limit) {
    const std::size_t n = prefix_length(text, limit);
    std::string out;
    out.reserve(n + 24);
    for (const char c : text.substr(0, n)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += "0123456789abcdef"[u >> 4];
            out += "0123456789abcdef"[u & 15];
        } else {
            out += c;
        }
    }
    if (n < text.size()) out += quenmar::format("… ({} bayt)", text.size());
    return out;
}

namespace {

// The common handling after the key check: decide, split, route.
CallOutcome route_call(const CallContext& context, IncomingCall call, const access::CallerOrigin& origin,
                       const std::shared_ptr<Resolver>& resolver) {
    const access::SplitCommand split = access::split_command(call.command);
    auto granted = context.authority ? context.authority->authorize(split, call.command, context.window_label,
                                                                    context.webview_label, origin)
                                     : Result<>(fail(access::not_allowed_text(call.command)));
    if (!granted) {
        resolver->reject(granted.error().message);
        return CallOutcome::Refused;
    }

    Invoke invoke{split.is_plugin ? split.command : call.command, std::move(call.payload), std::move(call.headers),
                  context.window_label, resolver};
    if (split.is_plugin) {
        const CommandHandler* plugin = context.find_plugin ? context.find_plugin(split.plugin) : nullptr;
        if (!plugin) {
            resolver->reject(access::plugin_not_found_text(split.plugin));
            return CallOutcome::Refused;
        }
        if (!*plugin || !(*plugin)(invoke)) {
            resolver->reject(access::command_not_found_text(split.command));
            return CallOutcome::Refused;
        }
        return CallOutcome::Dispatched;
    }
    if (!context.app_handler || !context.app_handler(invoke)) {
        resolver->reject(access::command_not_found_text(call.command));
        return CallOutcome::Refused;
    }
    return CallOutcome::Dispatched;
}

}  // namespace

CallOutcome handle_call(const CallContext& context, IncomingCall call, const std::shared_ptr<Resolver>& resolver) {
    const access::CallerOrigin origin = access::classify_caller_origin(call.origin);

    if (!key_checks_out(context, call.key)) return CallOutcome::Unanswered;

    // A handler that throws gets its call answered with the failure (unless it answered already);
    // nothing unwinds into the toolkit that called the bridge.
    const std::string command = call.command;
    resolver->expect_answer(command);
    try {
        return route_call(context, std::move(call), origin, resolver);
    } catch (...) {
        const std::string text = exception_text(std::current_exception());
        if (context.log)
            context.log(kHandlerThrewKind,
                        quenmar::format("ipc: {} komutu bir hata fırlattı: {}", log_excerpt(command), log_excerpt(text)));
        resolver->reject(text);
        return CallOutcome::Refused;
    }
}

}  // namespace quenmar::bridge
