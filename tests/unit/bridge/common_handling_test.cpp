// The common handling over the compiled-in permission table: key check, decision, split, routing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "access/access.hpp"
#include "common/format.hpp"
#include "bridge/bridge.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

constexpr std::string_view kKey = "0123456789abcdefghij";

struct Recorder {
    std::vector<Answer> answers;
    std::vector<std::string> log;
    std::vector<std::string> app_calls, notification_calls;

    std::shared_ptr<Resolver> resolver() {
        return std::make_shared<Resolver>([this](Answer a) { answers.push_back(std::move(a)); });
    }
};

struct Fixture : ::testing::Test {
    Recorder rec;
    // The notification service handles notify only; the dialog service handles nothing.
    CommandHandler notification = [this](Invoke& call) {
        rec.notification_calls.push_back(call.command);
        if (call.command != "notify") return false;
        call.resolver->resolve(nullptr);
        return true;
    };
    CommandHandler dialog;  // a service without commands
    CallContext context;

    void SetUp() override {
        static const auto authority = access::build_access_authority("quenmar.com");
        context.invoke_key = kKey;
        context.authority = authority.get();
        context.window_label = "main";
        context.webview_label = "main";
        context.find_plugin = [this](std::string_view name) -> const CommandHandler* {
            if (name == "notification") return &notification;
            if (name == "dialog") return &dialog;
            return nullptr;
        };
        context.app_handler = [this](Invoke& call) {
            rec.app_calls.push_back(call.command);
            if (call.command != "set_badge" && call.command != "retry") return false;
            call.resolver->resolve(nullptr);
            return true;
        };
        context.log = [this](std::string_view, const std::string& line) { rec.log.push_back(line); };
    }

    CallOutcome call(const char* origin, const char* command, std::string_view key = kKey) {
        IncomingCall c;
        c.command = command;
        c.payload = json::object();
        c.origin = *url::parse(origin);
        c.key = std::string(key);
        return handle_call(context, std::move(c), rec.resolver());
    }

    std::string rejection() const {
        if (rec.answers.size() != 1 || rec.answers[0].ok) return "<no single rejection>";
        return std::get<json>(rec.answers[0].value).get<std::string>();
    }
};

TEST_F(Fixture, PortalPageReachesItsCommands) {
    EXPECT_EQ(call("https://app.quenmar.com/dashboard", "set_badge"), CallOutcome::Dispatched);
    EXPECT_EQ(call("https://quenmar.com/x?y#z", "plugin:notification|notify"), CallOutcome::Dispatched);
    EXPECT_EQ(rec.app_calls, std::vector<std::string>{"set_badge"});
    EXPECT_EQ(rec.notification_calls, std::vector<std::string>{"notify"});  // the command part only
    ASSERT_EQ(rec.answers.size(), 2u);
    EXPECT_TRUE(rec.answers[0].ok && rec.answers[1].ok);
}

struct RefusalRow {
    const char* origin;
    const char* command;
    const char* text;
};

