// Window and web-view label patterns.
#include <gtest/gtest.h>

#include "access/access.hpp"

namespace {

using quenmar::access::Glob;

// Each case pins one rule. A pattern must match the whole label, and letter case counts. "*"
// covers any run, including an empty one. "?" is one character even when its UTF-8 form takes two
// bytes. Classes take ranges and "!" or "^" for negation, and a "]" first or a "-" last stands for
// itself. "." is a plain character.
TEST(AccessGlob, MatchesWholeLabelsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } const cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"m*", "main", true},
        {"*n", "main", true},
        {"m*n", "mn", true},
        {"m*n", "main-window", false},
        {"*-*", "side-panel", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"**", "x", true},
        {"?", "", false},
        {"?", "m", true},
        {"m??n", "main", true},
        {"m??n", "maain", false},
        {"?", "ç", true},  // one character, two bytes
        {"[mw]ain", "main", true},
        {"[mw]ain", "wain", true},
        {"[mw]ain", "Main", false},
        {"win[0-9]", "win7", true},
        {"win[0-9]", "winx", false},
        {"win[!0-9]", "winx", true},
        {"win[^0-9]", "win7", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[*]", "*", true},
        {"[*]", "x", false},
        {"a.b", "a.b", true},
        {"a.b", "axb", false},
    };
    for (const auto& c : cases) {
        auto g = Glob::compile(c.pattern);
        ASSERT_TRUE(g) << c.pattern;
        EXPECT_EQ(g->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
        // text() must give back the pattern exactly as written, so a compiled glob prints as its
        // source.
        EXPECT_EQ(g->text(), c.pattern);
    }
}

TEST(AccessGlob, MalformedClassesAreErrors) {
    // Each of these makes compile return an empty result instead of a glob: an unclosed "[",
    // whether alone, at the end or after members, as well as "[!]" and the reversed range "z-a".
    for (const char* bad : {"[", "main[", "[abc", "[!]", "[z-a]"}) EXPECT_FALSE(Glob::compile(bad)) << bad;
}

}  // namespace
