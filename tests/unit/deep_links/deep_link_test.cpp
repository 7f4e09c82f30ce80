#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deep_links/deep_link.hpp"
#include "url/url.hpp"

namespace {

using quenmar::navigation::NavigationSettings;
namespace deep_links = quenmar::deep_links;
namespace url = quenmar::url;

constexpr std::string_view domains[] = {"quenmar.com", "velthar.com"};
// Hosts allowed in-app; a deep link whose target is one of these is still refused, so this list
// does not widen what parse_deep_link accepts.
constexpr std::string_view in_app[] = {"checkout.stripe.com"};
const NavigationSettings settings{domains, in_app};

// Reduces a parse to the target's href, or nullopt when the link yields no target, so table rows
// compare plain strings.
std::optional<std::string> target_of(std::string_view link) {
    auto target = deep_links::parse_deep_link(link, settings);
    return target ? std::optional(target->href()) : std::nullopt;
}

// A text that fails to parse is recorded as a test failure naming it, and a default Url is
// returned so the test can go on.
url::Url parsed(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? *u : url::Url{};
}

// One table row: the link text and the href expected, or nullptr when parse_deep_link must give
// nothing.
struct LinkCase {
    const char* link;
    const char* target;  // nullptr: none
};

// The url value is form-decoded before it is parsed. For example, "q=a+b" becomes "q=a b", which
// the URL parser serializes as "q=a%20b". A raw '&' ends the value, so "b=2" becomes another
// parameter and is dropped. The invalid byte %FF decodes to the replacement character, which is
// re-encoded as %EF%BF%BD.
const LinkCase link_cases[] = {
    {"quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fdashboard", "https://app.quenmar.com/dashboard"},
    {"quenmar://open?url=https://app.quenmar.com/x", "https://app.quenmar.com/x"},
    // The scheme is lowercased by the parser; this scheme's host keeps its case and must be "open".
    {"QUENMAR://open?url=https://app.quenmar.com/x", "https://app.quenmar.com/x"},
    {"quenmar://OPEN?url=https://app.quenmar.com/x", nullptr},
    {"quenmar://other?url=https://app.quenmar.com/x", nullptr},
    {"quenmar:open?url=https://app.quenmar.com/x", nullptr},
    {"https://open?url=https://app.quenmar.com/x", nullptr},
    {"quenmarx://open?url=https://app.quenmar.com/x", nullptr},
    // Path, port, credentials and fragment are not looked at.
    {"quenmar://open/any/path?url=https://app.quenmar.com/x", "https://app.quenmar.com/x"},
    {"quenmar://me:pw@open:99/p?url=https://app.quenmar.com/x#frag", "https://app.quenmar.com/x"},
    // The first "url" decides, whatever follows.
    {"quenmar://open?x=1&url=https://app.quenmar.com/a&url=https://app.quenmar.com/b", "https://app.quenmar.com/a"},
    {"quenmar://open?url=&url=https://app.quenmar.com/a", nullptr},
    {"quenmar://open?url=https://example.org/&url=https://app.quenmar.com/a", nullptr},
    {"quenmar://open?&&url=https://app.quenmar.com/a&", "https://app.quenmar.com/a"},
    {"quenmar://open?u%72l=https://app.quenmar.com/a", "https://app.quenmar.com/a"},
    {"quenmar://open?URL=https://app.quenmar.com/a", nullptr},
    {"quenmar://open?url", nullptr},
    {"quenmar://open?", nullptr},
    {"quenmar://open", nullptr},
    {"quenmar://open?x=1", nullptr},
    // Form decoding of the value: '+' is a space, '&' must come as %26.
    {"quenmar://open?url=https://app.quenmar.com/s?q=a+b", "https://app.quenmar.com/s?q=a%20b"},
    {"quenmar://open?url=https://app.quenmar.com/s?a=1%26b=2", "https://app.quenmar.com/s?a=1&b=2"},
    {"quenmar://open?url=https://app.quenmar.com/s?a=1&b=2", "https://app.quenmar.com/s?a=1"},
    {"quenmar://open?url=https://app.quenmar.com/%FF", "https://app.quenmar.com/%EF%BF%BD"},
    // The target must be an address the main window may show.
    {"quenmar://open?url=shell://localhost/offline.html", "shell://localhost/offline.html"},
    {"quenmar://open?url=https%3A%2F%2Fwww.velthar.com%2F", "https://www.velthar.com/"},
    {"quenmar://open?url=https%3A%2F%2Fexample.org%2F", nullptr},
    {"quenmar://open?url=https%3A%2F%2Fapp.quenmar.com.evil.test%2F", nullptr},
    {"quenmar://open?url=http%3A%2F%2Fapp.quenmar.com%2F", nullptr},
    {"quenmar://open?url=https%3A%2F%2Fcheckout.stripe.com%2F", nullptr},  // in-app host, not allowed
    {"quenmar://open?url=javascript:alert(1)", nullptr},
    {"quenmar://open?url=not%20a%20url", nullptr},
    {"quenmar://open?url=quenmar://open?url=https://app.quenmar.com/", nullptr},
    {"", nullptr},
};

// Rows are checked in order; the link text goes into each failure message so a failing row can be
// found.
TEST(DeepLink, ParseTable) {
    for (const auto& c : link_cases) {
        auto got = target_of(c.link);
        if (c.target) {
            EXPECT_EQ(got, std::optional<std::string>(c.target)) << c.link;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.link;
        }
    }
}

// Entries 0 and 1 give no target: one is not a deep link, the other targets a host outside the
// allowed domains. So the result must come from entry 2 and never from the later entry 3.
TEST(DeepLink, FirstTargetInListOrder) {
    const std::vector<url::Url> links = {
        parsed("https://app.quenmar.com/not-a-link"),
        parsed("quenmar://open?url=https%3A%2F%2Fexample.org%2F"),
        parsed("quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fa"),
        parsed("quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fb"),
    };
    auto target = deep_links::first_deep_link_target(links, settings);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->href(), "https://app.quenmar.com/a");
    // A list holding only entries without a target, and an empty list, both give no target.
    EXPECT_FALSE(deep_links::first_deep_link_target({links[0], links[1]}, settings));
    EXPECT_FALSE(deep_links::first_deep_link_target({}, settings));
}

