#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// A semantic version: major.minor.patch, optional pre-release identifiers, optional build
// metadata (kept as one text, without its "+").
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers, in order
  std::string build;

  // Equality of every field, build metadata included.
  bool operator==(const SemVer&) const = default;
};

// Order of precedence: build metadata is ignored (so versions differing only in it are
// equivalent, not equal); a pre-release is lower than its release; pre-release identifiers
// compare left to right, numeric ones numerically and below alphanumeric ones, which compare
// by bytes; of two lists with an equal prefix the longer is higher.
std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);

// Parses the strict grammar of semantic versions 2.0.0: no leading zeros in the three numbers
// or in numeric pre-release identifiers, identifiers of [0-9A-Za-z-] and never empty, numbers
// that fit in 64 bits. No leading "v", no white space. The error names the text and the fault.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// major.minor.patch, then "-" and the pre-release identifiers, then "+" and the build.
std::string to_string(const SemVer& v);

}  // namespace tavrin::platform
