// URL Pattern behaviour the shell relies on beyond the shared data: remote grant patterns,
// compiling from an adjusted constructor string, long input, and the regular-expression limits.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "urlpattern/urlpattern.hpp"

namespace {

using namespace quenmar;
using urlpattern::UrlPattern;

bool matches(const UrlPattern& p, const std::string& address) {
    auto u = url::parse(address);
    EXPECT_TRUE(u.has_value()) << address;
    return u && p.test(*u);
}

TEST(UrlPatternGrants, SubdomainAndExactHost) {
    auto any_sub = UrlPattern::parse("https://*.example.com");
    auto exact = UrlPattern::parse("https://example.com");
    ASSERT_TRUE(any_sub.has_value()) << any_sub.error().message;
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(any_sub->protocol(), "https");
    EXPECT_EQ(any_sub->hostname(), "*.example.com");
    EXPECT_EQ(any_sub->port(), "");  // a host without a port means the default port only
    EXPECT_EQ(any_sub->pathname(), "*");
    EXPECT_EQ(any_sub->search(), "*");
    EXPECT_EQ(any_sub->hash(), "*");

    struct Case {
        const char* address;
        bool sub, host;
    };
    const Case cases[] = {
        {"https://a.example.com/", true, false},
        {"https://a.b.example.com/deep/path?q=1#f", true, false},
        {"https://A.EXAMPLE.COM/", true, false},
        {"https://example.com/", false, true},
        {"https://example.com/any?x#y", false, true},
        {"https://example.com:443/", false, true},   // default port
        {"https://example.com:8443/", false, false}, // another port
        {"http://a.example.com/", false, false},
        {"http://example.com/", false, false},
        {"https://aexample.com/", false, false},          // the domain's text without the dot
        {"https://a.example.com.evil.org/", false, false}, // the domain as a prefix
        {"https://example.community/", false, false},
        {"https://user:pw@a.example.com/", true, false},  // credentials are any ("*")
        {"shell://localhost/offline.html", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(*any_sub, c.address), c.sub) << c.address;
        EXPECT_EQ(matches(*exact, c.address), c.host) << c.address;
    }
}

TEST(UrlPatternGrants, AdjustedConstructorStringCompiles) {
    // The access decision widens an absent, empty or "/" pathname and an absent or empty search
    // and hash to "*" before compiling.
    auto init = urlpattern::parse_constructor_string("https://example.com/?#");
    ASSERT_TRUE(init.has_value()) << init.error().message;
    EXPECT_EQ(init->protocol, "https");
    EXPECT_EQ(init->hostname, "example.com");
    EXPECT_EQ(init->pathname, "/");
    EXPECT_EQ(init->search, "");
    EXPECT_EQ(init->hash, "");
    auto strict = UrlPattern::from_init(*init);
    ASSERT_TRUE(strict.has_value());
    EXPECT_FALSE(matches(*strict, "https://example.com/page"));
    init->pathname = "*";
    init->search = "*";
    init->hash = "*";
    auto widened = UrlPattern::from_init(*init);
    ASSERT_TRUE(widened.has_value()) << widened.error().message;
    EXPECT_TRUE(matches(*widened, "https://example.com/page?x=1#top"));
    EXPECT_FALSE(matches(*widened, "https://other.com/page"));
}

TEST(UrlPatternMatch, ExecGroups) {
    auto p = UrlPattern::parse("https://:sub.example.com/items/:id(\\d+){/:rest}*");
    ASSERT_TRUE(p.has_value()) << p.error().message;
    auto r = p->match(urlpattern::Input(std::string("https://shop.example.com/items/42/a/b")));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    const auto& m = **r;
    EXPECT_EQ(m.hostname.groups, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"sub", "shop"}}));
    EXPECT_EQ(m.pathname.groups,
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"id", "42"}, {"rest", "a/b"}}));
    EXPECT_TRUE(p->has_regexp_groups());
    auto none = p->match(urlpattern::Input(std::string("https://shop.example.com/items/x")));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(UrlPatternMatch, LongInputNeitherCrashesNorMatchesWrongly) {
    const std::string big(1 << 20, 'a');
    auto sub = UrlPattern::parse("https://*.example.com");
    ASSERT_TRUE(sub.has_value());
    EXPECT_TRUE(matches(*sub, "https://" + big + ".example.com/" + big));
    EXPECT_FALSE(matches(*sub, "https://" + big + ".example.org/"));
    // Named segments need no regular expression either.
    auto general = UrlPattern::parse("https://example.com/:a/:b");
    ASSERT_TRUE(general.has_value());
    EXPECT_TRUE(matches(*general, "https://example.com/x/y"));
    EXPECT_TRUE(matches(*general, "https://example.com/" + big + "/y"));
    EXPECT_FALSE(matches(*general, "https://example.com/" + big + "/y/z"));
    // So does a custom regular expression.
    auto custom = UrlPattern::parse("https://example.com/:a([a-z]+)/:b");
    ASSERT_TRUE(custom.has_value());
    EXPECT_TRUE(matches(*custom, "https://example.com/x/y"));
    EXPECT_TRUE(matches(*custom, "https://example.com/" + big + "/y"));
    EXPECT_FALSE(matches(*custom, "https://example.com/" + big + "0/y"));
}

