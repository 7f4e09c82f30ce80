// Which document-start scripts run once per global, and that the guard keeps each source whole.
#include <gtest/gtest.h>

#include <set>

#include "bridge/page_script.hpp"

namespace {

using namespace quenmar::bridge;

// The name of the window property a guarded source tests, or "" for an unguarded one.
std::string guard_name(const std::string& source) {
    const std::string head = "if (window.";
    if (source.rfind(head, 0) != 0) return "";
    return source.substr(head.size(), source.find(' ', head.size()) - head.size());
}

TEST(PageScripts, OnlyTheSkippedOnesAreGuardedEachUnderANameOfItsOwn) {
    const std::vector<PageScript> scripts = {{"a();", OnReopen::Skip},
                                             {"b();", OnReopen::Rerun},
                                             {"c();", OnReopen::Skip},
                                             {"d();", OnReopen::Skip},
                                             {"e();", OnReopen::Rerun}};
    const auto sources = document_start_sources(scripts);
    ASSERT_EQ(sources.size(), scripts.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(scripts[i].source);
        if (scripts[i].reopen == OnReopen::Rerun) {
            EXPECT_EQ(sources[i], scripts[i].source);
            continue;
        }
        const std::string name = guard_name(sources[i]);
        ASSERT_FALSE(name.empty()) << sources[i];
        // A name shared with another script would stop that one on its first run.
        EXPECT_TRUE(names.insert(name).second) << name;
        // The first run marks the global before the source runs, without a way for a page to undo it.
        EXPECT_NE(sources[i].find("Object.defineProperty(window, '" + name + "', { value: true });\n"),
                  std::string::npos);
        EXPECT_NE(sources[i].find("\n" + scripts[i].source + "\n"), std::string::npos);
    }
    EXPECT_EQ(names.size(), 3u);
}

TEST(PageScripts, GuardKeepsTheSourceWholeAndItsLinesOneDown) {
    // (source, what must follow the guard's first line exactly)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x();", "x();\n}\n"},
        // A last line comment does not swallow the guard's closing brace.
        {"x(); // the end", "x(); // the end\n}\n"},
        {"(function () {\n  'use strict';\n})();\n", "(function () {\n  'use strict';\n})();\n\n}\n"},
        {"", "\n}\n"},
    };
    for (const auto& [source, rest] : cases) {
        SCOPED_TRACE(source);
        const std::string guarded = once_per_global(7, source);
        const auto first_line = guarded.find('\n');
        ASSERT_NE(first_line, std::string::npos);
        EXPECT_EQ(guarded.substr(0, first_line),
                  "if (window.__QUENMAR_ONCE_7__ !== true) { Object.defineProperty(window, '__QUENMAR_ONCE_7__', "
                  "{ value: true });");
        EXPECT_EQ(guarded.substr(first_line + 1), rest);
    }
}

}  // namespace
