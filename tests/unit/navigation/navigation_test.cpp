#include <gtest/gtest.h>

#include <cctype>

#include "navigation/navigation.hpp"
#include "quenmar/build_config.hpp"
#include "url/url.hpp"
#include "support/files.hpp"

namespace {

using quenmar::navigation::NavigationChoice;
using quenmar::navigation::NavigationSettings;

constexpr std::string_view domains[] = {"quenmar.com", "velthar.com"};
constexpr std::string_view in_app[] = {"challenges.cloudflare.com", "checkout.stripe.com"};
const NavigationSettings settings{domains, in_app};

constexpr auto Allow = NavigationChoice::Allow;
constexpr auto Browser = NavigationChoice::OpenExternal;
constexpr auto Cancel = NavigationChoice::Cancel;

struct NavCase {
    const char* address;
    bool allowed;            // is_allowed_url
    NavigationChoice choice; // decide_navigation
};
// gtest and CTest show a row by its address.
void PrintTo(const NavCase& c, std::ostream* os) { *os << c.address; }

const NavCase cases[] = {
    // The shell's own pages.
    {"shell://localhost/offline.html", true, Allow},
    {"shell://localhost:8080/offline.html", false, Cancel},
    {"shell://LOCALHOST/offline.html", false, Cancel},
    {"shell://localhost.evil/offline.html", false, Cancel},
    {"http://shell.localhost/offline.html", true, Allow},
    {"http://shell.localhost:80/offline.html", true, Allow},
    {"http://SHELL.localhost/offline.html", true, Allow},
    {"http://shell.localhost:8080/offline.html", false, Browser},
    {"https://shell.localhost/offline.html", false, Browser},
    // The product's and the maker's domains, over https only.
    {"https://quenmar.com/", true, Allow},
    {"https://app.quenmar.com/dashboard", true, Allow},
    {"https://a.b.c.quenmar.com/x", true, Allow},
    {"https://app.quenmar.com:8443/up", true, Allow},
    {"https://me:secret@app.quenmar.com/", true, Allow},
    {"https://APP.Quenmar.COM/dashboard", true, Allow},
    {"https://b\xC3\xBC" "cher.quenmar.com/", true, Allow},
    {"https://www.velthar.com/about", true, Allow},
    {"https://evilquenmar.com/", false, Browser},
    {"https://quenmar.com.evil.test/", false, Browser},
    {"https://quenmar.com./", false, Browser},
    {"https://com/", false, Browser},
    {"http://app.quenmar.com/dashboard", false, Browser},
    // The in-app outside services: exact host, https.
    {"https://challenges.cloudflare.com/turnstile/v0/api.js", false, Allow},
    {"https://checkout.stripe.com:444/pay/cs_1", false, Allow},
    {"https://sub.checkout.stripe.com/", false, Browser},
    {"http://checkout.stripe.com/", false, Browser},
    {"https://cloudflare.com/", false, Browser},
    // Other web addresses go to the browser.
    {"https://outside.example/page?q=1#top", false, Browser},
    {"https://127.0.0.1/", false, Browser},
    {"https://[::1]:8443/", false, Browser},
    // Any other scheme opens nothing.
    {"mailto:support@quenmar.com", false, Cancel},
    {"tel:+441234567890", false, Cancel},
    {"data:text/html,<p>hi</p>", false, Cancel},
    {"blob:https://app.quenmar.com/7c1e9a2b", false, Cancel},
    {"about:blank", false, Cancel},
    {"file:///etc/passwd", false, Cancel},
    {"wss://app.quenmar.com/socket", false, Cancel},
    {"javascript:alert(1)", false, Cancel},
    {"quenmar://open?url=https://app.quenmar.com/", false, Cancel},
};

class Navigation : public testing::TestWithParam<NavCase> {};

TEST_P(Navigation, PolicyTable) {
    const NavCase& c = GetParam();
    auto target = quenmar::url::parse(c.address);
    ASSERT_TRUE(target) << c.address;
    EXPECT_EQ(quenmar::navigation::is_allowed_url(*target, settings), c.allowed) << c.address;
    EXPECT_EQ(quenmar::navigation::navigation_choice(*target, settings), c.choice) << c.address;

    std::vector<std::string> opened;
    bool go = quenmar::navigation::decide_navigation(*target, [&](const std::string& u) { opened.push_back(u); }, settings);
    EXPECT_EQ(go, c.choice == Allow) << c.address;
    if (c.choice == Browser) {
        EXPECT_EQ(opened, std::vector<std::string>{target->href()}) << c.address;
    } else {
        EXPECT_TRUE(opened.empty()) << c.address;
    }
}

// CTest lists each row by its number and its address, not by the bytes of the case.
std::string case_name(const testing::TestParamInfo<NavCase>& info) {
    std::string name = std::to_string(info.index) + "_" + info.param.address;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Navigation, testing::ValuesIn(cases), case_name);

TEST(NavigationOpener, GetsTheSerializedAddress) {
    std::string opened;
    auto target = quenmar::url::parse("HTTPS://Outside.Example:443/a/../b c?x=1#frag");
    ASSERT_TRUE(target);
    EXPECT_FALSE(quenmar::navigation::decide_navigation(*target, [&](const std::string& u) { opened = u; }, settings));
    EXPECT_EQ(opened, "https://outside.example/b%20c?x=1#frag");
}

TEST(NavigationSettingsCompiledIn, KeepThePortalAndTheInAppHostsInTheWindow) {
    const auto& compiled = quenmar::navigation::navigation_settings();
    ASSERT_EQ(compiled.allowed_domains.size(), 2u);
    EXPECT_EQ(compiled.allowed_domains[0], quenmar::build::product_domain);
    EXPECT_EQ(compiled.allowed_domains[1], quenmar::build::maker_domain);
    auto start = quenmar::url::parse(quenmar::build::portal_start_url);
    ASSERT_TRUE(start);
    EXPECT_TRUE(quenmar::navigation::is_allowed_url(*start));
    ASSERT_EQ(compiled.in_app_hosts.size(), 2u);  // one entry per list item, not one joined text
    for (std::string_view host : compiled.in_app_hosts) {
        auto u = quenmar::url::parse("https://" + std::string(host) + "/");
        ASSERT_TRUE(u) << host;
        EXPECT_EQ(quenmar::navigation::navigation_choice(*u), Allow) << host;
        EXPECT_FALSE(quenmar::navigation::is_allowed_url(*u)) << host;
    }
}

TEST(SameWindowLinkScript, IsTheScriptFile) {
    const std::string file = quenmar::testing::read_file(QUENMAR_SOURCE_DIR "/src/navigation/scripts/same_window_link.js");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(quenmar::navigation::same_window_link_script(), file);
}

}  // namespace
