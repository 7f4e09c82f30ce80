#pragma once
// One page-command call as the bridge hands it to a command handler. Pure: no toolkit types, so
// handlers and their argument checks are unit-tested without a display.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quenmar::bridge {

using Bytes = std::vector<std::uint8_t>;
// A command's arguments or result: JSON, or raw bytes (application/octet-stream).
using Payload = std::variant<nlohmann::json, Bytes>;

// The answer of one call: a result, or a rejection text.
struct Answer {
    bool ok = true;
    Payload value;  // on failure: a JSON string with the rejection text
};

// What a call whose handler let go of it unanswered is rejected with.
inline std::string unanswered_text(const std::string& command) {
    return "Command " + command + " returned without an answer";
}

// Answers a call exactly once, from any thread; later answers are dropped.
// The deliver function is the bridge's; it posts the answer back to the main thread.
class Resolver {
public:
    explicit Resolver(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    // A call that is owed an answer and was never answered is rejected: the page's promise settles.
    ~Resolver() {
        if (!owed_ || done_.load()) return;
        try {
            reject(unanswered_text(*owed_));
        } catch (...) {
            // Nothing unwinds out of a destructor; the page's call then stays open.
        }
    }
    // From here on the call `command` is owed an answer (the bridge says so once the caller's key
    // checks out; a call with a wrong key is never answered).
    void expect_answer(std::string command) { owed_ = std::move(command); }
    void resolve(nlohmann::json value) { finish(Answer{true, std::move(value)}); }
    void resolve_bytes(Bytes value) { finish(Answer{true, std::move(value)}); }
    void reject(std::string text) { finish(Answer{false, nlohmann::json(std::move(text))}); }
private:
    void finish(Answer a) {
        if (!done_.exchange(true)) deliver_(std::move(a));
    }
    std::function<void(Answer)> deliver_;
    std::atomic<bool> done_{false};
    std::optional<std::string> owed_;
};

struct Invoke {
    std::string command;                        // app command name, or the part after "|" for a service
    Payload payload;                            // arguments (JSON object, or bytes)
    std::map<std::string, std::string> headers; // request headers handed to the command
    std::string window_label;                   // calling window ("main")
    std::shared_ptr<Resolver> resolver;
};

// Returns true when it handles the command (it then answers through the resolver, exactly once; a
// resolver let go of unanswered rejects the call).
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace quenmar::bridge
