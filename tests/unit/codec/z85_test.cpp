/*
 * Checks z85_encode and z85_decode: a known vector both ways, the extremes of one four-byte group,
 * random round trips, malformed text, and an input that is not whole groups of four bytes.
 */
#include "platform/codec/z85.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace tavrin::platform {
namespace {

TEST(Z85, EncodesZeroMqReferenceVector) {
  const std::vector<uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, EncodesTheExtremesOfAGroup) {
  // Each four bytes become five symbols, so all zeros give "00000", the largest 32-bit value gives
  // "%nSc0", and empty input gives empty text.
  EXPECT_EQ(z85_encode(std::vector<uint8_t>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(z85_encode(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  EXPECT_EQ(z85_encode({}), "");
}

TEST(Z85, RoundTripsRandomKeys) {
  // A fixed seed keeps the 200 keys the same on every run. Sixteen bytes are four groups, hence 20
  // symbols.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> key(16);
    for (auto& b : key) b = uint8_t(rng());
    const std::string text = z85_encode(key);
    ASSERT_EQ(text.size(), 20u);
    EXPECT_EQ(z85_decode(text), key);
  }
}

TEST(Z85, RejectsMalformedText) {
  struct Case { std::string_view text, error; };
  // An empty error marks text that must decode. "%nSc1" is one symbol step above the encoding of
  // 0xFFFFFFFF and so overflows 32 bits. The offset reported is that of the group's first symbol.
  const Case cases[] = {
      {"Hello", ""},
      {"Hell", "Z85 text length 4 is not a multiple of 5"},
      {"HelloWorl", "Z85 text length 9 is not a multiple of 5"},
      {"Hello Worl", "invalid Z85 symbol 32 at offset 5"},
      {"Hel\"o", "invalid Z85 symbol 34 at offset 3"},
      {"%nSc1", "Z85 group at offset 0 does not fit in 32 bits"},
      {"00000#####", "Z85 group at offset 5 does not fit in 32 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = z85_decode(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(Z85, RefusesToEncodeAPartialGroup) {
  EXPECT_THROW(z85_encode(std::vector<uint8_t>{1, 2, 3}), std::invalid_argument);
}

}  // namespace
}  // namespace tavrin::platform
