#pragma once
// The minisign check of an update package: the signature (Ed25519 over the bytes, or over their
// BLAKE2b-512 digest for the prehashed "ED" form), the key id, and the global signature over the
// signature and the trusted comment.
#include <cstdint>
#include <span>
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

}  // namespace quenmar::updater
