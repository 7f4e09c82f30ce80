// URL Pattern against the web-platform-tests urlpatterntestdata.json, one case per entry.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "urlpattern/urlpattern.hpp"
#include "support/wpt_data.hpp"

namespace {

using namespace quenmar::urlpattern;
using wpt::Case;

// The eight component names, in the order both the pattern-string checks and the exec() result
// checks walk them.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// Any name other than the eight components falls through to base_url, which is how to_init stores
// "baseURL" and also where an unrecognised string key of a dictionary would land.
std::optional<std::string>& init_field(Init& init, std::string_view name) {
    if (name == "protocol") return init.protocol;
    if (name == "username") return init.username;
    if (name == "password") return init.password;
    if (name == "hostname") return init.hostname;
    if (name == "port") return init.port;
    if (name == "pathname") return init.pathname;
    if (name == "search") return init.search;
    if (name == "hash") return init.hash;
    return init.base_url;
}

// Only string-valued members are copied, so a null or numeric member leaves its field unset;
// "baseURL" is renamed first so init_field routes it to base_url.
Init to_init(const nlohmann::json& j) {
    Init init;
    for (auto& [k, v] : j.items())
        if (v.is_string()) init_field(init, k == "baseURL" ? "base_url" : k) = v.get<std::string>();
    return init;
}

// Any name outside the first seven, not only "hash", returns the hash pattern string.
const std::string& pattern_component(const UrlPattern& p, std::string_view name) {
    if (name == "protocol") return p.protocol();
    if (name == "username") return p.username();
    if (name == "password") return p.password();
    if (name == "hostname") return p.hostname();
    if (name == "port") return p.port();
    if (name == "pathname") return p.pathname();
    if (name == "search") return p.search();
    return p.hash();
}

// Same fallthrough as pattern_component: an unlisted name yields the hash result.
const ComponentResult& result_component(const MatchResult& r, std::string_view name) {
    if (name == "protocol") return r.protocol;
    if (name == "username") return r.username;
    if (name == "password") return r.password;
    if (name == "hostname") return r.hostname;
    if (name == "port") return r.port;
    if (name == "pathname") return r.pathname;
    if (name == "search") return r.search;
    return r.hash;
}

// The constructor's arguments as the web's overloads take them.
quenmar::Result<UrlPattern> construct(const nlohmann::json& args) {
    // No arguments at all is treated as construction from an empty dictionary.
    if (args.empty()) return UrlPattern::from_init(Init{});
    std::optional<std::string> base;
    Options options;
    // A second argument is a base URL when it is a string, and options only when it is a
    // dictionary and also the last argument; ["/a", {"ignoreCase": true}] sets ignore_case, while
    // ["/a", {}, {}] fails because a dictionary in second place cannot be a base.
    if (args.size() >= 2) {
        if (args[1].is_string()) base = args[1].get<std::string>();
        else if (args[1].is_object() && args.size() == 2) options.ignore_case = args[1].value("ignoreCase", false);
        else return quenmar::fail("the base URL argument is not a string");
    }
    // With three arguments the third must be a dictionary; ignoreCase defaults to false when that
    // member is absent.
    if (args.size() == 3) {
        if (!args[2].is_object()) return quenmar::fail("the options argument is not a dictionary");
        options.ignore_case = args[2].value("ignoreCase", false);
    }
    Input input = args[0].is_string() ? Input(args[0].get<std::string>()) : Input(to_init(args[0]));
    return UrlPattern::create(input, base, options);
}

// Rule for skipping: the entry's pattern needs a regular-expression feature that std::regex's
// ECMAScript grammar lacks (lookbehind, property and code point escapes, named back references,
// and the 'v' flag's set notation: nested classes, '&&', '--', \q{}).
std::optional<std::string> needs_unsupported_regex(const nlohmann::json& pattern) {
    // Collects every string the arguments carry: string arguments themselves and the string
    // members of dictionary arguments, so a marker in any component or in baseURL triggers a skip.
    std::vector<std::string> texts;
    for (const auto& arg : pattern) {
        if (arg.is_string()) texts.push_back(arg.get<std::string>());
        if (arg.is_object())
            for (auto& [k, v] : arg.items())
                if (v.is_string()) texts.push_back(v.get<std::string>());
    }
    for (const auto& t : texts) {
        for (const char* marker : {"(?<=", "(?<!", "\\p{", "\\P{", "\\u{", "\\k<", "\\q{"})
            if (t.find(marker) != std::string::npos) return std::string("uses ") + marker;
        // Each '[' not directly after a backslash opens a class whose text runs to the next ']',
        // or to the end when none follows; for "[[a]--b]" the first class text is "[a", whose
        // nested '[' marks set notation.
        for (size_t open = t.find('['); open != std::string::npos; open = t.find('[', open + 1)) {
            if (open > 0 && t[open - 1] == '\\') continue;
            size_t close = t.find(']', open + 1);
            std::string inside = t.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
            if (inside.find('[') != std::string::npos || inside.find("&&") != std::string::npos ||
                inside.find("--") != std::string::npos)
                return "uses class set notation";
        }
    }
    return std::nullopt;
}

// Read once by SkipReport at environment teardown to print a total.
std::atomic<int> skipped{0};

// Label for each entry as handed to wpt::cases: the pattern's JSON, plus "_" and the inputs' JSON
// when the entry has inputs.
std::string describe(const nlohmann::json& e) {
    std::string s = e["pattern"].dump();
    if (e.contains("inputs")) s += "_" + e["inputs"].dump();
    return s;
}

class UrlPatternTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlPatternTestData, Entry) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    // Checked before construction so that an unsupported feature never reaches std::regex.
    if (auto why = needs_unsupported_regex(e["pattern"])) {
        ++skipped;
        GTEST_SKIP() << "needs a regular-expression feature std::regex lacks: " << *why;
    }
    auto pattern = construct(e["pattern"]);
    // For entries whose construction must fail, nothing else is checked; the streamed message is
    // built only when the expectation fails, which is exactly when the pattern exists.
    if (e.contains("expected_obj") && e["expected_obj"] == "error") {
        EXPECT_FALSE(pattern.has_value()) << "constructed; pathname " << pattern->pathname();
        return;
    }
    // error() is only read in the failure message, that is, when there is no value.
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;

    // Component pattern strings; absent expectations are filled in as the web-platform-tests
    // harness does: "" for the entry's exactly_empty_components, the pattern's own value, else the
    // base URL's when the pattern gives no earlier component, else "*".
    const nlohmann::json& args = e["pattern"];
    // A missing expected_obj becomes an empty object, so every component then takes the fallback
    // rules below.
    nlohmann::json expected_obj = e.value("expected_obj", nlohmann::json::object());
    std::optional<quenmar::url::Url> base;
    // The base URL comes from the dictionary's baseURL, or else from a string second argument.
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL"))
        base = *quenmar::url::parse(args[0]["baseURL"].get<std::string>());
    else if (args.size() > 1 && args[1].is_string())
        base = *quenmar::url::parse(args[1].get<std::string>());
    // For each component, the components that, if the pattern dictionary names any of them, stop
    // the base URL from supplying it; username and password are never filled from the base.
    const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}}, {"hostname", {"protocol"}}, {"port", {"protocol", "hostname"}},
        {"username", {}}, {"password", {}}, {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
    for (const char* comp : kComponents) {
        std::string expected;
        const nlohmann::json empty = e.value("exactly_empty_components", nlohmann::json::array());
        if (expected_obj.contains(comp)) {
            expected = expected_obj[comp].get<std::string>();
        } else if (std::find(empty.begin(), empty.end(), comp) != empty.end()) {
            expected = "";
        } else if (!args.empty() && args[0].is_object() && args[0].contains(comp) &&
                   !args[0][comp].get<std::string>().empty()) {
            expected = args[0][comp].get<std::string>();
        } else if (base && std::string_view(comp) != "username" && std::string_view(comp) != "password" &&
                   !(args[0].is_object() &&
                             std::any_of(earlier.at(comp).begin(), earlier.at(comp).end(),
                                         [&](const std::string& c) { return args[0].contains(c); }))) {
            // The base URL fills the components before the first one the pattern gives (never the
            // credentials of a pattern).
            std::string_view c = comp;
            if (c == "protocol") expected = base->scheme;
            else if (c == "username") expected = base->username;
            else if (c == "password") expected = base->password;
            else if (c == "hostname") expected = base->hostname();
            else if (c == "port") expected = base->port_string();
            else if (c == "pathname") expected = base->pathname();
            else if (c == "search") expected = base->query.value_or("");
            else expected = base->fragment.value_or("");
        } else {
            expected = "*";
        }
        EXPECT_EQ(pattern_component(*pattern, comp), expected) << "pattern component " << comp;
    }

    // Matching.
    const nlohmann::json inputs = e.value("inputs", nlohmann::json::array());
    // Without inputs the pattern is matched against an empty dictionary.
    Input input = Input(Init{});
    std::optional<std::string> input_base;
    if (!inputs.empty()) input = inputs[0].is_string() ? Input(inputs[0].get<std::string>()) : Input(to_init(inputs[0]));
    // A second input is the base URL string for the match.
    if (inputs.size() > 1) input_base = inputs[1].get<std::string>();
    // The outer result carries errors; its inner optional is empty when nothing matched.
    auto result = pattern->match(input, input_base);
    const nlohmann::json expected_match = e.value("expected_match", nlohmann::json());
    if (expected_match == "error") {
        EXPECT_FALSE(result.has_value()) << "matched without error";
        return;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // A null expected_match means no match; any object means a match.
    ASSERT_EQ(result->has_value(), !expected_match.is_null()) << "test() result";

    // The parsed-record overload agrees with the string one.
    if (!inputs.empty() && inputs[0].is_string()) {
        auto url = input_base ? quenmar::url::parse(inputs[0].get<std::string>(), std::string_view(*input_base))
                              : quenmar::url::parse(inputs[0].get<std::string>());
        if (url) {
            EXPECT_EQ(pattern->test(*url), result->has_value()) << "test(Url)";
        }
    }
    // Only an object expectation carries per-component details to compare.
    if (!expected_match.is_object()) return;
    const MatchResult& m = **result;

    // Expected exec() inputs default to the entry's own inputs.
    nlohmann::json expected_inputs = expected_match.value("inputs", inputs);
    ASSERT_EQ(m.inputs.size(), expected_inputs.size()) << "exec() inputs";
    for (size_t i = 0; i < m.inputs.size(); ++i) {
        // String inputs are compared as strings; dictionary inputs through to_init, so only their
        // string members count.
        if (const auto* s = std::get_if<std::string>(&m.inputs[i])) {
            EXPECT_EQ(*s, expected_inputs[i].get<std::string>());
        } else {
            Init want = to_init(expected_inputs[i]);
            EXPECT_EQ(std::get<Init>(m.inputs[i]), want) << "exec() inputs[" << i << "]";
        }
    }
    // A component absent from expected_match defaults to an empty input whose groups hold "0" → ""
    // unless the entry lists that component as exactly empty, in which case the groups are empty.
    const nlohmann::json empty_components = e.value("exactly_empty_components", nlohmann::json::array());
    for (const char* comp : kComponents) {
        nlohmann::json want;
        if (expected_match.contains(comp)) {
            want = expected_match[comp];
        } else {
            want = {{"input", ""}, {"groups", nlohmann::json::object()}};
            if (std::find(empty_components.begin(), empty_components.end(), comp) == empty_components.end())
                want["groups"]["0"] = "";
        }
        const ComponentResult& got = result_component(m, comp);
        EXPECT_EQ(got.input, want["input"].get<std::string>()) << "exec() " << comp << " input";
        // Groups go into ordered maps so that their order does not matter; a JSON null stands for
        // a group that did not take part.
        std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(), got.groups.end());
        std::map<std::string, std::optional<std::string>> want_groups;
        for (auto& [k, v] : want["groups"].items())
            want_groups[k] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
        EXPECT_EQ(got_groups, want_groups) << "exec() " << comp << " groups";
    }
}

// One parameterised test per entry of urlpatterntestdata.json, named by wpt::CaseName.
INSTANTIATE_TEST_SUITE_P(urlpattern_wpt, UrlPatternTestData,
                         testing::ValuesIn(wpt::cases("urlpatterntestdata.json", describe)), wpt::CaseName());

// Prints the number of skipped entries once all tests have finished, and prints nothing when none
// were skipped.
class SkipReport : public testing::Environment {
public:
    void TearDown() override {
        if (skipped > 0)
            std::printf("urlpatterntestdata.json: %d entries skipped as needing regular-expression features "
                        "std::regex lacks\n",
                        skipped.load());
    }
};
// Registered during static initialisation; googletest takes ownership of the environment object.
const auto* skip_report = testing::AddGlobalTestEnvironment(new SkipReport);

}  // namespace
