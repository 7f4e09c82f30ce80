#pragma once
// The page bridge without the toolkit: the checks of an "ipc" request, the replies, the fall-back
// message, the script that answers a fall-back call, and the common handling that classifies the
// caller, compares the invoke key, asks the access decision and routes the call.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "bridge/invoke.hpp"
#include "url/url.hpp"

namespace quenmar::access { class AccessAuthority; }

namespace quenmar::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // name, raw value bytes

// One request on the "ipc" scheme as the web view hands it over.
struct HttpRequest {
    std::string method;
    HeaderList headers;
    Bytes body;
    std::string url;
};

struct HttpReply {
    int status = 200;
    HeaderList headers;
    std::string body;  // bytes
    bool operator==(const HttpReply&) const = default;
};

// A call that passed the request checks (or came in as a fall-back message), ready for the
// common handling.
struct IncomingCall {
    std::string command;                         // the full name as called
    Payload payload;
    std::map<std::string, std::string> headers;  // lower-case names; handed to the command
    url::Url origin;
    std::string key;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
};

// First value of a header, names compared without regard to ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// Visible ASCII (0x20 to 0x7e) and tabs only: what a header value must be to be read as text.
bool is_visible_ascii(std::string_view value);

// An unsigned 32-bit decimal: digits only, one leading "+" allowed, at most 4294967295.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

struct MediaType {
    std::string type, subtype;  // lower case
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string essence() const { return type + "/" + subtype; }
};
// type "/" subtype *( ";" name "=" value ), tokens and quoted strings as in HTTP.
std::optional<MediaType> parse_media_type(std::string_view text);

// What the common handling needs from the application.
struct CallContext {
    std::string_view invoke_key;
    const access::AccessAuthority* authority = nullptr;
    std::string window_label;
    std::string webview_label;
    // The module or registered service of that name: nullptr when there is none; a service
    // without commands gives an empty handler.
    std::function<const CommandHandler*(std::string_view name)> find_plugin;
    CommandHandler app_handler;  // the application's dispatcher; may be empty
    // Where the lines a caller can cause go (standard error in the program), each with its kind
    // (one of the k...Kind texts), so that the program can limit how many of a kind it writes.
    std::function<void(std::string_view kind, const std::string& line)> log;
};

// The words that begin the lines a caller can cause, one per kind of line.
inline constexpr std::string_view kKeyMismatchKind = "ipc: çağrı anahtarı uyuşmuyor";
inline constexpr std::string_view kHandlerThrewKind = "ipc: bir komut hata fırlattı";

// A call whose key is not this run's: the mismatch was logged, and it gets no reply.
struct KeyMismatch {};

// The request checks in their order. have_webview: the web view that sent the request still
// exists. A reply is sent at once; a call goes on to the common handling.
std::variant<HttpReply, IncomingCall> check_request(const HttpRequest& request, bool have_webview);
// The same checks for the program, with the key compared as soon as the head has passed (context
// null: the web view is gone): the body is read (read_body, else request.body) and parsed only for a
// caller with the key.
std::variant<HttpReply, IncomingCall, KeyMismatch> check_request(const HttpRequest& request,
                                                                 const CallContext* context,
                                                                 const std::function<Bytes()>& read_body = {});

// A text reply (failed checks, wrong method).
HttpReply text_reply(int status, std::string text);
// The reply of the main path for a call's answer.
HttpReply answer_reply(const Answer& answer);

// A message of the fall-back path.
struct FallbackMessage {
    std::string cmd;  // a command that came as another JSON value: what JavaScript's String() names it
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    nlohmann::json payload;
    std::map<std::string, std::string> headers;  // options.headers, lower-case names
    bool custom_protocol_ipc_blocked = false;
    std::string key;
};
// Parses the text the page posted; the error text goes to the page console. A command that is
// missing or not a text still parses, named as the page's String() would name it ("undefined",
// "set_badge" for ["set_badge"], "[object Object]"); the access decision judges that name.
Result<FallbackMessage> parse_fallback_message(std::string_view text);

// The key of a message as the bridge writes it, as its last member: `,"__SHELL_INVOKE_KEY__":"<key>"}`
// at the end of the text (a key without quote or backslash); read from the end, nothing else looked at.
std::optional<std::string_view> tail_key(std::string_view text);
// The key of any message: from its end, else from a scan of the text that builds no tree. The
// error is what the page console gets: the parser's message for a text that does not parse, else
// the message's shape where it concerns the key (not an object; key missing or not a text).
Result<std::string> fallback_key(std::string_view text);

// A text for the page console.
struct ConsoleError {
    std::string text;
};
// The message handler's reading of a posted text: its key compared first (a mismatch is logged),
// and only a text with the key parsed into a message.
std::variant<FallbackMessage, ConsoleError, KeyMismatch> read_fallback_message(std::string_view text,
                                                                              const CallContext& context);

// Objects and arrays whose JSON text is longer than this go as JSON.parse('...').
inline constexpr std::size_t kInlineJsonLimit = 10240;

// A JavaScript single-quoted string literal holding text exactly.
std::string js_single_quoted(std::string_view text);
// A JavaScript expression that evaluates to the value: its JSON text, or for a large object or
// array JSON.parse of it; raw bytes as an array of byte values.
std::string inline_value(const Payload& value);
// "window.__SHELL_INTERNALS__.runCallback(<id>, <value>)" for an answer of a fall-back call.
std::string answer_script(const Answer& answer, std::uint32_t callback, std::uint32_t error);
// console.error with the text as a JSON string.
std::string console_error_script(std::string_view text);

// Replaces each placeholder of the template by its value, in one pass: a value is never scanned
// for further placeholders.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values);

// Scripts 1 to 5 of the injection order (window.ipc; isShell and the internals object; the sender
// with the invoke key; the metadata; the core script), filled in for a page of the web view `label`.
std::vector<std::string> bridge_scripts(std::string_view invoke_key, std::string_view label);


enum class CallOutcome {
    Unanswered,  // the key did not match: nothing is ever answered
    Refused,     // answered at once with a rejection text
    Dispatched,  // a handler took the call and answers through the resolver
};

// Byte-for-byte comparison, equal length required, in time independent of where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// The line written for a request whose key does not match; shows a short prefix of the received
// key and its length, never the expected key.
std::string key_mismatch_line(std::string_view received);

// Page text for a log line: at most `limit` bytes of it (cut at a character boundary), control
// characters escaped, and the whole length when it was cut.
std::string log_excerpt(std::string_view text, std::size_t limit = 200);

// The common handling: classify, compare the key, decide, split, route.
CallOutcome handle_call(const CallContext& context, IncomingCall call, const std::shared_ptr<Resolver>& resolver);

}  // namespace quenmar::bridge
