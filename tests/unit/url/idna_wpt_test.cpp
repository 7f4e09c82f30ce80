// Domain to ASCII against the web-platform-tests data files (toascii.json, IdnaTestV2.json), one
// case per entry.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <atomic>
#include <cstdio>

#include "url/unicode.hpp"
#include "url/url.hpp"
#include "support/wpt_data.hpp"

namespace {

using quenmar::url::parse;
using quenmar::url::Url;
using wpt::Case;

std::string describe_input(const nlohmann::json& e) { return wpt::str(e, "input"); }

// An entry that expects success but only newer Unicode data than the machine's ICU can give it is
// skipped by rule (an entry expecting failure always runs: older data only rejects more):
// (a) the input uses a code point that ICU's Unicode version has not assigned yet;
// (b) ICU predates Unicode 15.1, from which UTS #46 derives its mappings from NFKC_Casefold, and
//     the input uses a code point that ICU's older UTS #46 table disallows although NFKC_Casefold
//     maps it to something else.
bool unassigned_in_icu(char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;                  // surrogates
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;  // private use
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;  // noncharacters
    return u_charType(UChar32(c)) == U_UNASSIGNED;
}

bool disallowed_by_old_uts46_only(char32_t c) {
    if (U_ICU_VERSION_MAJOR_NUM >= 74) return false;  // ICU 74 carries Unicode 15.1
    if (c < 0x80) return false;
    static const UIDNA* idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
    }();
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(err);
    if (!idna || !nfkc_cf) return false;
    icu::UnicodeString label = icu::UnicodeString("a") + icu::UnicodeString(UChar32(c));
    UChar out[64];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_labelToUnicode(idna, label.getBuffer(), label.length(), out, 64, &info, &err);
    if (!(info.errors & UIDNA_ERROR_DISALLOWED)) return false;
    return nfkc_cf->normalize(label, err) != label;
}

std::optional<std::string> needs_newer_unicode(const nlohmann::json& entry) {
    if (entry["output"].is_null()) return std::nullopt;
    for (char32_t c : quenmar::url::unicode::to_code_points(wpt::str(entry, "input"))) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
        if (unassigned_in_icu(c)) return std::string(buf) + " is unassigned in ICU's Unicode " U_UNICODE_VERSION;
        if (disallowed_by_old_uts46_only(c))
            return std::string(buf) + " is disallowed by ICU's UTS #46 data (Unicode " U_UNICODE_VERSION
                                      ") but mapped by NFKC_Casefold";
    }
    return std::nullopt;
}

std::atomic<int> idna_skipped{0}, toascii_skipped{0};

// ---- toascii.json: domain to ASCII as the host parser and the host setters do it ----

class ToAscii : public testing::TestWithParam<Case> {};

TEST_P(ToAscii, HostParser) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    std::string input = wpt::str(e, "input");
    if (auto why = needs_newer_unicode(e)) {
        ++toascii_skipped;
        GTEST_SKIP() << "needs Unicode data newer than this ICU's: " << *why;
    }
    auto url = parse("https://" + input + "/x");
    if (e["output"].is_null()) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    } else {
        std::string output = e["output"].get<std::string>();
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url->host_port(), output);
        EXPECT_EQ(url->hostname(), output);
        EXPECT_EQ(url->pathname(), "/x");
        EXPECT_EQ(url->href(), "https://" + output + "/x");
    }
    // The host and hostname setters keep the old host when the new one fails.
    std::string expected = e["output"].is_null() ? "x" : e["output"].get<std::string>();
    auto base = parse("https://x/x");
    ASSERT_TRUE(base.has_value());
    Url a = *base, b = *base;
    a.set_host(input);
    EXPECT_EQ(a.host_port(), expected) << "host setter";
    b.set_hostname(input);
    EXPECT_EQ(b.hostname(), expected) << "hostname setter";
}

INSTANTIATE_TEST_SUITE_P(url_wpt, ToAscii, testing::ValuesIn(wpt::cases("toascii.json", describe_input)),
                         wpt::CaseName());

// ---- IdnaTestV2.json: UTS #46 processing through the URL parser ----


class IdnaTestV2 : public testing::TestWithParam<Case> {};

TEST_P(IdnaTestV2, ToAscii) {
    WPT_REQUIRE_DATA(GetParam());
    const auto& e = GetParam().entry;
    std::string input = wpt::str(e, "input");
    if (input.empty()) GTEST_SKIP() << "an empty host cannot be given through the URL parser";
    if (auto why = needs_newer_unicode(e)) {
        ++idna_skipped;
        GTEST_SKIP() << "needs Unicode data newer than this ICU's: " << *why;
    }
    auto url = parse("https://" + input + "/x");
    if (e["output"].is_null()) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    } else {
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url->host_port(), e["output"].get<std::string>());
        EXPECT_EQ(url->pathname(), "/x");
    }
}

INSTANTIATE_TEST_SUITE_P(url_wpt, IdnaTestV2, testing::ValuesIn(wpt::cases("IdnaTestV2.json", describe_input)),
                         wpt::CaseName());

// Prints the IdnaTestV2 skip count once the run ends, so the output shows how many were left out.
class SkipReport : public testing::Environment {
public:
    void TearDown() override {
        if (toascii_skipped > 0)
            std::printf("toascii.json: %d entries skipped as needing Unicode data newer than ICU's (%s)\n",
                        toascii_skipped.load(), U_UNICODE_VERSION);
        if (idna_skipped > 0)
            std::printf("IdnaTestV2.json: %d entries skipped as needing Unicode data newer than ICU's (%s)\n",
                        idna_skipped.load(), U_UNICODE_VERSION);
    }
};
const auto* skip_report = testing::AddGlobalTestEnvironment(new SkipReport);

}  // namespace
