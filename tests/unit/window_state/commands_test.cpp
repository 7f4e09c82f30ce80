// The service's page commands: arguments, rejection texts, and what they do.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "fake_window.hpp"
#include "support/files.hpp"

namespace {

using namespace wstest;
using nlohmann::json;

// The outcome of one command call: the answer, if the resolver was called, and the handler's own
// return value.
struct Call {
    std::optional<bridge::Answer> answer;
    bool handled = false;
};

// out is captured by reference, so only an answer given before invoke returns reaches the returned
// Call.
Call invoke(const bridge::CommandHandler& handler, const std::string& command, bridge::Payload payload) {
    Call out;
    auto resolver = std::make_shared<bridge::Resolver>([&out](bridge::Answer a) { out.answer = std::move(a); });
    bridge::Invoke call{command, std::move(payload), {}, "main", resolver};
    out.handled = handler(call);
    return out;
}

// Returns "<not rejected>" when there is no answer or the answer succeeded, so a mismatch shows up
// clearly in the EXPECT_EQ output.
std::string rejection(const Call& c) {
    if (!c.answer || c.answer->ok) return "<not rejected>";
    return std::get<json>(c.answer->value).get<std::string>();
}

bool resolved_null(const Call& c) { return c.answer && c.answer->ok && std::get<json>(c.answer->value).is_null(); }

class WindowStateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's to give each test its own directory; the cfg subdirectory of
        // file_ is not created here.
        char tmpl[] = "/tmp/window-state-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        file_ = root_ / "cfg" / ".window-state.json";
        store_ = std::make_shared<WindowStateStore>();
        // The path callback fails while no_path_ is set, which lets a test reach the path-error
        // rejection; the window finder knows only main_.
        handler_ = window_state_commands(store_, [this]() -> Result<std::string> {
            if (no_path_) return fail("unknown path");
            return file_.string();
        }, finder({&main_}));
    }
    // Removes the temporary directory together with any state file a test wrote.
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string file_text() const { return quenmar::testing::read_file(file_); }

    std::filesystem::path root_, file_;
    std::shared_ptr<WindowStateStore> store_;
    FakeWindow main_;
    bool no_path_ = false;
    bridge::CommandHandler handler_;
};

TEST_F(WindowStateCommands, Filename) {
    // The command answers with the bare file name; a command name the handler does not know comes
    // back unhandled.
    auto c = invoke(handler_, "filename", json::object());
    ASSERT_TRUE(c.handled);
    ASSERT_TRUE(c.answer && c.answer->ok);
    EXPECT_EQ(std::get<json>(c.answer->value), ".window-state.json");
    EXPECT_FALSE(invoke(handler_, "save_state", json::object()).handled);
}

TEST_F(WindowStateCommands, Rejections) {
    // Flag checks run before the label lookup: with label "nope", flags 64 rejects on the flags,
    // and without flags it rejects on the label.
    const std::tuple<const char*, bridge::Payload, const char*> rows[] = {
        {"save_window_state", json{{"flags", 64}}, "Invalid state flags bits: 64"},
        {"save_window_state", json{{"flags", 4294967295u}}, "Invalid state flags bits: 4294967295"},
        {"save_window_state", json{{"flags", -1}},
         "invalid args `flags` for command `save_window_state`: invalid value: integer `-1`, expected u32"},
        {"save_window_state", json{{"flags", 1.5}},
         "invalid args `flags` for command `save_window_state`: invalid type: floating point `1.5`, expected u32"},
        {"save_window_state", json{{"flags", "63"}},
         "invalid args `flags` for command `save_window_state`: invalid type: string \"63\", expected u32"},
        {"save_window_state", bridge::Bytes{1},
         "invalid args `flags` for command `save_window_state`: command save_window_state expected a value for key "
         "flags but the IPC call used a bytes payload"},
        {"restore_state", json{{"flags", 1}},
         "invalid args `label` for command `restore_state`: command restore_state missing required key label"},
        {"restore_state", json{{"label", 5}},
         "invalid args `label` for command `restore_state`: invalid type: integer `5`, expected a string"},
        {"restore_state", json{{"label", "main"}, {"flags", 100}}, "Invalid state flags bits: 100"},
        {"restore_state", json{{"label", "nope"}}, "Couldn't find window with label: nope"},
        {"restore_state", json{{"label", "nope"}, {"flags", 64}}, "Invalid state flags bits: 64"},
    };
    for (const auto& [command, payload, want] : rows) {
        auto c = invoke(handler_, command, payload);
        EXPECT_TRUE(c.handled);
        EXPECT_EQ(rejection(c), want) << command;
    }
    // No rejected call wrote the state file or changed the window.
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_TRUE(main_.log.empty());
}

TEST_F(WindowStateCommands, SaveWritesWithTheMask) {
    // The cache starts with a default record for "main", so a save with only the SIZE bit changes
    // width and height alone.
    store_->replace_cache({{"main", SavedWindowState{}}});
    main_.size = {900, 650};
    main_.position = {3, 4};
    main_.fullscreen = true;
    main_.visible = true;

    // Only the size.
    ASSERT_TRUE(resolved_null(invoke(handler_, "save_window_state", json{{"flags", SIZE}})));
    SavedWindowState want;
    want.width = 900;
    want.height = 650;
    EXPECT_EQ(file_text(), render_window_states({{"main", want}}));

    // Absent or null flags: everything.
    for (const json& args : {json::object(), json{{"flags", nullptr}}}) {
        ASSERT_TRUE(resolved_null(invoke(handler_, "save_window_state", args))) << args.dump();
        want.x = 3;
        want.y = 4;
        want.fullscreen = true;
        EXPECT_EQ(file_text(), render_window_states({{"main", want}})) << args.dump();
    }

    // A failing path provider and a failing window query each reject with their own message.
    no_path_ = true;
    EXPECT_EQ(rejection(invoke(handler_, "save_window_state", json::object())), "unknown path");
    no_path_ = false;
    main_.fail = "is_fullscreen";
    EXPECT_EQ(rejection(invoke(handler_, "save_window_state", json::object())), "is_fullscreen failed");
}

TEST_F(WindowStateCommands, RestoreAppliesWithTheMask) {
    SavedWindowState s;
    s.width = 700;
    s.height = 500;
    s.x = 10;
    s.y = 20;
    store_->replace_cache({{"main", s}});
    // Only the masked steps run, with the move before the resize.
    ASSERT_TRUE(resolved_null(invoke(handler_, "restore_state", json{{"label", "main"}, {"flags", SIZE | POSITION}})));
    EXPECT_EQ(main_.log, (std::vector<std::string>{"move 10 20", "size 700 500"}));

    main_.log.clear();
    // With show failing, every earlier step of a full restore has already run, in order, when the
    // call rejects.
    main_.fail = "show";
    EXPECT_EQ(rejection(invoke(handler_, "restore_state", json{{"label", "main"}})), "show failed");
    EXPECT_EQ(main_.log, (std::vector<std::string>{"decorations true", "move 10 20", "size 700 500", "fullscreen false"}));
}

}  // namespace
