#pragma once
// The minisign check of an update package: the signature (Ed25519 over the bytes, or over their
// BLAKE2b-512 digest for the prehashed "ED" form), the key id, and the global signature over the
// signature and the trusted comment.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::updater {

// Standard Base64 with padding, with the decoder's reasons: "Invalid symbol {byte}, offset {n}.",
// "Invalid last symbol {byte}, offset {n}.", "Invalid input length: {n}", "Invalid padding".
Result<std::vector<std::uint8_t>> decode_base64_checked(std::string_view text);

// signature_text and public_key_text are the Base64 of a minisign .minisig and .pub file.
// The key is decoded first, then the signature; then the key ids, the signature and the global
// signature are checked, and the first failure is the result.
Result<> verify_package_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                                  std::string_view public_key_text);

class QuitGate;

// The same check over a package file, in the same order with the same texts. The prehashed form
// reads the file a piece at a time into the BLAKE2b-512 digest; the legacy form needs the whole
// message at once and maps the file read-only (its pages are the page cache's, not the heap's). A
// gate that stops ends the reading early.
Result<> verify_package_file(int fd, std::string_view signature_text, std::string_view public_key_text,
                             const QuitGate* gate = nullptr);
Result<> verify_package_file(const std::string& path, std::string_view signature_text,
                             std::string_view public_key_text);

}  // namespace quenmar::updater