TEST_F(Fixture, Refusals) {
    const RefusalRow rows[] = {
        {"https://app.quenmar.com/", "retry", "Command retry not allowed by ACL"},
        {"https://app.quenmar.com/", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
        {"https://app.quenmar.com/", "plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
        {"https://app.quenmar.com/", "plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
        {"https://app.quenmar.com/", "plugin:window|start_dragging",
         "Command plugin:window|start_dragging not allowed by ACL"},
        // Granted, but the service has no such command.
        {"https://app.quenmar.com/", "plugin:notification|show", "Command show not found"},
        {"https://app.quenmar.com/", "plugin:notification|batch", "Command batch not found"},
        // Look-alike and foreign hosts, plain http.
        {"https://evilquenmar.com/", "set_badge", "Command set_badge not allowed by ACL"},
        {"https://quenmar.com.evil.net/", "plugin:notification|notify",
         "Command plugin:notification|notify not allowed by ACL"},
        {"http://app.quenmar.com/", "set_badge", "Command set_badge not allowed by ACL"},
        {"https://checkout.stripe.com/", "plugin:notification|notify",
         "Command plugin:notification|notify not allowed by ACL"},
        // The offline page may retry but not set the badge; another host of the shell's scheme is remote.
        {"shell://localhost/offline.html", "set_badge", "Command set_badge not allowed by ACL"},
        {"shell://other/offline.html", "retry", "Command retry not allowed by ACL"},
        // Ungranted names are refused before anything looks for them.
        {"https://app.quenmar.com/", "plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"},
        {"https://app.quenmar.com/", "no_such_command", "Command no_such_command not allowed by ACL"},
        // A granted module that is not registered.
        {"shell://localhost/offline.html", "plugin:path|join", "plugin path not found"},
        // The fetch channel passes the decision; nothing registered answers it here.
        {"https://evilquenmar.com/", "plugin:__SHELL_CHANNEL__|fetch", "plugin __SHELL_CHANNEL__ not found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.origin) + " " + row.command);
        rec.answers.clear();
        EXPECT_EQ(call(row.origin, row.command), CallOutcome::Refused);
        EXPECT_EQ(rejection(), row.text);
    }
    EXPECT_TRUE(rec.app_calls.empty());
    EXPECT_TRUE(rec.log.empty());  // refusals are not logged
}

TEST_F(Fixture, OfflinePageRetries) {
    EXPECT_EQ(call("shell://localhost/offline.html", "retry"), CallOutcome::Dispatched);
    EXPECT_EQ(rec.app_calls, std::vector<std::string>{"retry"});
}

TEST_F(Fixture, UnhandledApplicationCommandIsNotFoundWithTheFullName) {
    context.app_handler = [](Invoke&) { return false; };
    EXPECT_EQ(call("https://app.quenmar.com/", "set_badge"), CallOutcome::Refused);
    EXPECT_EQ(rejection(), "Command set_badge not found");
}

// A handler that throws does not unwind out of the bridge (into GLib): its call is answered with
// the failure, unless it was answered already, and the failure is logged.
TEST_F(Fixture, HandlerThatThrowsAnswersItsCall) {
    struct Row {
        const char* command;
        CommandHandler handler;
        bool answered_first;
        const char* text;
    };
    const Row rows[] = {
        {"set_badge", [](Invoke&) -> bool { throw std::runtime_error("bozuk argüman"); }, false, "bozuk argüman"},
        {"plugin:notification|notify", [](Invoke&) -> bool { throw 7; }, false, "unknown error"},
        {"set_badge",
         [](Invoke& call) -> bool {
             call.resolver->resolve(nullptr);
             throw std::runtime_error("sonra");
         },
         true, "sonra"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        rec.answers.clear();
        rec.log.clear();
        context.app_handler = row.handler;
        notification = row.handler;
        EXPECT_EQ(call("https://app.quenmar.com/", row.command), CallOutcome::Refused);
        ASSERT_EQ(rec.answers.size(), 1u);
        if (row.answered_first) EXPECT_TRUE(rec.answers[0].ok);
        else EXPECT_EQ(rejection(), row.text);
        ASSERT_EQ(rec.log.size(), 1u);
        EXPECT_EQ(rec.log[0], quenmar::format("ipc: {} komutu bir hata fırlattı: {}", row.command, row.text));
    }
}

// Every call past the key check is answered exactly once: a handler that lets go of the resolver
// unanswered gets its call rejected, with the name the page called.
TEST_F(Fixture, CallLetGoUnansweredIsRejected) {
    const CommandHandler silent = [](Invoke&) { return true; };
    const CommandHandler twice = [](Invoke& call) {
        call.resolver->resolve(1);
        call.resolver->reject("ikinci");
        return true;
    };
    struct Row {
        const char* command;
        const CommandHandler* handler;
        bool ok;
        const char* text;
    };
    const Row rows[] = {
        {"set_badge", &silent, false, "Command set_badge returned without an answer"},
        {"plugin:notification|notify", &silent, false, "Command plugin:notification|notify returned without an answer"},
        {"set_badge", &twice, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        rec.answers.clear();
        context.app_handler = *row.handler;
        notification = *row.handler;
        EXPECT_EQ(call("https://app.quenmar.com/", row.command), CallOutcome::Dispatched);
        ASSERT_EQ(rec.answers.size(), 1u);
        if (row.ok) EXPECT_EQ(std::get<json>(rec.answers[0].value), json(1));
        else EXPECT_EQ(rejection(), row.text);
    }
}

// A handler that keeps the resolver (long work) answers later; only when the last holder lets go
// unanswered is the call rejected.
TEST_F(Fixture, KeptResolverAnswersWhenItIsDone) {
    std::shared_ptr<Resolver> kept;
    context.app_handler = [&kept](Invoke& call) {
        kept = call.resolver;
        return true;
    };
    EXPECT_EQ(call("https://app.quenmar.com/", "set_badge"), CallOutcome::Dispatched);
    EXPECT_TRUE(rec.answers.empty());
    kept->resolve("bitti");
    kept.reset();
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(std::get<json>(rec.answers[0].value), json("bitti"));

    rec.answers.clear();
    EXPECT_EQ(call("https://app.quenmar.com/", "set_badge"), CallOutcome::Dispatched);
    auto second = kept;
    kept.reset();
    EXPECT_TRUE(rec.answers.empty());
    second.reset();
    EXPECT_EQ(rejection(), "Command set_badge returned without an answer");
}

TEST_F(Fixture, OtherWindowIsRefused) {
    context.window_label = "other";
    context.webview_label = "other";
    EXPECT_EQ(call("https://app.quenmar.com/", "set_badge"), CallOutcome::Refused);
    EXPECT_EQ(rejection(), "Command set_badge not allowed by ACL");
}

TEST_F(Fixture, WrongKeyIsNeverAnswered) {
    // Wrong in the first, a middle or the last character, too short, empty, too long.
    const std::string_view keys[] = {"X123456789abcdefghij", "0123456789Abcdefghij", "0123456789abcdefghiJ",
                                     "0123456789abcdefghi", "", "0123456789abcdefghijk"};
    for (std::string_view key : keys) {
        EXPECT_EQ(call("https://app.quenmar.com/", "set_badge", key), CallOutcome::Unanswered) << key;
    }
    EXPECT_TRUE(rec.answers.empty());
    EXPECT_TRUE(rec.app_calls.empty());
    ASSERT_EQ(rec.log.size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // The received key is shown, quoted; the expected one nowhere else in the line.
        std::string line = rec.log[i];
        const std::string shown = "\"" + std::string(keys[i]) + "\"";
        const auto at = line.find(shown);
        ASSERT_NE(at, std::string::npos) << line;
        line.erase(at, shown.size());
        EXPECT_EQ(line.find(kKey), std::string::npos) << rec.log[i];
    }
}

TEST_F(Fixture, MismatchLineStaysOneLine) {
    const std::string line = key_mismatch_line("evil\nsecond line\r\x1b[2J");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_NE(line.find("evil\\nsecond line"), std::string::npos);
}

// A page sends keys and command names of any length; the lines show a prefix and the length.
TEST_F(Fixture, LogLinesStayShort) {
    EXPECT_EQ(key_mismatch_line("WrongKeyTop0123456.."),
              "ipc: çağrı anahtarı uyuşmuyor; gelen anahtar: \"WrongKeyTop0123456..\" (20 bayt)");
    const std::string huge(16 << 20, 'k');
    EXPECT_EQ(key_mismatch_line(huge), "ipc: çağrı anahtarı uyuşmuyor; gelen anahtar: \"" + std::string(32, 'k') +
                                           "\"… (16777216 bayt)");
    // Worst case: every shown byte escaped; a cut never splits a UTF-8 sequence.
    EXPECT_LT(key_mismatch_line(std::string(1 << 20, '\x01')).size(), 300u);
    const std::string turkish = std::string(31, 'a') + "ğğ";
    EXPECT_EQ(key_mismatch_line(turkish),
              "ipc: çağrı anahtarı uyuşmuyor; gelen anahtar: \"" + std::string(31, 'a') + "\"… (35 bayt)");
    EXPECT_EQ(log_excerpt("set_badge"), "set_badge");
    EXPECT_EQ(log_excerpt("a\nb\x7f"), "a\\x0ab\\x7f");
    EXPECT_EQ(log_excerpt(std::string(5000, 'x'), 10), std::string(10, 'x') + "… (5000 bayt)");

    context.app_handler = [](Invoke&) -> bool { throw std::runtime_error(std::string(1 << 20, 'e')); };
    // Bars after the command's name still name the command.
    const std::string name = "plugin:notification|notify|" + std::string(1 << 20, 'n');
    notification = context.app_handler;
    for (const std::string& command : {std::string("set_badge"), name}) {
        rec.log.clear();
        IncomingCall c;
        c.command = command;
        c.origin = *url::parse("https://app.quenmar.com/");
        c.key = std::string(kKey);
        handle_call(context, std::move(c), rec.resolver());
        ASSERT_EQ(rec.log.size(), 1u);
        EXPECT_LT(rec.log[0].size(), 500u);
    }
}

// A fall-back message whose command is not a text, end to end through the common handling: the
// name String() gives it is judged like any other, so a granted one runs and a refusal names only
// what the page may not call. The whole way (parse, decide, answer, let go of the tree) keeps to a
// small stack, with the right key as with a wrong one, for a command and a payload 100,000 deep.
TEST_F(Fixture, CommandThatIsNotATextIsJudgedByItsName) {
    const std::string deep = std::string(100000, '[') + R"("set_badge")" + std::string(100000, ']');
    const std::string deep_payload = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* origin;
        std::string cmd, payload;
        std::string ran;       // the command a handler got, or empty
        std::string refusal;   // the rejection text, or empty
    };
    const char* portal = "https://app.quenmar.com/dashboard";
    const std::vector<Row> rows = {
        {portal, R"(["set_badge"])", "{}", "set_badge", ""},
        {portal, R"({"toString":1,"x":"set_badge"})", "{}", "", ""},  // no name: the message does not parse
        {portal, R"(["plugin:notification|notify"])", "{}", "notify", ""},
        {portal, deep, deep_payload, "set_badge", ""},
        {portal, R"({"a":"set_badge"})", "{}", "", "Command [object Object] not allowed by ACL"},
        {portal, R"(["retry"])", "{}", "", "Command retry not allowed by ACL"},
        {portal, "5", "{}", "", "Command 5 not allowed by ACL"},
        {portal, "null", "{}", "", "Command null not allowed by ACL"},
        {portal, R"(["set","badge"])", "{}", "", "Command set,badge not allowed by ACL"},
        {"shell://localhost/offline.html", R"([["retry"]])", "{}", "retry", ""},
        {"shell://localhost/offline.html", deep, "{}", "", "Command set_badge not allowed by ACL"},
        {"https://checkout.stripe.com/pay", deep, deep_payload, "", "Command set_badge not allowed by ACL"},
    };
    for (const Row& row : rows) {
        for (std::string_view key : {kKey, std::string_view("wrong")}) {
            const std::string shown = row.cmd.substr(0, 40) + " from " + row.origin + " with key " + std::string(key);
            rec = Recorder{};
            std::optional<CallOutcome> outcome;
            quenmar::testing::on_small_stack([&] {
                auto m = parse_fallback_message(R"({"cmd":)" + row.cmd + R"(,"callback":1,"error":2,"payload":)" +
                                                row.payload + R"(,"__SHELL_INVOKE_KEY__":")" + std::string(key) + "\"}");
                if (!m) return;
                IncomingCall c;
                c.command = std::move(m->cmd);
                c.payload = std::move(m->payload);
                c.origin = *url::parse(row.origin);
                c.key = std::move(m->key);
                outcome = handle_call(context, std::move(c), rec.resolver());
            });
            if (row.ran.empty() && row.refusal.empty()) {
                EXPECT_FALSE(outcome) << shown;
                continue;
            }
            ASSERT_TRUE(outcome) << shown;
            if (key != kKey) {
                EXPECT_EQ(*outcome, CallOutcome::Unanswered) << shown;
                EXPECT_TRUE(rec.answers.empty()) << shown;
                EXPECT_EQ(rec.log.size(), 1u) << shown;
            } else if (!row.ran.empty()) {
                EXPECT_EQ(*outcome, CallOutcome::Dispatched) << shown;
                const auto& calls = row.ran == "notify" ? rec.notification_calls : rec.app_calls;
                EXPECT_EQ(calls, std::vector<std::string>{row.ran}) << shown;
                ASSERT_EQ(rec.answers.size(), 1u) << shown;
                EXPECT_TRUE(rec.answers[0].ok) << shown;
            } else {
                EXPECT_EQ(*outcome, CallOutcome::Refused) << shown;
                EXPECT_EQ(rejection(), row.refusal) << shown;
                EXPECT_TRUE(rec.app_calls.empty() && rec.notification_calls.empty()) << shown;
            }
        }
    }
}

TEST(Keys, ComparedWholly) {
    EXPECT_TRUE(keys_equal("abc", "abc"));
    EXPECT_FALSE(keys_equal("abc", "abd"));
    EXPECT_FALSE(keys_equal("xbc", "abc"));
    EXPECT_FALSE(keys_equal("axc", "abc"));
    EXPECT_FALSE(keys_equal("abc", "ab"));
    EXPECT_FALSE(keys_equal("ab", "abc"));
    EXPECT_FALSE(keys_equal(std::string_view("a\0c", 3), "abc"));
}

}  // namespace
