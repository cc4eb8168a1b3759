#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/semver.h"

namespace tavrin::platform {

// Where to fetch one target's package, and its minisign signature as the feed carries it.
struct FeedPackage {
  std::string url;
  std::string signature;
};

// What an update feed offers for one target:
//   {"version": "1.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
struct Feed {
  SemVer version;
  std::optional<std::string> notes;     // absent when missing or null
  std::optional<std::string> pub_date;  // kept as text, absent when missing or null
  std::optional<FeedPackage> package;   // the entry for the target, absent when none
};

// Reads a feed for the named target (such as "linux-x86_64"). "version" must be a semantic
// version, with a leading "v" allowed; "notes" and "pub_date" are optional strings;
// "platforms" must be an object. Only the target's own entry is read, and it must be an object
// with string "url" and "signature". Members the reader does not know are ignored.
std::expected<Feed, std::string> parse_update_feed(std::string_view json, std::string_view target);

// True when the feed has a package for the target and its version is above current by
// precedence.
bool offers_update(const Feed& feed, const SemVer& current);

}  // namespace tavrin::platform