// Builds the pattern on a thread of its own and gives up after `limit`: a construction that does
// not finish is a failure, not a hung test run.
std::optional<Result<UrlPattern>> build_within(std::chrono::seconds limit, std::string pattern) {
    auto done = std::make_shared<std::promise<Result<UrlPattern>>>();
    auto ready = done->get_future();
    std::thread([done, pattern = std::move(pattern)] { done->set_value(UrlPattern::parse(pattern)); }).detach();
    if (ready.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return ready.get();
}

TEST(UrlPatternCost, ConstructionIsLinearInThePattern) {
    struct Case {
        const char* what;
        std::string pattern;
        const char* matching;  // an address the pattern matches, or nullptr
    };
    const std::string stars(32, '*');
    const std::string text(128 * 1024, 'a');
    std::string segments;
    for (int i = 0; i < 4096; ++i) segments += "/:p" + std::to_string(i) + "*";
    const Case cases[] = {
        {"wildcards in the protocol", stars + "://example.com/", "https://example.com/"},
        {"wildcards and text in the protocol", stars + "x" + stars + "://example.com/", nullptr},
        {"wildcards in the path", "https://example.com/" + stars + "x", "https://example.com/abcx"},
        {"a 128 KiB path", "https://example.com/" + text, nullptr},
        {"a 128 KiB path of wildcards", "https://example.com/" + std::string(128 * 1024, '*'), "https://example.com/z"},
        {"4096 repeated named groups", "https://example.com" + segments, "https://example.com/a/b/c"},
        {"nested quantifiers in a custom protocol", "(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*(h*)*x://e/",
         nullptr},
    };
    for (const auto& c : cases) {
        auto built = build_within(std::chrono::seconds(20), c.pattern);
        ASSERT_TRUE(built) << c.what << ": construction did not finish";
        ASSERT_TRUE(built->has_value()) << c.what << ": " << built->error().message;
        if (c.matching) {
            EXPECT_TRUE(matches(**built, c.matching)) << c.what;
        }
    }
    auto path = UrlPattern::parse("https://example.com/" + text);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(matches(*path, "https://example.com/" + text));
    EXPECT_FALSE(matches(*path, "https://example.com/" + text + "a"));
}

// Runs fn on a thread of its own and gives up after `limit`: work that does not finish is a
// failure, not a hung test run.
template <class F>
std::optional<bool> within(std::chrono::seconds limit, F fn) {
    auto done = std::make_shared<std::promise<bool>>();
    auto ready = done->get_future();
    std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
    if (ready.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return ready.get();
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    return 0;
}

TEST(UrlPatternCost, FailingMatchIsLinearInPatternAndInput) {
    // Sixteen wildcards and no "b" in the path: a backtracking matcher that does not remember the
    // positions it has tried goes through every way of placing them before it fails.
    std::string pattern = "https://example.com/";
    for (int i = 0; i < 16; ++i) pattern += "*a";
    auto parsed = UrlPattern::parse(pattern + "b");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    auto p = std::make_shared<const UrlPattern>(std::move(*parsed));  // outlives a match that never ends
    const std::string path = "https://example.com/" + std::string(63, 'a');
    const std::string found = "https://example.com/" + std::string(40, 'a') + "b";
    for (const auto& [address, want] : {std::pair{path, false}, std::pair{found, true}}) {
        auto u = url::parse(address);
        ASSERT_TRUE(u.has_value());
        auto got = within(std::chrono::seconds(10), [p, u = *u] { return p->test(u); });
        ASSERT_TRUE(got) << address << ": the match did not finish";
        EXPECT_EQ(*got, want) << address;
    }
}

TEST(UrlPatternCost, MatchMemoryIsBounded) {
    // 4096 repeated groups against a 1 MiB path with an empty segment, which none of them takes:
    // the positions tried would need gigabytes of memory, so the matcher gives up first.
    std::string segments;
    for (int i = 0; i < 4096; ++i) segments += "/:p" + std::to_string(i) + "*";
    auto parsed = UrlPattern::parse("https://example.com" + segments);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    auto p = std::make_shared<const UrlPattern>(std::move(*parsed));
    auto u = url::parse("https://example.com/" + std::string(1 << 20, 'a') + "//b");
    ASSERT_TRUE(u.has_value());
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is in use now
    const std::size_t before = status_bytes("VmRSS:");
    ASSERT_GT(before, 0u);
    auto got = within(std::chrono::seconds(20), [p, u = *u] { return p->test(u); });
    const std::size_t peak = status_bytes("VmHWM:");
    EXPECT_LT(peak - before, std::size_t(64) << 20) << "peak " << (peak >> 20) << " MiB, before " << (before >> 20);
    ASSERT_TRUE(got) << "the match did not finish";
    EXPECT_FALSE(*got);
}

TEST(UrlPatternCost, LongCustomRegularExpressionIsRefusedWithAReason) {
    const std::string text(128 * 1024, 'a');
    for (const std::string& pattern : {"https://example.com/" + text + "(b)", "https://example.com/(" + text + ")",
                                       "(" + text + ")://example.com/"}) {
        auto p = UrlPattern::parse(pattern);
        ASSERT_FALSE(p.has_value());
        EXPECT_NE(p.error().message.find("too long for a regular expression"), std::string::npos) << p.error().message;
    }
    // Up to the bound it compiles.
    auto fits = UrlPattern::parse("https://example.com/" + std::string(3000, 'a') + "(b+)");
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_TRUE(matches(*fits, "https://example.com/" + std::string(3000, 'a') + "bb"));
}

TEST(UrlPatternGrants, PathTextThatDotDotCancelsIsEmpty) {
    for (const char* pattern : {"https://e.com/*x/../", "https://e.com/:a{x/..}"}) {
        auto p = UrlPattern::parse(pattern);
        ASSERT_TRUE(p.has_value()) << pattern << ": " << p.error().message;
        EXPECT_TRUE(matches(*p, "https://e.com/anything")) << pattern;
    }
}

TEST(UrlPatternErrors, RejectedPatternsSayWhy) {
    struct Case {
        const char* pattern;
        const char* says;
    };
    const Case cases[] = {
        {"/relative", "base URL"},
        {"https://example.com/((?<=a)b)", "lookbehind"},
        {"https://example.com/(\\p{L}+)", "property escape"},
        {"https://example.com/([\\d&&[0-5]])", "unsupported regular expression feature"},
        {"https://example.com/(\\m)", "invalid regular expression"},
        {"https://example.com/:a(x)(\\1)", "back reference"},
        {"https://example.com/:id/:id", "duplicate"},
        {"https://exa mple.com/", "hostname"},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::parse(c.pattern);
        ASSERT_FALSE(p.has_value()) << c.pattern;
        EXPECT_NE(p.error().message.find(c.says), std::string::npos) << c.pattern << ": " << p.error().message;
    }
}

TEST(UrlPatternMatch, IgnoreCaseAppliesToPathSearchAndHash) {
    urlpattern::Init init;
    init.protocol = "https";
    init.hostname = "example.com";
    init.pathname = "/Docs/*";
    init.search = "Q";
    init.hash = "H";
    auto p = UrlPattern::from_init(init, urlpattern::Options{true});
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_TRUE(matches(*p, "https://example.com/docs/x?q#h"));
    auto strict = UrlPattern::parse("https://example.com/Docs/*");
    ASSERT_TRUE(strict.has_value());
    EXPECT_FALSE(matches(*strict, "https://example.com/docs/x"));
}

}  // namespace
