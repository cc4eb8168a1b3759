#include "platform/codec/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace tavrin::platform::base64 {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// Bit-at-a-time reference encoder.
std::string reference_encode(std::span<const uint8_t> in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : in) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case { std::string_view bytes, text; };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(bytes_of(c.bytes)), c.text);
    EXPECT_EQ(encoded_size(c.bytes.size()), c.text.size());
    auto decoded = decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(text_of(*decoded), c.bytes);
    EXPECT_EQ(decoded_size(c.text), c.bytes.size());
  }
}

TEST(Base64, MatchesTheReferenceOnEveryLengthAndRoundTrips) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 300; ++n) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = uint8_t(rng());
    SCOPED_TRACE(n);
    const std::string text = encode(data);
    ASSERT_EQ(text, reference_encode(data));
    auto back = decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, data);
    // decode_into with exactly the promised room.
    std::vector<uint8_t> room(text.size() / 4 * 3);
    auto written = decode_into(text, room.data());
    ASSERT_TRUE(written) << written.error();
    room.resize(*written);
    EXPECT_EQ(room, data);
  }
}

TEST(Base64, RejectsTextsThatAreNotCanonical) {
  struct Case { std::string_view text, error; };
  const Case cases[] = {
      // Line breaks and white space: the first of them, by byte value and offset.
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v YmE=", "Invalid symbol 32, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},  // the URL-safe alphabet is not accepted
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      {std::string_view("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      // "=" anywhere but in the final run.
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zm8=Zm9v", "Invalid symbol 61, offset 3."},
      {"=Zm9v", "Invalid symbol 61, offset 0."},
      {"Zg==\n", "Invalid symbol 61, offset 2."},
      // A symbol before the line break wins over the break.
      {"Zm9v*\nYmFy", "Invalid symbol 42, offset 4."},
      // One symbol left over: no fill makes it valid.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm9vY=", "Invalid symbol 61, offset 5."},
      // Fill cut off, or too much of it.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"=", "Invalid padding"},
      {"====", "Invalid padding"},
      // Unused bits of the last symbol set.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
      {"Zm9v//==", "Invalid last symbol 47, offset 5."},
      // A bad symbol is reported before a bad last symbol or bad fill.
      {"Z!h=", "Invalid symbol 33, offset 1."},
      {"Z!", "Invalid symbol 33, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto decoded = decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
    std::vector<uint8_t> room(c.text.size() / 4 * 3 + 1);
    auto into = decode_into(c.text, room.data());
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error(), c.error);
  }
}

TEST(Base64, DecodedSizeChecksShapeButNotSymbols) {
  EXPECT_EQ(decoded_size(""), 0u);
  EXPECT_EQ(decoded_size("Zm9vYg=="), 4u);
  EXPECT_EQ(decoded_size("Zm9vYmE="), 5u);
  EXPECT_EQ(decoded_size("Zm9vYmFy"), 6u);
  EXPECT_EQ(decoded_size("Zg"), std::unexpected<std::string>("Invalid padding"));
  EXPECT_EQ(decoded_size("Zm9vY"), std::unexpected<std::string>("Invalid input length: 5"));
  // With a wrong shape it still names the first bad symbol, as decode does.
  EXPECT_EQ(decoded_size("Zm\n9vYg=="),
            std::unexpected<std::string>("Invalid symbol 10, offset 2."));
}

// Far from the ends, every bad byte is found by the word-wise loop, not only near the tail.
TEST(Base64, FindsTheFirstBadSymbolInALongText) {
  std::vector<uint8_t> data(3000, 0xA5);
  const std::string good = encode(data);
  for (size_t at : {size_t(0), size_t(1), size_t(17), size_t(1999), good.size() - 5}) {
    std::string bad = good;
    bad[at] = '\n';
    bad[at + 2] = '*';
    SCOPED_TRACE(at);
    auto decoded = decode(bad);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Invalid symbol 10, offset " + std::to_string(at) + ".");
  }
}

// Canonical means: a text decodes exactly when it is the encoding of what it decodes to.
TEST(Base64, AcceptsExactlyTheCanonicalTexts) {
  for (std::string_view base : {"Zm9vYmFy", "Zm9vYmE=", "Zm9vYg==", "QUJDREVGR0g="}) {
    for (size_t at = 0; at < base.size(); ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(base);
        text[at] = char(b);
        auto decoded = decode(text);
        const bool canonical = decoded && encode(*decoded) == text;
        EXPECT_EQ(bool(decoded), canonical) << testing::PrintToString(text);
      }
    }
  }
}

