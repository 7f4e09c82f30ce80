// The bridge scripts as the window injects them: placeholders filled, the key only where it belongs.
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "bridge/bridge.hpp"
#include "scripts/scripts.hpp"

namespace {

using namespace quenmar::bridge;

// Counts overlapping hits too, because each search restarts one byte past the previous hit rather
// than past the whole match.
std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

TEST(BridgeScripts, FiveScriptsWithTheKeyOnlyInTheSender) {
    const std::string key = "rT<)9x]&f.^-+=:{}?@%";
    auto scripts = bridge_scripts(key, "main");
    ASSERT_EQ(scripts.size(), 5u);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(scripts[i].find("__QUENMAR_"), std::string::npos) << "script " << i;
        // Script 2 is the only one that may hold the key, and it holds it exactly once; no script
        // may keep an unfilled placeholder.
        EXPECT_EQ(count(scripts[i], key), i == 2 ? 1u : 0u) << "script " << i;
    }
    // The key can be searched for verbatim inside the double-quoted literal because it contains no
    // quote or backslash.
    EXPECT_NE(scripts[2].find("var invokeKey = \"" + key + "\";"), std::string::npos);
    EXPECT_NE(scripts[2].find("var osName = \"linux\";"), std::string::npos);
    EXPECT_NE(scripts[2].find("var fetchChannelDataCommand = \"plugin:__SHELL_CHANNEL__|fetch\";"), std::string::npos);
    EXPECT_NE(scripts[2].find("function processIpcMessage("), std::string::npos);  // the encoder went in
    // The window label must appear in two places in script 3, both as a quoted literal.
    EXPECT_EQ(count(scripts[3], "label: \"main\""), 2u);
    EXPECT_EQ(scripts[0], std::string(quenmar::scripts::ipc_message_handler()));
    EXPECT_EQ(scripts[4], std::string(quenmar::scripts::core()));
}

TEST(BridgeScripts, ValuesCannotLeaveTheirLiteral) {
    // A quote, a backslash and a newline in the key or the label must come out escaped, so each
    // value stays inside its own string literal.
    auto scripts = bridge_scripts("a\"b\\c\n", "x\"y");
    EXPECT_NE(scripts[2].find(R"(var invokeKey = "a\"b\\c\n";)"), std::string::npos);
    EXPECT_NE(scripts[3].find(R"(label: "x\"y")"), std::string::npos);
}

TEST(BridgeScripts, TemplateIsFilledInOnePass) {
    // Replaced text is not scanned again: the B written for A is not then turned into C. At
    // position 1 of xAAy, AA replaces both letters rather than A being replaced twice.
    EXPECT_EQ(fill_template("A B A", {{"A", "B"}, {"B", "C"}}), "B C B");
    EXPECT_EQ(fill_template("xAAy", {{"AA", "1"}, {"A", "2"}}), "x1y");
}

TEST(BridgeScripts, GlobalPageScriptsBundleFirstThenTheServicesMembers) {
    auto globals = quenmar::scripts::global_page_scripts();
    ASSERT_FALSE(globals.empty());
    EXPECT_NE(globals[0].find("window.__SHELL__ = {"), std::string::npos);
    // Each later script only adds a member to __SHELL__; these services' members come in this order.
    for (std::size_t i = 1; i < globals.size(); ++i)
        EXPECT_NE(globals[i].find("if (!shell) return;"), std::string::npos) << "script " << i;
    // next only moves forward, so each member must be found in a script after the one holding the
    // previous member; this checks their order as well as that they are there.
    std::size_t next = 1;
    for (const char* member : {"'deepLink'", "'dialog'", "'notification'", "'opener'", "'updater'", "'windowState'"}) {
        while (next < globals.size() && globals[next].find(member) == std::string::npos) ++next;
        EXPECT_LT(next, globals.size()) << member << " missing or out of order";
        ++next;
    }
}

}  // namespace
