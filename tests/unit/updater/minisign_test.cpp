// Signatures made by the real minisign tool with the test-only key (and with a key made here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string_view>

#include "base64/base64.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::testing::read_file;
using quenmar::testing::TempDir;
using quenmar::testing::write_file;
using namespace std::string_view_literals;

// QUENMAR_SOURCE_DIR is a compile-time string literal, pasted next to the relative fixture path.
const std::string fixtures = QUENMAR_SOURCE_DIR "/tests/fixtures/updater/";

// verify_package_signature takes the whole signature and key files as Base64 of their text, so
// every file read here goes through this.
std::string b64(const std::string& text) {
    return quenmar::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Each test gets a fresh TempDir, so files written by sign in one test never reach another.
class MinisignTest : public ::testing::Test {
protected:
    TempDir dir;
    // Binary content: a NUL and a byte that is not UTF-8.
    const std::string package = std::string("\x7f" "ELF quenmar 0.1.5 paketi\0\xff"sv);
    // The full public key file, both comment and key lines, is encoded.
    const std::string test_key = b64(read_file(fixtures + "test-only-minisign.pub"));

    // stdin comes from /dev/null so the tool cannot wait for a password, and its output is
    // discarded so only the exit status matters.
    void run(const std::string& command) {
        ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
    }
    // Signs `content` with a secret key; legacy: the pure Ed25519 form over the whole file.
    std::string sign(const std::string& content, const std::string& secret_key, bool legacy = false) {
        write_file(dir / "package", content);
        run(std::string(QUENMAR_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " + secret_key + " -m " +
            (dir / "package") + " -x " + (dir / "package.minisig") + " -t 'quenmar 0.1.5'");
        return read_file(dir / "package.minisig");
    }
};

TEST_F(MinisignTest, AcceptsBothFormsOfTheTestKey) {
    const std::string prehashed = sign(package, fixtures + "test-only-minisign.key");
    ASSERT_NE(prehashed.find("\n"), std::string::npos);
    // A minisign signature record is 2 algorithm bytes, an 8-byte key ID and a 64-byte signature,
    // 74 bytes in all, which is 100 Base64 characters. Byte 1 is "D" for the prehashed form.
    EXPECT_EQ(quenmar::base64::decode(prehashed.substr(prehashed.find('\n') + 1, 100))->at(1), 'D');
    EXPECT_TRUE(verify_package_signature(bytes_of(package), b64(prehashed), test_key));

    const std::string legacy = sign(package, fixtures + "test-only-minisign.key", true);
    // The legacy form marks byte 1 with a lowercase "d".
    EXPECT_EQ(quenmar::base64::decode(legacy.substr(legacy.find('\n') + 1, 100))->at(1), 'd');
    EXPECT_TRUE(verify_package_signature(bytes_of(package), b64(legacy), test_key));
}

TEST_F(MinisignTest, RefusesChangedPackageCommentOrKey) {
    for (bool legacy : {false, true}) {
        const std::string sig = sign(package, fixtures + "test-only-minisign.key", legacy);
        std::string changed = package;
        // Flipping one bit in byte 5 changes the package by a single bit.
        changed[5] ^= 1;
        EXPECT_EQ(verify_package_signature(bytes_of(changed), b64(sig), test_key).error().message,
                  "The signature verification failed");
        EXPECT_EQ(verify_package_signature(bytes_of(package + "x"), b64(sig), test_key).error().message,
                  "The signature verification failed");

        // The trusted comment is covered by the global signature.
        std::string forged = sig;
        // 13 is the length of "quenmar 0.1.5". Same-length text leaves the file layout intact, so
        // only the global signature can catch the change.
        forged.replace(forged.find("quenmar 0.1.5"), 13, "quenmar 9.9.9");
        EXPECT_EQ(verify_package_signature(bytes_of(package), b64(forged), test_key).error().message,
                  "The signature verification failed");
    }

    // -W generates a key pair without a password, so signing with it needs no input.
    run(std::string(QUENMAR_MINISIGN) + " -G -W -p " + (dir / "other.pub") + " -s " + (dir / "other.key"));
    const std::string other = sign(package, dir / "other.key");
    // The key ID in the record is checked before the signature itself, so a foreign key is named
    // as such.
    EXPECT_EQ(verify_package_signature(bytes_of(package), b64(other), test_key).error().message,
              "The signature was created with a different key than the one provided");
    // With its own key it verifies.
    EXPECT_TRUE(verify_package_signature(bytes_of(package), b64(other), b64(read_file(dir / "other.pub"))));
}

TEST_F(MinisignTest, SignatureRecordFields) {
    const std::string sig = sign(package, fixtures + "test-only-minisign.key");
    const std::size_t line2 = sig.find('\n') + 1;
    auto record = *quenmar::base64::decode(sig.substr(line2, 100));

    auto with_record = [&](std::vector<std::uint8_t> r) {
        std::string s = sig;
        s.replace(line2, 100, quenmar::base64::encode(r));
        return verify_package_signature(bytes_of(package), b64(s), test_key);
    };
    // The algorithm byte is checked first, so "x" is reported as unsupported.
    auto alg = record;
    alg[1] = 'x';
    EXPECT_EQ(with_record(alg).error().message, "This signature algorithm is not supported by this implementation");
    auto id = record;
    // Flipping one bit of the key ID makes it differ from the key's ID.
    id[2] ^= 0x40;
    EXPECT_EQ(with_record(id).error().message, "The signature was created with a different key than the one provided");
    auto short_record = record;
    short_record.pop_back();
    // A 73-byte record no longer matches the fixed record length.
    EXPECT_EQ(with_record(short_record).error().message, "Invalid encoding in minisign data");
    // "ED" turned into "Ed": the signature no longer matches what is checked.
    auto form = record;
    // Switching the prehashed record to the legacy marker makes verification run over the raw file
    // instead of its hash.
    form[1] = 'd';
    EXPECT_EQ(with_record(form).error().message, "The signature verification failed");
}

TEST_F(MinisignTest, NotMinisignFiles) {
    const std::string sig = sign(package, fixtures + "test-only-minisign.key");
    const std::string key_file = read_file(fixtures + "test-only-minisign.pub");
    auto check = [&](const std::string& sig_file, const std::string& pub_file) {
        auto r = verify_package_signature(bytes_of(package), b64(sig_file), b64(pub_file));
        return r ? std::string("<verified>") : r.error().message;
    };
    // The file ends with a newline, so searching backward from size-2 finds the newline before the
    // last line. Everything up to and including it keeps the first three lines and drops the
    // global signature.
    const std::string three_lines = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1);
    const std::pair<std::string, std::string> cases[] = {
        {check(sig, "hello"), "Invalid encoding in minisign data"},
        {check(sig, key_file.substr(key_file.find('\n') + 1)), "Invalid encoding in minisign data"},
        {check("hello", key_file), "Invalid encoding in minisign data"},
        {check(three_lines, key_file), "Invalid encoding in minisign data"},
        {check("untrusted comment: x\n" + sig.substr(sig.find('\n') + 1), key_file), "<verified>"},
        // Line 2 must begin with the trusted-comment prefix (line 0's "untrusted comment: " holds the
        // same text, so look for it at a line start).
        {check(std::string(sig).replace(sig.find("\ntrusted comment: ") + 1, 17, "comment: "), key_file),
         "Invalid encoding in minisign data"},
        {check(std::string(sig).replace(sig.find("\ntrusted comment: ") + 1, 17, ""), key_file),
         "Invalid encoding in minisign data"},
        // CRLF line ends read like LF ones.
        {check(std::regex_replace(sig, std::regex("\n"), "\r\n"), key_file), "<verified>"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

    // The key's algorithm bytes must be "Ed".
    const std::size_t key_line = key_file.find('\n') + 1;
    // A public key record is 2 algorithm bytes, an 8-byte key ID and a 32-byte key, 42 bytes in
    // all, which is exactly 56 Base64 characters.
    auto key_record = *quenmar::base64::decode(key_file.substr(key_line, 56));
    // Only "Ed" is accepted for a key; a different case or order of the same letters is refused.
    for (auto [a, b] : {std::pair{'E', 'D'}, {'e', 'd'}, {'d', 'E'}}) {
        auto record = key_record;
        record[0] = static_cast<std::uint8_t>(a);
        record[1] = static_cast<std::uint8_t>(b);
        std::string changed = key_file;
        changed.replace(key_line, 56, quenmar::base64::encode(record));
        EXPECT_EQ(check(sig, changed), "This signature algorithm is not supported by this implementation")
            << a << b;
    }

    // The key is decoded before the signature, so a broken key is reported first.
    EXPECT_EQ(verify_package_signature(bytes_of(package), "!!!!", "AB*D").error().message,
              "Invalid symbol 42, offset 2.");
}

// The decoder is strict: no whitespace, required padding, no padding mid-string or beyond a full
// group, and no stray bits in the last symbol. 'R' has the value 17, whose low four bits are not
// zero, and 'J' has the value 9, whose low two bits are not zero.
TEST(MinisignBase64, DecoderReasons) {
    const std::pair<const char*, const char*> cases[] = {
        {"AB!D", "Invalid symbol 33, offset 2."},
        {"AB=D", "Invalid symbol 61, offset 2."},
        {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
        {"AAAAA", "Invalid input length: 5"},
        {"AAAAA===", "Invalid input length: 5"},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QUJD=", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
    };
    for (auto [text, expected] : cases) {
        auto r = decode_base64_checked(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, expected) << text;
    }
    // Proper padding decodes as expected: "QUI=" gives "AB".
    EXPECT_EQ(*decode_base64_checked("QUI="), (std::vector<std::uint8_t>{'A', 'B'}));
    EXPECT_EQ(*decode_base64_checked(""), std::vector<std::uint8_t>{});
}

// When the decoded key is not UTF-8 text, the error quotes the Base64 input in backticks.
TEST(MinisignBase64, TextThatIsNotUtf8IsNamed) {
    const std::string not_text = b64("\xff\xfe key");
    auto r = verify_package_signature(std::vector<std::uint8_t>{1}, "c2ln", not_text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("`" + not_text + "`"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("as a Base64 string"), std::string::npos) << r.error().message;
}

}  // namespace