// A link whose percent-encoded target is allowed; it is reused by the launch and payload tests.
const std::string good = "quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fa";

// sole_link_argument works on raw argv strings and checks only the scheme against the list it is
// given.
TEST(DeepLink, SoleLinkArgumentAtStartAndHandOver) {
    const std::vector<std::string> schemes = {"quenmar"};
    struct Case {
        std::vector<std::string> args;
        const char* link;
    };
    const Case cases[] = {
        {{"/usr/bin/quenmar-desktop", good}, "quenmar://open?url=https%3A%2F%2Fapp.quenmar.com%2Fa"},
        // Only the scheme is checked here; the target is looked at when the link is opened.
        {{"prog", "quenmar://anything"}, "quenmar://anything"},
        {{"prog", "QUENMAR://open?url=x"}, "quenmar://open?url=x"},
        {{"prog"}, nullptr},
        {{}, nullptr},
        {{"prog", good, "extra"}, nullptr},
        {{"prog", "extra", good}, nullptr},
        {{"prog", "https://app.quenmar.com/"}, nullptr},
        {{"prog", "not a url"}, nullptr},
        {{"prog", "quenmar"}, nullptr},
    };
    for (const auto& c : cases) {
        auto link = deep_links::sole_link_argument(c.args, schemes);
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        if (c.link) {
            ASSERT_TRUE(link) << shown;
            EXPECT_EQ(link->href(), c.link) << shown;
        } else {
            EXPECT_FALSE(link) << shown;
        }
    }
    // An empty scheme list accepts no link, not even the good one.
    EXPECT_FALSE(deep_links::sole_link_argument({"prog", good}, {}));
}

// Unlike sole_link_argument, every argv entry is tried, argv[0] included. The first entry that
// parses to a target wins; a link with a refused target is skipped, and extra flags do not block a
// match.
TEST(DeepLink, SecondLaunchScansEveryArgument) {
    struct Case {
        std::vector<std::string> argv;
        const char* target;
    };
    const Case cases[] = {
        {{"prog", good}, "https://app.quenmar.com/a"},
        {{"prog", "--foo", good}, "https://app.quenmar.com/a"},
        {{"prog", "quenmar://open?url=https%3A%2F%2Fexample.org%2F", "quenmar://open?url=https://app.quenmar.com/b"},
         "https://app.quenmar.com/b"},
        {{"prog", "quenmar://open?url=https://app.quenmar.com/b", good}, "https://app.quenmar.com/b"},
        {{good}, "https://app.quenmar.com/a"},  // the scan starts with the program path
        {{"prog"}, nullptr},
        {{}, nullptr},
        {{"prog", "https://app.quenmar.com/a"}, nullptr},
    };
    for (const auto& c : cases) {
        auto target = deep_links::second_launch_target(c.argv, settings);
        if (c.target) {
            ASSERT_TRUE(target);
            EXPECT_EQ(target->href(), c.target);
        } else {
            EXPECT_FALSE(target);
        }
    }
}

// The payload is a JSON array of hrefs, and reading it back yields Url values equal to the ones
// written.
TEST(DeepLink, EventPayload) {
    const auto link = parsed(good);
    const std::string payload = deep_links::deep_link_event_payload({link});
    EXPECT_EQ(payload, "[\"" + good + "\"]");
    auto back = deep_links::read_deep_link_event_payload(payload);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], link);

    // An empty array is a valid event with no links.
    auto empty = deep_links::read_deep_link_event_payload("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Refused: empty text, an object, a bare string, non-string elements, strings that do not
    // parse as URLs, a truncated array, and null.
    for (const char* bad : {"", "{\"url\":\"quenmar://open\"}", "\"quenmar://open\"", "[1]", "[\"quenmar://open\", 2]",
                            "[\"not a url\"]", "[\"quenmar://open?url=x\", \"also not\"]", "[", "null"})
        EXPECT_FALSE(deep_links::read_deep_link_event_payload(bad)) << bad;

    // Any bytes after the closing bracket, even a NUL, spoil the payload, so the reader must check
    // the full string length rather than stop at a NUL.
    EXPECT_FALSE(deep_links::read_deep_link_event_payload(payload + '\0')) << "a NUL after the array";
    EXPECT_FALSE(deep_links::read_deep_link_event_payload(payload + '\0' + "[1]")) << "a NUL and more after the array";

    // One element that does not parse spoils the event, even after an acceptable link.
    EXPECT_FALSE(deep_links::read_deep_link_event_payload("[\"" + good + "\", \"::\"]"));
    // Elements that parse but give no target are skipped by the listener's choice.
    auto mixed = deep_links::read_deep_link_event_payload("[\"https://app.quenmar.com/x\", \"" + good + "\"]");
    ASSERT_TRUE(mixed);
    auto target = deep_links::first_deep_link_target(*mixed, settings);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->href(), "https://app.quenmar.com/a");
}

}  // namespace
