/*
 * Checks parse_semver, to_string and the comparison operators of SemVer against tables of texts.
 * Valid texts must parse into the expected fields and print back unchanged. Invalid ones must fail
 * with an error that names the whole text and the reason. Ordering is checked pairwise over a list
 * given in ascending precedence, and build metadata is checked to count for equality but not for
 * precedence.
 */
#include "platform/codec/semver.h"

#include <gtest/gtest.h>

namespace tavrin::platform {
namespace {

// Reports a parse failure against the running test but still returns a default SemVer, so one bad
// fixture does not stop the remaining comparisons.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  if (!parsed) ADD_FAILURE() << parsed.error();
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesValidVersionsAndPrintsThemBack) {
  struct Case {
    std::string_view text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::string build;
  };
  // Pre-release identifiers that mix letters and digits, such as "0a" and "00a", may keep leading
  // zeros, because only purely numeric ones are held to the no-leading-zero rule. The last row is
  // the largest major a uint64_t can hold.
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, {}, ""},
      {"1.4.0", 1, 4, 0, {}, ""},
      {"10.20.30", 10, 20, 30, {}, ""},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, ""},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, ""},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, ""},
      {"1.0.0-0a.00a", 1, 0, 0, {"0a", "00a"}, ""},
      {"1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, "21AF26D3----117B344092BD"},
      {"1.0.0+001.0", 1, 0, 0, {}, "001.0"},  // build digits may have leading zeros
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, (SemVer{c.major, c.minor, c.patch, c.pre, c.build}));
    // Printing must give back the text byte for byte, so the parsed value keeps every identifier,
    // build metadata included, exactly as written.
    EXPECT_EQ(to_string(*parsed), c.text);
  }
}

TEST(SemVer, RejectsTextsOutsideTheGrammar) {
  struct Case { std::string_view text, why; };
  const Case cases[] = {
      {"", "the text is empty"},
      {"v1.4.0", "major version \"v1\" is not a number"},
      {"1", "minor version is missing"},
      {"1.2", "patch version is missing"},
      {"1.2.", "patch version is missing"},
      {"1..3", "minor version is missing"},
      {"1.2.3.4", "patch version \"3.4\" is not a number"},
      {"01.2.3", "major version \"01\" has a leading zero"},
      {"1.02.3", "minor version \"02\" has a leading zero"},
      {"1.2.03", "patch version \"03\" has a leading zero"},
      {"18446744073709551616.0.0", "major version \"18446744073709551616\" is too large"},
      {" 1.2.3", "major version \" 1\" is not a number"},
      {"1.2.3 ", "patch version \"3 \" is not a number"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-a.", "empty pre-release identifier"},
      {"1.2.3-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-a_b",
       "pre-release identifier \"a_b\" has a character other than 0-9, A-Z, a-z and \"-\""},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3+a+b",
       "build identifier \"a+b\" has a character other than 0-9, A-Z, a-z and \"-\""},
      {"1.2.3-\xc3\xa9",
       "pre-release identifier \"\xc3\xa9\" has a character other than 0-9, A-Z, a-z and \"-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    // The streamed message is evaluated only when the assertion fails, which is exactly when
    // parsed holds a value, so dereferencing it there is valid.
    ASSERT_FALSE(parsed) << to_string(*parsed);
    EXPECT_EQ(parsed.error(),
              "version \"" + std::string(c.text) + "\" is not a semantic version: " +
                  std::string(c.why));
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each strictly above the one before it.
  const std::string_view ascending[] = {
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1-0",      "1.0.1",         "1.2.0",            "1.10.0",
      "2.0.0-9",      "2.0.0-10",      "2.0.0-10.a",       "2.0.0-A",
      "2.0.0-a",      "2.0.0",         "10.0.0",           "18446744073709551615.0.0",
  };
  // Every pair is compared in both orders, so 20 × 20 comparisons cover less, greater and, on the
  // diagonal, equivalent. For example, "beta.2" sorts below "beta.11" as numbers, "2.0.0-10" sorts
  // below "2.0.0-10.a" because the shorter list of equal identifiers comes first, and "2.0.0-9" <
  // "2.0.0-A" < "2.0.0-a" because numeric identifiers sort below alphanumeric ones.
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + std::string(ascending[j]));
      EXPECT_EQ(v(ascending[i]) <=> v(ascending[j]), i <=> j);
    }
  }
}

TEST(SemVer, IgnoresBuildMetadataInPrecedenceButNotInEquality) {
  // Build metadata drops out of <=>, so "+a" and "+b" are equivalent while == still tells them
  // apart, and a pre-release stays below its release whatever its build part says.
  EXPECT_EQ(v("1.4.0+a") <=> v("1.4.0+b"), std::weak_ordering::equivalent);
  EXPECT_EQ(v("1.4.0-rc.1+x") <=> v("1.4.0-rc.1"), std::weak_ordering::equivalent);
  EXPECT_NE(v("1.4.0+a"), v("1.4.0+b"));
  EXPECT_LT(v("1.4.0-rc.1+zzz"), v("1.4.0+aaa"));
  // Long numeric identifiers compare as numbers, beyond 64 bits too.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
}

}  // namespace
}  // namespace tavrin::platform
