// The URL parser against the web-platform-tests data files (urltestdata.json, setters_tests.json,
// percent-encoding.json), one case per entry.
#include <gtest/gtest.h>

#include <cstdio>

#include "url/url.hpp"
#include "support/wpt_data.hpp"

namespace {

using quenmar::url::parse;
using quenmar::url::Url;
using wpt::Case;

std::string describe_input(const nlohmann::json& e) { return wpt::str(e, "input"); }

// ---- urltestdata.json: parsing against a base, every component of the result ----

class UrlTestData : public testing::TestWithParam<Case> {};

quenmar::Result<Url> parse_entry(const nlohmann::json& e) {
    std::string input = wpt::str(e, "input");
    if (e.contains("base") && e["base"].is_string()) return parse(input, std::string_view(e["base"].get<std::string>()));
    return parse(input);
}

TEST_P(UrlTestData, Parses) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    auto url = parse_entry(e);
    if (e.value("failure", false)) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), wpt::str(e, "href"));
    EXPECT_EQ(url->protocol(), wpt::str(e, "protocol"));
    EXPECT_EQ(url->username, wpt::str(e, "username"));
    EXPECT_EQ(url->password, wpt::str(e, "password"));
    EXPECT_EQ(url->host_port(), wpt::str(e, "host"));
    EXPECT_EQ(url->hostname(), wpt::str(e, "hostname"));
    EXPECT_EQ(url->port_string(), wpt::str(e, "port"));
    EXPECT_EQ(url->pathname(), wpt::str(e, "pathname"));
    EXPECT_EQ(url->search(), wpt::str(e, "search"));
    EXPECT_EQ(url->hash(), wpt::str(e, "hash"));
    if (e.contains("origin")) {
        EXPECT_EQ(url->origin(), wpt::str(e, "origin"));
    }
    if (e.contains("searchParams")) {
        auto pairs = quenmar::url::parse_form_urlencoded(url->query.value_or(""));
        EXPECT_EQ(quenmar::url::serialize_form_urlencoded(pairs), wpt::str(e, "searchParams"));
    }
    // The serialization parses again to the same URL.
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(url_wpt, UrlTestData, testing::ValuesIn(wpt::cases("urltestdata.json", describe_input)),
                         wpt::CaseName());

// ---- setters_tests.json: the URL object's setters ----

struct SetterCase {
    std::string setter;
    nlohmann::json entry;
};

std::vector<Case> setter_cases() {
    std::vector<Case> out;
    auto data = wpt::load("setters_tests.json");
    if (!data) return wpt::cases("setters_tests.json", describe_input);  // the single failing case
    size_t index = 0;
    for (auto& [setter, list] : data->items()) {
        if (setter == "comment" || !list.is_array()) continue;
        for (const auto& entry : list) {
            ++index;
            nlohmann::json e = entry;
            e["setter"] = setter;
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%04zu_", index);
            std::string name = prefix + setter + "_";
            for (unsigned char c : wpt::str(entry, "href") + "_" + wpt::str(entry, "new_value"))
                if (name.size() < 64) name += std::isalnum(c) ? char(c) : '_';
            out.push_back(Case{e, name, index});
        }
    }
    return out;
}

class Setters : public testing::TestWithParam<Case> {};

TEST_P(Setters, Apply) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    auto url = parse(wpt::str(e, "href"));
    ASSERT_TRUE(url.has_value()) << url.error().message;
    std::string setter = wpt::str(e, "setter"), value = wpt::str(e, "new_value");
    if (setter == "protocol") url->set_protocol(value);
    else if (setter == "username") url->set_username(value);
    else if (setter == "password") url->set_password(value);
    else if (setter == "host") url->set_host(value);
    else if (setter == "hostname") url->set_hostname(value);
    else if (setter == "port") url->set_port(value);
    else if (setter == "pathname") url->set_pathname(value);
    else if (setter == "search") url->set_search(value);
    else if (setter == "hash") url->set_hash(value);
    else if (setter == "href") (void)url->set_href(value);
    else FAIL() << "unknown setter " << setter;
    for (auto& [key, want] : e["expected"].items()) {
        std::string got;
        if (key == "href") got = url->href();
        else if (key == "protocol") got = url->protocol();
        else if (key == "username") got = url->username;
        else if (key == "password") got = url->password;
        else if (key == "host") got = url->host_port();
        else if (key == "hostname") got = url->hostname();
        else if (key == "port") got = url->port_string();
        else if (key == "pathname") got = url->pathname();
        else if (key == "search") got = url->search();
        else if (key == "hash") got = url->hash();
        else continue;
        EXPECT_EQ(got, want.get<std::string>()) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(url_wpt, Setters, testing::ValuesIn(setter_cases()), wpt::CaseName());

// ---- percent-encoding.json: the UTF-8 column (this parser only encodes UTF-8) ----

class PercentEncoding : public testing::TestWithParam<Case> {};

TEST_P(PercentEncoding, QueryAndFragment) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    std::string input = wpt::str(e, "input"), want = e["output"]["utf-8"].get<std::string>();
    auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->search(), "?" + want);
    EXPECT_EQ(url->hash(), "#" + want);
}

INSTANTIATE_TEST_SUITE_P(url_wpt, PercentEncoding,
                         testing::ValuesIn(wpt::cases("percent-encoding.json", describe_input)), wpt::CaseName());

}  // namespace
