/*
 * Tests parsing and verification of minisign public keys and signature files. Its inputs are made
 * by running the minisign command into a temporary directory once per suite. The fixture shares
 * that directory and the signed data through static members. Each test reads the files fresh and
 * builds malformed variants by replacing single lines with line_of and replace_line, or by
 * re-encoding the bytes through base64. Both the text-level verify and the verify on parsed
 * records are checked for their exact error messages.
 */
#include "platform/codec/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codec/base64.h"

namespace tavrin::platform::minisign {
namespace {

namespace fs = std::filesystem;
namespace b64 = tavrin::platform::base64;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Skips `index` newlines to reach the start of the line, then replaces the text up to the next
// newline and keeps that newline. On the last line, where find returns npos, it replaces the rest
// of the text. For example, index 2 replaces the third line of a signature file.
std::string replace_line(std::string text, size_t index, std::string_view line) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// Returns line `index` without its newline, counting from 0. On the last line, npos makes substr
// take the rest of the text.
std::string line_of(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Keys and signatures made by the minisign command, once for the suite.
class Minisign : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the template. -G with -W makes a key pair without a password,
  // so signing needs no prompt. The data must be written before the four -S runs: a default
  // signature, a legacy one (-l), one made with key b, and one with a trusted comment (-t).
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tavrin-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto run = [](const std::string& cmd) {
      ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    };
    const std::string d = dir_.string();
    run("minisign -G -W -p " + d + "/a.pub -s " + d + "/a.sec");
    run("minisign -G -W -p " + d + "/b.pub -s " + d + "/b.sec");
    write_text(dir_ / "data", data_);
    run("minisign -S -s " + d + "/a.sec -m " + d + "/data -x " + d + "/prehashed.sig");
    run("minisign -S -l -s " + d + "/a.sec -m " + d + "/data -x " + d + "/legacy.sig");
    run("minisign -S -s " + d + "/b.sec -m " + d + "/data -x " + d + "/b.sig");
    run("minisign -S -s " + d + "/a.sec -t 'release 1.4.0' -m " + d + "/data -x " + d +
        "/comment.sig");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string file(const char* name) { return read_text(dir_ / name); }
  // A key that fails to parse is recorded as a test failure, and a default PublicKey is returned
  // so that the test can go on.
  static PublicKey key(const char* name) {
    auto k = parse_public_key(file(name));
    EXPECT_TRUE(k) << k.error();
    return k.value_or(PublicKey{});
  }
  // Verifies straight from the key text and the signature text, over data_ unless other data is
  // given.
  static std::expected<void, std::string> check(const std::string& key_text,
                                                const std::string& sig_text,
                                                std::string_view data = data_) {
    return verify(key_text, sig_text, bytes_of(data));
  }

  static inline fs::path dir_;
  static inline const std::string data_ = "the new executable\n";
};

TEST_F(Minisign, VerifiesGoodSignaturesOfBothAlgorithms) {
  const std::string pub = file("a.pub");
  for (const char* name : {"prehashed.sig", "legacy.sig", "comment.sig"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(check(pub, file(name))) << check(pub, file(name)).error();
  }
  // The default signature must parse as prehashed and the -l one as legacy.
  auto pre = parse_signature(file("prehashed.sig"));
  auto legacy = parse_signature(file("legacy.sig"));
  ASSERT_TRUE(pre && legacy);
  EXPECT_EQ(pre->algorithm, Algorithm::prehashed);
  EXPECT_EQ(legacy->algorithm, Algorithm::legacy);
  EXPECT_EQ(pre->untrusted_comment, "signature from minisign secret key");
  EXPECT_EQ(parse_signature(file("comment.sig"))->trusted_comment, "release 1.4.0");
}

TEST_F(Minisign, ReadsEveryFormOfThePublicKey) {
  const std::string pub = file("a.pub");
  const std::string encoded = b64::encode(bytes_of(pub));
  const std::string key_line = line_of(pub, 1);
  const PublicKey expected = key("a.pub");
  for (const std::string& text : {pub, encoded, encoded + "\n", key_line}) {
    SCOPED_TRACE(text);
    auto k = parse_public_key(text);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->key_id, expected.key_id);
    EXPECT_EQ(k->key, expected.key);
    EXPECT_TRUE(check(text, file("prehashed.sig")));
  }
  // The comment minisign writes names the key id the way key_id_text prints it.
  EXPECT_NE(line_of(pub, 0).find(key_id_text(expected.key_id)), std::string::npos);
}

TEST_F(Minisign, ReadsTheShippedUpdaterKey) {
  // The path is built on TAVRIN_TEST_DATA, and TAVRIN_UPDATER_PUBKEY below is a key text supplied
  // by the build.
  const std::string text = read_text(fs::path(TAVRIN_TEST_DATA) / ".." / ".." / "keys" /
                                     "updater.pub.b64");
  auto k = parse_public_key(text);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(key_id_text(k->key_id), "123AB22611621D5");
  // Whatever key the build compiled in is a readable one.
  auto built_in = parse_public_key(TAVRIN_UPDATER_PUBKEY);
  EXPECT_TRUE(built_in) << built_in.error();
}

TEST_F(Minisign, ToleratesCrlfAMissingFinalNewlineAndBase64Text) {
  const std::string pub = file("a.pub");
  std::string sig = file("prehashed.sig");
  std::string crlf;
  // Each "\n" becomes "\r\n". crlf_no_final then drops the two bytes of the last line ending.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string no_final = sig.substr(0, sig.size() - 1);
  const std::string crlf_no_final = crlf.substr(0, crlf.size() - 2);
  for (const std::string& text : {crlf, no_final, crlf_no_final, b64::encode(bytes_of(sig))}) {
    SCOPED_TRACE(text);
    auto r = check(pub, text);
    EXPECT_TRUE(r) << r.error();
  }
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
  const std::string pub_a = file("a.pub");
  const std::string sig = file("prehashed.sig");
  const PublicKey a = key("a.pub");
  const PublicKey b = key("b.pub");

  // Tampered data, under both algorithms.
  EXPECT_EQ(check(pub_a, sig, "the new executablE\n"),
            std::unexpected<std::string>("signature verification failed"));
  // The legacy signature over empty data must fail as well.
  EXPECT_EQ(check(pub_a, file("legacy.sig"), ""),
            std::unexpected<std::string>("signature verification failed"));

  // Signed by another key: its id is named.
  EXPECT_EQ(check(pub_a, file("b.sig")),
            std::unexpected("signature key id " + key_id_text(b.key_id) +
                            " does not match public key id " + key_id_text(a.key_id)));

  // Another key under this key's id.
  PublicKey impostor = b;
  // Key b under key a's id gets past the id comparison and must then fail the signature check
  // itself.
  impostor.key_id = a.key_id;
  auto parsed = parse_signature(sig);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(verify(impostor, *parsed, bytes_of(data_)),
            std::unexpected<std::string>("signature verification failed"));

  // A key id changed in the signature line.
  Signature renamed = *parsed;
  // Flips the lowest bit of the first id byte, and the error must name the changed id.
  renamed.key_id[0] ^= 1;
  EXPECT_EQ(verify(a, renamed, bytes_of(data_)),
            std::unexpected("signature key id " + key_id_text(renamed.key_id) +
                            " does not match public key id " + key_id_text(a.key_id)));

  // An altered trusted comment, in the file and in the parsed record.
  const std::string altered = replace_line(sig, 2, "trusted comment: timestamp:0\tfile:data");
  EXPECT_EQ(check(pub_a, altered),
            std::unexpected<std::string>("trusted comment signature verification failed"));
  Signature extended = *parsed;
  extended.trusted_comment += " ";
  EXPECT_EQ(verify(a, extended, bytes_of(data_)),
            std::unexpected<std::string>("trusted comment signature verification failed"));

  // Legacy signature relabelled as prehashed, and the other way round.
  auto legacy = parse_signature(file("legacy.sig"));
  ASSERT_TRUE(legacy);
  // The record is relabelled only. The verification must then fail rather than accept the
  // signature under the other algorithm.
  legacy->algorithm = Algorithm::prehashed;
  EXPECT_EQ(verify(a, *legacy, bytes_of(data_)),
            std::unexpected<std::string>("signature verification failed"));
}

TEST_F(Minisign, RejectsMalformedSignatureFiles) {
  const std::string sig = file("prehashed.sig");
  const std::string line1 = line_of(sig, 1);
  const std::string line3 = line_of(sig, 3);
  std::string garbled = line1;
  // Puts a character outside base64 at offset 10 of the signature line.
  garbled[10] = '!';
  struct Case { std::string text, error; };
  const Case cases[] = {
      {"", "signature file ends after 0 lines, not 4"},
      {sig.substr(0, sig.find('\n')), "signature file ends after 1 line, not 4"},
      {sig.substr(0, sig.find("trusted comment: t")), "signature file ends after 2 lines, not 4"},
      {sig + "extra\n", "signature file has more than 4 lines"},
      {sig + "\n", "signature file has more than 4 lines"},
      {replace_line(sig, 0, "comment: x"),
       "signature is neither a minisign signature file nor base64 of one: Invalid symbol 58, "
       "offset 7."},
      {replace_line(sig, 0, "untrusted comment:x"),
       "signature file does not begin with \"untrusted comment: \""},
      {replace_line(sig, 1, garbled), "signature line is not base64: Invalid symbol 33, offset 10."},
      {replace_line(sig, 1, line1.substr(0, 96)), "signature line holds 72 bytes, not 74"},
      {replace_line(sig, 1, line1 + " "), "signature line is not base64: Invalid symbol 61, offset 99."},
      {replace_line(sig, 2, "trusted: x"),
       "signature file's third line does not begin with \"trusted comment: \""},
      {replace_line(sig, 3, line3.substr(0, 84)), "trusted comment signature holds 63 bytes, not 64"},
      {replace_line(sig, 3, line3.substr(0, 87)), "trusted comment signature is not base64: Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_signature(c.text);
    ASSERT_FALSE(parsed);
    // Only the error's prefix is compared.
    EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error);
  }
  // Algorithms other than "Ed" and "ED".
  for (std::string_view alg : {"ed", "EE", "\x01\x02"}) {
    // The first two decoded bytes of the signature line name the algorithm.
    std::vector<uint8_t> bytes = *b64::decode(line1);
    bytes[0] = uint8_t(alg[0]);
    bytes[1] = uint8_t(alg[1]);
    auto parsed = parse_signature(replace_line(sig, 1, b64::encode(bytes)));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().substr(0, 32), "unsupported signature algorithm ");
  }
}

TEST_F(Minisign, RejectsMalformedPublicKeys) {
  const std::string pub = file("a.pub");
  const std::string key_line = line_of(pub, 1);
  std::vector<uint8_t> raw = *b64::decode(key_line);
  // Setting byte 1 to 'D' makes the key algorithm "ED", which the expected error shows is refused
  // for a key.
  raw[1] = 'D';
  struct Case { std::string text, error; };
  // "comment: x\n" (11 bytes), the 56-symbol key line and a newline decode to 68 bytes. The first
  // 52 symbols of the key line hold 39 of its 42 bytes.
  const Case cases[] = {
      {"", "public key holds 0 bytes: neither a key line (42 bytes) nor a public-key file"},
      {"not base64!", "public key is not base64: Invalid symbol 32, offset 3."},
      {b64::encode(bytes_of("untrusted comment: x\n")), "public key file has no key line"},
      {b64::encode(bytes_of("comment: x\n" + key_line + "\n")),
       "public key holds 68 bytes: neither a key line (42 bytes) nor a public-key file"},
      {"comment: x\n" + key_line + "\n", "public key is not base64: Invalid symbol 58, offset 7."},
      {pub + "more\n", "public key file has more than 2 lines"},
      {"untrusted comment: x\n" + key_line.substr(0, 52),
       "public key line holds 39 bytes, not 42"},
      {key_line.substr(0, 52),
       "public key holds 39 bytes: neither a key line (42 bytes) nor a public-key file"},
      {b64::encode(raw), "unsupported public key algorithm \"ED\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto k = parse_public_key(c.text);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), c.error);
  }
}

}  // namespace
}  // namespace tavrin::platform::minisign
