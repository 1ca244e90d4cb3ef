#pragma once
// minisign public keys and signatures: strict parsing and full verification
// (key id, file signature in both forms, global signature over the trusted
// comment, and the release version named in that comment).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

enum class SignatureForm {
  whole_file,    // "Ed": the file bytes are signed (minisign -l)
  blake2b_hash,  // "ED": their BLAKE2b-512 hash is signed (minisign's default)
};

struct Signature {
  SignatureForm form = SignatureForm::blake2b_hash;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: standard Base64 of a minisign public-key file (a comment
// line and the key line).
Result<PublicKey> parse_configured_public_key(std::string_view base64_of_key_file);

// The text of a .minisig file: exactly four lines.
Result<Signature> parse_signature(std::string_view file_text);

// Every check at once; an error names the first that failed.
Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Parses and verifies, then requires the field "version:<version>" in the
// trusted comment, so an older signed package cannot pass for a newer release.
Result<void> verify_package(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data,
                            std::string_view version);

}  // namespace korvanta::update
