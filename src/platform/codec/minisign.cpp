/*
 * Parses minisign public keys and signature files and checks signatures with libsodium's Ed25519.
 * parse_public_key and parse_signature take the text in several wrappings, cut it into lines with
 * split_lines and pass each base64 line to the base64 decoder, filling PublicKey and Signature.
 * verify then requires matching key ids, checks the signature over the data or over its 64-byte
 * BLAKE2b hash, and last checks the global signature over the signature bytes followed by the
 * trusted comment. libsodium is set up on the first verify.
 */
#include "platform/codec/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/codec/base64.h"

namespace tavrin::platform::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A decoded key line: 2 algorithm bytes, the 8-byte key id, then the 32-byte Ed25519 key.
constexpr size_t kKeyLineBytes = 2 + 8 + 32;
// A decoded signature line: 2 algorithm bytes, the 8-byte key id, then the 64-byte signature.
constexpr size_t kSignatureLineBytes = 2 + 8 + 64;

// Once per process; thread-safe through the static's initialisation.
bool sodium_ready() {
  // sodium_init answers a negative value on failure; the result is kept, so a failed
  // initialisation is not retried and every later verify fails the same way.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Views decoded bytes as characters so a base64-wrapped file can go through the text parsers; the
// view borrows bytes and must not outlive it.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void append_hex(std::string& s, uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  s += kHex[b >> 4];
  s += kHex[b & 15];
}

// The two algorithm bytes for an error text: as letters when printable, else in hex.
std::string algorithm_text(const uint8_t* b) {
  // 0x21 to 0x7E is visible ASCII without the space, so leading bytes "Ed" print as "Ed", while
  // bytes 0x00 and 0xFF print as 0x00FF.
  auto printable = [](uint8_t c) { return c >= 0x21 && c <= 0x7E; };
  if (printable(b[0]) && printable(b[1])) return "\"" + std::string{char(b[0]), char(b[1])} + "\"";
  std::string s = "0x";
  append_hex(s, b[0]);
  append_hex(s, b[1]);
  return s;
}

