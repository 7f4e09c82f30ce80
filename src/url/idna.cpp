// Domain to ASCII: UTS #46 ToASCII through ICU's UIDNA API.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include "url/unicode.hpp"
#include "url/url.hpp"
#include "common/text.hpp"

namespace quenmar::url {

namespace {

// ICU keeps UTS #46 instances immutable after creation, so one per option set is shared.
const UIDNA* uts46(bool strict) {
    static const UIDNA* lax = [] {
        UErrorCode err = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    }();
    static const UIDNA* std3 = [] {
        UErrorCode err = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    }();
    return strict ? std3 : lax;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|': case '%':
        case 0x7F:
            return true;
        default:
            return c <= 0x1F;
    }
}

}  // namespace

// Domain to ASCII (URL Standard), given domain and beStrict.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    std::string result;
    // 1. An ASCII domain needs no UTS #46 processing beyond lowercasing, ACE labels included.
    if (!be_strict && unicode::is_ascii(domain)) {
        result = text::ascii_lower(domain);
    } else {
        // 2. UTS #46 ToASCII with CheckHyphens false, CheckBidi and CheckJoiners true,
        // UseSTD3ASCIIRules and VerifyDnsLength = beStrict, nontransitional processing.
        const UIDNA* idna = uts46(be_strict);
        if (!idna) return fail("IDNA processing is unavailable");
#if U_ICU_VERSION_MAJOR_NUM < 74
        // UTS #46 maps U+1E9E (capital sharp s) to U+00DF since Unicode 15.1; ICU before 74
        // still maps it to "ss", so the newer mapping is applied first.
        std::string mapped;
        if (domain.find("\xE1\xBA\x9E") != std::string_view::npos) {
            mapped.assign(domain);
            for (size_t at; (at = mapped.find("\xE1\xBA\x9E")) != std::string::npos;) mapped.replace(at, 3, "\xC3\x9F");
            domain = mapped;
        }
#endif
        result.resize(domain.size() * 4 + 64);
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode err = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), result.data(),
                                               int32_t(result.size()), &info, &err);
            if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(size_t(n) + 1);
                continue;
            }
            if (U_FAILURE(err)) return fail("domain name could not be converted to ASCII");
            result.resize(size_t(n));
            uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
            if (!be_strict)
                ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
            if (info.errors & ~ignored) return fail("invalid domain name");
            break;
        }
    }
    // 3. An empty result is a failure.
    if (result.empty()) return fail("empty host");
    // 4. The result must not contain a forbidden domain code point.
    for (char ch : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch)))
            return fail("host contains a forbidden code point");
    return result;
}

}  // namespace quenmar::url
