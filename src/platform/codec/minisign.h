#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// Verification of minisign signatures (Ed25519, with the data itself or its BLAKE2b-512 hash
// signed) against a minisign public key.
namespace tavrin::platform::minisign {

using KeyId = std::array<uint8_t, 8>;

// An Ed25519 public key with the id that signatures name it by.
struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm {
  legacy,     // "Ed": the signature is over the data itself
  prehashed,  // "ED": the signature is over the data's BLAKE2b-512 hash
};

// The content of a signature file.
struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string untrusted_comment;  // without "untrusted comment: "
  std::string trusted_comment;    // without "trusted comment: "
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// Reads a public key from any of: base64 text of a public-key file (152 characters for the
// usual two-line file), the file's text itself, or its bare base64 key line. White space around
// the text is ignored.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Reads a signature file: an "untrusted comment: " line, the base64 signature line, a
// "trusted comment: " line and the base64 line of the global signature. Lines may end in CRLF
// and the final line break may be missing; nothing else may follow. Also takes base64 text of
// such a file (as update feeds carry it), with white space around it ignored.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks that the signature names the key, that it signs data, and that its trusted comment is
// signed by the same key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const uint8_t> data);

// parse_public_key, parse_signature, then verify.
std::expected<void, std::string> verify(std::string_view public_key_text,
                                        std::string_view signature_text,
                                        std::span<const uint8_t> data);

// A key id as minisign prints it: the 8 bytes as a little-endian number in upper-case hex.
std::string key_id_text(const KeyId& id);

}  // namespace tavrin::platform::minisign