// Splits text into lines at "\n", each without a trailing "\r"; a final line break adds no
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // For "a\r\nb\n" the lines are "a" and "b"; "a\n\nb" keeps the empty middle line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::expected<PublicKey, std::string> parse_key_line(std::string_view line) {
  // The base64 error, which names the failing symbol, length or fill, is passed on behind this
  // prefix.
  auto bytes = base64::decode(line);
  if (!bytes) return std::unexpected("public key line is not base64: " + bytes.error());
  if (bytes->size() != kKeyLineBytes)
    return std::unexpected("public key line holds " + std::to_string(bytes->size()) +
                           " bytes, not " + std::to_string(kKeyLineBytes));
  // Only "Ed" keys are taken; the id and key are copied from fixed offsets once the length is
  // known to be exactly 42.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("unsupported public key algorithm " + algorithm_text(bytes->data()));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<PublicKey, std::string> parse_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  // The first line holds the untrusted comment, whose text is not kept; the second is the key
  // line.
  if (lines.size() < 2) return std::unexpected(std::string("public key file has no key line"));
  if (!lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(
        std::string("public key file does not begin with \"untrusted comment: \""));
  // Lines after the key line pass only when empty, so trailing blank lines are accepted but any
  // further text is not.
  for (size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty())
      return std::unexpected(std::string("public key file has more than 2 lines"));
  return parse_key_line(lines[1]);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly four lines are required; unlike the key file, a trailing blank line counts as a fifth
  // and is refused.
  if (lines.size() < 4)
    return std::unexpected("signature file ends after " + std::to_string(lines.size()) +
                           (lines.size() == 1 ? " line" : " lines") + ", not 4");
  if (lines.size() > 4) return std::unexpected(std::string("signature file has more than 4 lines"));
  Signature sig;
  if (!lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(
        std::string("signature file does not begin with \"untrusted comment: \""));
  sig.untrusted_comment = lines[0].substr(kUntrustedPrefix.size());

  auto line = base64::decode(lines[1]);
  if (!line) return std::unexpected("signature line is not base64: " + line.error());
  if (line->size() != kSignatureLineBytes)
    return std::unexpected("signature line holds " + std::to_string(line->size()) +
                           " bytes, not " + std::to_string(kSignatureLineBytes));
  const uint8_t* b = line->data();
  // The two algorithm bytes decide what verify treats as the signed message: "Ed" the data itself,
  // "ED" its BLAKE2b-512 hash.
  if (b[0] == 'E' && b[1] == 'd')
    sig.algorithm = Algorithm::legacy;
  else if (b[0] == 'E' && b[1] == 'D')
    sig.algorithm = Algorithm::prehashed;
  else
    return std::unexpected("unsupported signature algorithm " + algorithm_text(b));
  std::memcpy(sig.key_id.data(), b + 2, 8);
  std::memcpy(sig.signature.data(), b + 10, 64);

  if (!lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(
        std::string("signature file's third line does not begin with \"trusted comment: \""));
  // The comment keeps its exact bytes after the prefix, because verify checks the global signature
  // over them as stored.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());

  auto global = base64::decode(lines[3]);
  if (!global) return std::unexpected("trusted comment signature is not base64: " + global.error());
  if (global->size() != sig.global_signature.size())
    return std::unexpected("trusted comment signature holds " + std::to_string(global->size()) +
                           " bytes, not 64");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string s;
  // Bytes are printed from last to first, reading the id as a little-endian number, then leading
  // zeros are dropped: bytes 34 12 00 00 00 00 00 00 give "1234".
  for (size_t i = id.size(); i-- > 0;) append_hex(s, id[i]);
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  text = trim(text);
  // The prefix is matched here without its trailing space; parse_key_file then demands the full
  // "untrusted comment: ".
  if (text.starts_with("untrusted comment:")) return parse_key_file(text);
  // Any other text must be base64: either the bare key line or base64 of a whole key file.
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected("public key is not base64: " + bytes.error());
  // The bytes of a key line are random, so only the length tells them from a file's text.
  if (bytes->size() == kKeyLineBytes) return parse_key_line(text);
  const std::string_view decoded = as_text(*bytes);
  // The decoded text is not trimmed, so the wrapped file must begin at its first decoded byte.
  if (decoded.starts_with("untrusted comment:")) return parse_key_file(decoded);
  return std::unexpected("public key holds " + std::to_string(bytes->size()) +
                         " bytes: neither a key line (42 bytes) nor a public-key file");
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  // Only the base64 route trims: a signature file with white space before its first line misses
  // the prefix and then fails to decode as base64.
  if (text.starts_with("untrusted comment:")) return parse_signature_file(text);
  auto bytes = base64::decode(trim(text));
  if (!bytes)
    return std::unexpected("signature is neither a minisign signature file nor base64 of one: " +
                           bytes.error());
  // The decoded bytes must themselves form a whole four-line signature file.
  return parse_signature_file(as_text(*bytes));
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // Key ids are compared before any cryptography, so a signature made with another key fails with
  // both ids in the message.
  if (signature.key_id != key.key_id)
    return std::unexpected("signature key id " + key_id_text(signature.key_id) +
                           " does not match public key id " + key_id_text(key.key_id));
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash;
  std::span<const uint8_t> message = data;
  if (signature.algorithm == Algorithm::prehashed) {
    // The hash buffer holds the 64 bytes the prehashed mode signs; the assert ties the buffer's
    // length to that.
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    // message now views hash, which lives until verify returns.
    message = hash;
  }
  // libsodium answers 0 only when the detached signature checks; the data signature is checked
  // before the trusted comment's.
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  // The global message is the 64 signature bytes followed by the trusted comment without its
  // prefix, which binds the comment to this very signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("trusted comment signature verification failed"));
  return {};
}

std::expected<void, std::string> verify(std::string_view public_key_text,
                                        std::string_view signature_text,
                                        std::span<const uint8_t> data) {
  // The key is parsed first, so when both texts are bad the key's error is the one answered.
  auto key = parse_public_key(public_key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  auto signature = parse_signature(signature_text);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return verify(*key, *signature, data);
}

}  // namespace tavrin::platform::minisign
