/*
 * Checks parse_update_feed, which reads a JSON update feed and keeps only the package entry for
 * the target platform it is given. It also checks offers_update, which decides from a parsed feed
 * and the running version whether to offer an update. Valid feeds are checked field by field and
 * optional members for presence. Malformed feeds are checked by the start of their error text, and
 * offers are checked across a table of feed and current versions.
 */
#include "platform/codec/update_feed.h"

#include <gtest/gtest.h>

namespace tavrin::platform {
namespace {

// Every call passes this target, so only the "linux-x86_64" entry of "platforms" can become the
// package.
constexpr std::string_view kTarget = "linux-x86_64";

// Takes the value unchecked, so each text given here must be a valid version.
SemVer v(std::string_view text) { return parse_semver(text).value(); }

TEST(UpdateFeed, ReadsAFullFeed) {
  // Members the reader does not know, such as "extra" and the entry's "size", are passed over. The
  // Windows entry is ignored because it is not the target.
  auto feed = parse_update_feed(R"({
    "version": "1.4.0",
    "notes": "Faster saves.",
    "pub_date": "2026-03-01T12:00:00Z",
    "platforms": {
      "windows-x86_64": {"url": "https://example.invalid/t.msi", "signature": "c2ln"},
      "linux-x86_64": {"url": "https://example.invalid/tavrin", "signature": "dW50cnVzdGVk",
                       "size": 12}
    },
    "extra": [1, 2]
  })", kTarget);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version, v("1.4.0"));
  EXPECT_EQ(feed->notes, "Faster saves.");
  EXPECT_EQ(feed->pub_date, "2026-03-01T12:00:00Z");
  ASSERT_TRUE(feed->package);
  EXPECT_EQ(feed->package->url, "https://example.invalid/tavrin");
  EXPECT_EQ(feed->package->signature, "dW50cnVzdGVk");
}

TEST(UpdateFeed, TakesOptionalMembersAndALeadingV) {
  struct Case { std::string_view json; std::string version; bool notes, pub_date, package; };
  // One leading "v" is dropped from the version. A null notes or pub_date counts as absent, while
  // an empty string counts as present, and pub_date is kept as text without checking its form. A
  // non-object entry is tolerated for a platform other than the target, and empty url and
  // signature strings still make a package.
  const Case cases[] = {
      {R"({"version": "v2.0.0-rc.1", "platforms": {}})", "2.0.0-rc.1", false, false, false},
      {R"({"version": "1.4.0", "notes": null, "pub_date": null, "platforms": {}})", "1.4.0",
       false, false, false},
      {R"({"version": "1.4.0+b7", "notes": "", "platforms": {"linux-aarch64": 5}})",
       "1.4.0+b7", true, false, false},
      {R"({"version": "1.4.0", "pub_date": "soon",
           "platforms": {"linux-x86_64": {"url": "", "signature": ""}}})",
       "1.4.0", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto feed = parse_update_feed(c.json, kTarget);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(to_string(feed->version), c.version);
    EXPECT_EQ(feed->notes.has_value(), c.notes);
    EXPECT_EQ(feed->pub_date.has_value(), c.pub_date);
    EXPECT_EQ(feed->package.has_value(), c.package);
  }
}

