/*
 * Parses minisign public keys and signatures and checks a package against them with OpenSSL.
 * Parsing decodes each Base64 line to an exact length and slices it at fixed offsets. Verification
 * then goes from the key id to the package signature, to the global signature over the trusted
 * comment, and last to the version named in that comment. Each step relies on the ones before it,
 * so their order must stay.
 */
#include "korvanta/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "korvanta/update/base64.hpp"

namespace korvanta::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits into lines on "\n"; a final newline ends the last line rather than
// starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\n\nb\n" gives three lines,
  // the middle one empty; a carriage return stays part of its line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The exact length check is what lets callers cut fields at fixed offsets without further bounds
// checks.
Result<std::string> decode_exact(std::string_view b64, std::size_t size, std::string_view what) {
  auto bytes = base64_decode(b64);
  if (!bytes) return fail(std::string(what) + " is not valid Base64");
  if (bytes->size() != size) {
    return fail(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes instead of " +
                std::to_string(size));
  }
  return std::move(bytes).value();
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies N bytes unchecked, so the caller must pass a view of at least N bytes.
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns false both for a signature that does not match and for an OpenSSL error, so callers
// cannot tell the two apart.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& sig) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.ed25519.data(), key.ed25519.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing and takes the whole message in one
  // call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != out.size()) {
    return fail("BLAKE2b-512 is not available");
  }
  return out;
}

// Compares whole words separated by spaces or tabs, so "version:1.2.0" is not found in
// "version:1.2.01" or "xversion:1.2.0".
bool has_field(std::string_view comment, std::string_view field) {
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    if (j > i && comment.substr(i, j - i) == field) return true;
    i = j;
  }
  return false;
}

}  // namespace

Result<PublicKey> parse_configured_public_key(std::string_view base64_of_key_file) {
  // The configured value is Base64 around the whole key file, so the key line inside it is decoded
  // a second time below.
  auto file = base64_decode(base64_of_key_file);
  if (!file) return fail("the update public key is not valid Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the update public key is not a minisign public key (a comment line and a key line)");
  }
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
  // offsets 0, 2 and 10.
  auto raw = decode_exact(lines[1], 42, "the update public key's key line");
  if (!raw) return raw.failure();
  if (raw->compare(0, 2, "Ed") != 0) return fail("the update public key is not an Ed25519 minisign key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.ed25519, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4) return fail("the package signature is not a minisign signature (four lines)");
  if (!lines[0].starts_with(kUntrusted)) return fail("the package signature lacks its untrusted comment line");
  if (!lines[2].starts_with(kTrusted)) return fail("the package signature lacks its trusted comment line");
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto raw = decode_exact(lines[1], 74, "the package signature");
  if (!raw) return raw.failure();
  Signature sig;
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  // Only the case of the second letter differs: "ED" signs the BLAKE2b-512 hash of the file, "Ed"
  // the file itself.
  if (alg == "ED") {
    sig.form = SignatureForm::blake2b_hash;
  } else if (alg == "Ed") {
    sig.form = SignatureForm::whole_file;
  } else {
    return fail("the package signature uses an unsupported algorithm");
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_exact(lines[3], 64, "the package signature's global signature");
  if (!global) return global.failure();
  copy_into(sig.global_signature, *global);
  return sig;
}

Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  // The key id is just a label that gives a clearer error for the wrong key; the signature checks
  // below decide.
  if (signature.key_id != key.key_id) return fail("the package was signed with another key");
  bool file_ok = false;
  if (signature.form == SignatureForm::blake2b_hash) {
    auto digest = blake2b_512(data);
    if (!digest) return digest.failure();
    file_ok = ed25519_verify(key, *digest, signature.signature);
  } else {
    file_ok = ed25519_verify(key, data, signature.signature);
  }
  if (!file_ok) return fail("the package signature does not match the package");

  // The signed message is the 64 signature bytes followed by the comment, so a 20-byte comment
  // makes 84 bytes. This ties the comment to this one signature: it cannot be moved to another
  // package.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, global_message, signature.global_signature)) {
    return fail("the trusted comment of the package signature is not signed by the update key");
  }
  return {};
}

Result<void> verify_package(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data,
                            std::string_view version) {
  auto sig = parse_signature(signature_text);
  if (!sig) return sig.failure();
  if (auto ok = verify_signature(key, *sig, data); !ok) return ok;
  // The comment is read only now that its signature has been verified. The match ties the package
  // to the announced version, so a correctly signed package of another version is refused.
  if (!has_field(sig->trusted_comment, "version:" + std::string(version))) {
    return fail("the package signature is not for version " + std::string(version));
  }
  return {};
}

}  // namespace korvanta::update
