#include <gtest/gtest.h>

#include <map>

#include "net/probe.hpp"
#include "url/url.hpp"

using quenmar::net::choose_proxy;

namespace {

struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* target;
    std::optional<std::string> expected;
};
// gtest and CTest show a row by its name.
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

quenmar::env::EnvLookup lookup(const std::map<std::string, std::string>& env) {
    return [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

const std::optional<std::string> direct = std::nullopt;

const ProxyCase proxy_cases[] = {
    {"nothing set", {}, "https://app.quenmar.com/up", direct},
    {"https proxy for https", {{"HTTPS_PROXY", "http://p.lan:3128"}}, "https://app.quenmar.com/up", "http://p.lan:3128"},
    {"lower case https proxy", {{"https_proxy", "http://low:1"}}, "https://app.quenmar.com/up", "http://low:1"},
    {"upper case before lower", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
     "https://app.quenmar.com/up", "http://up:1"},
    {"empty upper falls to lower", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
     "https://app.quenmar.com/up", "http://low:1"},
    {"https proxy not for http", {{"HTTPS_PROXY", "http://p:1"}}, "http://app.quenmar.com/up", direct},
    {"http proxy not for https", {{"HTTP_PROXY", "http://p:1"}}, "https://app.quenmar.com/up", direct},
    {"http proxy for http", {{"HTTP_PROXY", "http://p:1"}}, "http://app.quenmar.com/up", "http://p:1"},
    {"lower case http proxy", {{"http_proxy", "http://p:2"}}, "http://app.quenmar.com/up", "http://p:2"},
    {"all proxy for https", {{"ALL_PROXY", "http://all:1"}}, "https://app.quenmar.com/up", "http://all:1"},
    {"all proxy for http", {{"all_proxy", "http://all:1"}}, "http://app.quenmar.com/up", "http://all:1"},
    {"specific before all", {{"ALL_PROXY", "http://all:1"}, {"https_proxy", "http://one:1"}},
     "https://app.quenmar.com/up", "http://one:1"},
    {"request method set", {{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "https://app.quenmar.com/up", direct},
    {"request method set but empty", {{"ALL_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}}, "https://app.quenmar.com/up", direct},
    // The value's form.
    {"no scheme means http", {{"HTTPS_PROXY", "p.lan:3128"}}, "https://app.quenmar.com/up", "http://p.lan:3128"},
    {"http proxy default port", {{"HTTPS_PROXY", "http://p.lan"}}, "https://app.quenmar.com/up", "http://p.lan:80"},
    {"https proxy default port", {{"HTTPS_PROXY", "https://p.lan"}}, "https://app.quenmar.com/up", "https://p.lan:443"},
    {"socks default port", {{"ALL_PROXY", "socks5h://p.lan"}}, "https://app.quenmar.com/up", "socks5h://p.lan:1080"},
    {"credentials kept", {{"HTTPS_PROXY", "http://me:s%40t@p.lan:8080"}}, "https://app.quenmar.com/up", "http://me:s%40t@p.lan:8080"},
    {"blanks around", {{"HTTPS_PROXY", "  http://p.lan:9 "}}, "https://app.quenmar.com/up", "http://p.lan:9"},
    {"unknown proxy scheme", {{"HTTPS_PROXY", "ftp://p.lan:21"}}, "https://app.quenmar.com/up", direct},
    {"unusable value", {{"HTTPS_PROXY", "http://"}}, "https://app.quenmar.com/up", direct},
    // NO_PROXY.
    {"no_proxy exact host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "app.quenmar.com"}}, "https://app.quenmar.com/up", direct},
    {"no_proxy parent domain", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.org, quenmar.com"}}, "https://app.quenmar.com/up", direct},
    {"no_proxy leading dot", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".quenmar.com"}}, "https://app.quenmar.com/up", direct},
    {"no_proxy leading dot covers the domain", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".quenmar.com"}}, "https://quenmar.com/up", direct},
    {"no_proxy upper case entry", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "QUENMAR.COM"}}, "https://app.quenmar.com/up", direct},
    {"no_proxy star", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://app.quenmar.com/up", direct},
    {"no_proxy needs a dot boundary", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "quenmar.com"}}, "https://evilquenmar.com/up", "http://p:1"},
    {"no_proxy other host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "localhost,127.0.0.1"}}, "https://app.quenmar.com/up", "http://p:1"},
    {"no_proxy upper before lower", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.org"}, {"no_proxy", "quenmar.com"}},
     "https://app.quenmar.com/up", "http://p:1"},
    {"no_proxy address", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}}, "https://127.0.0.1:8443/up", direct},
    {"no_proxy network", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.20.30.40/up", direct},
    {"no_proxy network miss", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.0.0.1/up", "http://p:1"},
    {"no_proxy ipv6", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}}, "https://[::1]:8443/up", direct},
    {"no_proxy ipv6 network", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, "https://[fd12::5]/up", direct},
    {"no_proxy address is not a domain suffix", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "0.0.1"}}, "https://10.0.0.1/up", "http://p:1"},
};

class ProxyChoice : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FollowsTheEnvironment) {
    const ProxyCase& c = GetParam();
    auto target = quenmar::url::parse(c.target);
    ASSERT_TRUE(target) << c.target;
    EXPECT_EQ(choose_proxy(*target, lookup(c.env)), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyChoice, testing::ValuesIn(proxy_cases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