TEST(UpdateFeed, RejectsMalformedFeeds) {
  struct Case { std::string_view json, error; };
  // The text after a prefix such as "is not JSON: " comes from the JSON parser, so only prefixes
  // are listed. The overflowing number shows that even a member the reader ignores must parse.
  // With "vv1.4.0" only one "v" is dropped, so the error names "v1.4.0".
  const Case cases[] = {
      {"", "update feed is not JSON: "},
      {"<html>",
       "update feed is not JSON: parse error at line 1, column 1: syntax error while parsing "
       "value - invalid literal"},
      {R"({"version": "1.4.0",)", "update feed is not JSON: "},
      {R"({"version": "1.4.0", "size": 1e999999, "platforms": {}})",
       "update feed is not JSON: number overflow parsing '1e999999'"},
      {R"(["1.4.0"])", "update feed is not a JSON object"},
      {R"("1.4.0")", "update feed is not a JSON object"},
      {R"({"platforms": {}})", "update feed has no \"version\""},
      {R"({"version": 1.4, "platforms": {}})", "update feed's \"version\" is not a string"},
      {R"({"version": "1.4", "platforms": {}})",
       "update feed's \"version\": version \"1.4\" is not a semantic version: patch version is "
       "missing"},
      {R"({"version": "vv1.4.0", "platforms": {}})",
       "update feed's \"version\": version \"v1.4.0\" is not a semantic version"},
      {R"({"version": "1.4.0", "notes": 3, "platforms": {}})",
       "update feed's \"notes\" is not a string"},
      {R"({"version": "1.4.0", "pub_date": {}, "platforms": {}})",
       "update feed's \"pub_date\" is not a string"},
      {R"({"version": "1.4.0"})", "update feed has no \"platforms\""},
      {R"({"version": "1.4.0", "platforms": []})", "update feed's \"platforms\" is not an object"},
      {R"({"version": "1.4.0", "platforms": {"linux-x86_64": "https://x"}})",
       "update feed's entry for \"linux-x86_64\" is not an object"},
      {R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "update feed's entry for \"linux-x86_64\" has no \"url\""},
      {R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "u", "signature": null}}})",
       "update feed's entry for \"linux-x86_64\": \"signature\" is not a string"},
      {R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
       "update feed's entry for \"linux-x86_64\" has no \"signature\""},
      {"{\"version\": \"1.4.0\", \"notes\": \"\xff\", \"platforms\": {}}",
       "update feed is not JSON: parse error at line 1, column 32: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto feed = parse_update_feed(c.json, kTarget);
    ASSERT_FALSE(feed);
    // Comparing the first c.error.size() characters lets each expected text be a prefix of the
    // real one.
    EXPECT_EQ(feed.error().substr(0, c.error.size()), c.error);
    // Error texts reach the page inside JSON, so they stay clear of the input's bytes.
    EXPECT_EQ(feed.error().find('\xff'), std::string::npos);
  }
}

TEST(UpdateFeed, OffersAnUpdateOnlyWhenHigherAndPackaged) {
  // Builds a minimal feed with or without the target's entry. value() is taken unchecked, so every
  // version passed in must parse.
  auto feed_of = [](std::string_view version, bool packaged) {
    const std::string json = std::string(R"({"version": ")") + std::string(version) +
                             R"(", "platforms": {)" +
                             (packaged ? R"("linux-x86_64": {"url": "u", "signature": "s"})" : "") +
                             "}}";
    return parse_update_feed(json, kTarget).value();
  };
  struct Case { std::string_view feed, current; bool packaged, offers; };
  // An update is offered only when the feed's version is strictly above the current one in
  // precedence and the feed has a package. "1.3.5+build2" ties with "1.3.5" because build metadata
  // is ignored. A release candidate of 1.4.0 is above 1.3.5 but below 1.4.0, and 1.10.0 beats
  // 1.9.9 numerically.
  const Case cases[] = {
      {"1.4.0", "1.3.5", true, true},
      {"1.4.0", "1.3.5", false, false},
      {"1.3.5", "1.3.5", true, false},
      {"1.3.5+build2", "1.3.5", true, false},
      {"1.3.4", "1.3.5", true, false},
      {"1.4.0-rc.1", "1.3.5", true, true},
      {"1.4.0", "1.4.0-rc.1", true, true},
      {"1.4.0-rc.1", "1.4.0", true, false},
      {"1.10.0", "1.9.9", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.feed) + " over " + std::string(c.current));
    EXPECT_EQ(offers_update(feed_of(c.feed, c.packaged), v(c.current)), c.offers);
  }
}

}  // namespace
}  // namespace tavrin::platform