// Decodes `text` through decode_pieces, reading it where it lies and gathering the bytes.
std::expected<std::string, std::string> decode_by_pieces(const std::string& text) {
  std::string bytes;
  auto read = [&](size_t offset, std::span<char> out) {
    if (offset > text.size() || out.size() > text.size() - offset) return false;
    std::copy_n(text.data() + offset, out.size(), out.data());
    return true;
  };
  auto take = [&](std::span<const uint8_t> piece) {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
  auto size = decode_pieces(text.size(), read, take);
  if (!size) return std::unexpected(size.error());
  EXPECT_EQ(*size, bytes.size());
  // Checking alone answers the same.
  auto checked = decode_pieces(text.size(), read, nullptr);
  EXPECT_EQ(checked, size);
  return bytes;
}

// Texts longer than one piece, with every failure near and across the pieces' borders, answer
// exactly what decoding the whole text answers.
TEST(Base64, DecodesPieceByPieceLikeTheWholeText) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(600 * 1024 + 2);
  for (auto& b : data) b = uint8_t(random());
  const std::string good = encode(data);
  constexpr size_t kPiece = size_t(192) << 10;

  std::vector<std::string> texts = {"", "Zg==", "Zm8=", good, good.substr(0, kPiece), good.substr(0, kPiece + 4),
                                    good.substr(0, 3 * kPiece + 8), good.substr(0, good.size() - 4)};
  for (size_t at : {size_t(0), kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 3, good.size() - 3}) {
    std::string bad = good;
    bad[at] = '\n';
    texts.push_back(bad);
    bad[at] = '=';
    texts.push_back(bad);
  }
  texts.push_back(good.substr(0, good.size() - 1));                    // fill cut off
  texts.push_back(good.substr(0, kPiece + 1));                          // 4k+1 symbols
  texts.push_back(good.substr(0, kPiece + 1) + "=");                    // 4k+1 symbols with fill
  texts.push_back(good + std::string(kPiece + 10, '='));                // a fill longer than a piece
  texts.push_back(std::string(kPiece * 2 + 3, '='));                    // nothing but fill
  texts.push_back(good.substr(0, good.size() - 2) + "h=");              // bits after the last byte
  texts.push_back(good.substr(0, 2 * kPiece) + good.substr(2 * kPiece + 1));  // a symbol missing

  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::Message() << "length " << text.size());
    auto whole = decode(text);
    auto pieces = decode_by_pieces(text);
    ASSERT_EQ(bool(whole), bool(pieces));
    if (whole) {
      EXPECT_TRUE(text_of(*whole) == *pieces);
    } else {
      EXPECT_EQ(pieces.error(), whole.error());
    }
  }
}

// A read or a take that fails stops the decoding with an empty error text.
TEST(Base64, StopsWhenAPieceCannotBeReadOrTaken) {
  const std::string text = encode(std::vector<uint8_t>(500 * 1024, 0x5A));
  auto read = [&](size_t offset, std::span<char> out) {
    std::copy_n(text.data() + offset, out.size(), out.data());
    return true;
  };
  int taken = 0;
  auto refuse_second = [&](std::span<const uint8_t>) { return ++taken < 2; };
  EXPECT_EQ(decode_pieces(text.size(), read, refuse_second), std::unexpected(std::string()));
  EXPECT_EQ(taken, 2);
  auto fail_read = [](size_t, std::span<char>) { return false; };
  EXPECT_EQ(decode_pieces(text.size(), fail_read, nullptr), std::unexpected(std::string()));
}

}  // namespace
}  // namespace tavrin::platform::base64
