// URL library behaviour that the web-platform-tests data does not reach: the form decoder, the
// percent-decoders, error texts, strict domain to ASCII and the record fields the shell reads.
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace {

using namespace quenmar::url;

TEST(UrlFormUrlencoded, ParsesPairs) {
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* input;
        P want;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a=1&&", {{"a", "1"}}},                           // empty sequences are skipped
        {"a", {{"a", ""}}},                                   // no '=': empty value
        {"a=b=c", {{"a", "b=c"}}},                            // split at the first '='
        {"=x", {{"", "x"}}},
        {"a+b=c+d", {{"a b", "c d"}}},                        // '+' is a space
        {"a%2Bb=%26", {{"a+b", "&"}}},                        // percent-decoding after '+'
        {"k=%zz%4", {{"k", "%zz%4"}}},                        // malformed escapes stay
        {"k=%C3%A9", {{"k", "\xC3\xA9"}}},                    // UTF-8
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},                   // invalid UTF-8 becomes U+FFFD
        {"k=%E2%82", {{"k", "\xEF\xBF\xBD"}}},                // one U+FFFD per maximal invalid subpart
        {"k=%F0%9F%92%A9x", {{"k", "\xF0\x9F\x92\xA9x"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},                // repeats are kept in order
    };
    for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.want) << c.input;
}

TEST(UrlFormUrlencoded, SerializesWhatItParses) {
    std::vector<std::pair<std::string, std::string>> pairs = {{"a b", "c&d=e"}, {"\xC3\xA9", "~*-._!"}};
    std::string text = serialize_form_urlencoded(pairs);
    EXPECT_EQ(text, "a+b=c%26d%3De&%C3%A9=%7E*-._%21");
    EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

TEST(UrlPercentDecode, BytesAndLossyText) {
    EXPECT_EQ(percent_decode_to_string("%41%4a%4A"), "AJJ");
    EXPECT_EQ(percent_decode_to_string("%"), "%");
    EXPECT_EQ(percent_decode_to_string("%4"), "%4");
    EXPECT_EQ(percent_decode_to_string("%g1"), "%g1");
    EXPECT_EQ(percent_decode_to_string("%00"), std::string(1, '\0'));
    EXPECT_EQ(percent_decode_to_string("%FF"), "\xFF");  // raw bytes, no UTF-8 repair
    EXPECT_EQ(percent_decode_utf8_lossy("%FF%41"), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(percent_decode_utf8_lossy("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(percent_decode_utf8_lossy("%EF%BB%BFa"), "\xEF\xBB\xBF" "a");  // a BOM is kept (no BOM sniffing)
}

TEST(UrlParse, FailuresCarryAReason) {
    for (const char* input : {"", "foo", "http://", "http://exa mple.com", "http://[::1", "http://a:99999", "https://a@"}) {
        auto r = parse(input);
        ASSERT_FALSE(r.has_value()) << input;
        EXPECT_FALSE(r.error().message.empty()) << input;
    }
    auto bad_base = parse("x", std::string_view("not a url"));
    ASSERT_FALSE(bad_base.has_value());
    EXPECT_NE(bad_base.error().message.find("base"), std::string::npos);
}

TEST(UrlParse, RecordFields) {
    auto u = parse("HTTPS://User:Pa%20ss@Example.COM:443/a/./b/../c?q=1#frag");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pa%20ss");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_FALSE(u->port.has_value());  // the default port is dropped
    EXPECT_EQ(u->path, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(u->opaque_path);
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->origin(), "https://example.com");

    auto opaque = parse("mailto:someone@example.com?subject=hi");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(opaque->opaque_path);
    EXPECT_FALSE(opaque->host.has_value());
    EXPECT_EQ(opaque->pathname(), "someone@example.com");
    EXPECT_EQ(opaque->origin(), "null");

    auto shell = parse("shell://localhost/offline.html");
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->host, "localhost");
    EXPECT_EQ(shell->origin(), "null");  // not a special scheme: an opaque origin

    auto file = parse("file:///tmp/x");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->host, "");  // empty host, not null
    EXPECT_EQ(file->href(), "file:///tmp/x");

    auto blob = parse("blob:https://example.com:8443/uuid");
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->origin(), "https://example.com:8443");
}

TEST(UrlParse, AgainstABaseRecord) {
    auto base = parse("https://example.com/dir/page?x#y");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"other", "https://example.com/dir/other"},
        {"../up", "https://example.com/up"},
        {"?q", "https://example.com/dir/page?q"},
        {"#f", "https://example.com/dir/page?x#f"},
        {"//other.org/p", "https://other.org/p"},
        {"", "https://example.com/dir/page?x"},
    };
    for (const auto& c : cases) {
        auto u = parse(c.input, &*base);
        ASSERT_TRUE(u.has_value()) << c.input;
        EXPECT_EQ(u->href(), c.href) << c.input;
    }
    EXPECT_EQ(base->href(true), "https://example.com/dir/page?x");
}

TEST(UrlStateOverride, StopsOrFailsLikeTheSetters) {
    Url u = *parse("https://example.com/");
    EXPECT_FALSE(parse_with_override("example.org:8080", u, State::Hostname).has_value());
    EXPECT_EQ(u.hostname(), "example.com");
    EXPECT_TRUE(parse_with_override("example.org", u, State::Hostname).has_value());
    EXPECT_EQ(u.hostname(), "example.org");
    EXPECT_FALSE(parse_with_override("x", u, State::Port).has_value());
    EXPECT_TRUE(parse_with_override("8443", u, State::Port).has_value());
    EXPECT_EQ(u.port, 8443);
    EXPECT_TRUE(parse_with_override("443", u, State::Port).has_value());
    EXPECT_FALSE(u.port.has_value());
}

TEST(UrlDomainToAscii, StrictAppliesStd3AndLengths) {
    EXPECT_EQ(domain_to_ascii("B\xC3\xBC" "cher.de").value_or("?"), "xn--bcher-kva.de");
    EXPECT_EQ(domain_to_ascii("a_b.example").value_or("?"), "a_b.example");
    EXPECT_FALSE(domain_to_ascii("a_b.example", true).has_value());  // STD3 rules
    std::string long_label(64, 'a');
    EXPECT_TRUE(domain_to_ascii(long_label + ".example").has_value());
    EXPECT_FALSE(domain_to_ascii(long_label + ".example", true).has_value());  // DNS length
    EXPECT_FALSE(domain_to_ascii("").has_value());
    EXPECT_FALSE(domain_to_ascii("a%b").has_value());  // forbidden domain code point
    EXPECT_FALSE(domain_to_ascii("\xE2\x80\x8D" "a").has_value());  // ZWJ fails CheckJoiners
}

TEST(UrlPercentEncode, SetsNest) {
    const std::string all = " \"#<>?`{}^/:;=@[\\]|$%&+,!'()~";
    EXPECT_EQ(percent_encode(all, EncodeSet::Fragment), "%20%22#%3C%3E?%60{}^/:;=@[\\]|$%&+,!'()~");
    EXPECT_EQ(percent_encode(all, EncodeSet::Path), "%20%22%23%3C%3E%3F%60%7B%7D%5E/:;=@[\\]|$%&+,!'()~");
    EXPECT_EQ(percent_encode(all, EncodeSet::Component),
              "%20%22%23%3C%3E%3F%60%7B%7D%5E%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!'()~");
    EXPECT_EQ(percent_encode("a b~", EncodeSet::FormUrlencoded, true), "a+b%7E");
    EXPECT_EQ(percent_encode("\xC3\xA9", EncodeSet::C0Control), "%C3%A9");
}

}  // namespace
