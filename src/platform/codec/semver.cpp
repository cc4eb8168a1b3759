/*
 * Parses, orders and prints semantic versions. parse_semver reads the three core numbers with
 * parse_number, then an optional "-" pre-release and "+" build, both checked by check_identifiers.
 * The pre-release is kept split at its dots so operator<=> can compare it identifier by identifier
 * through compare_identifier. The build is kept as one string and plays no part in ordering;
 * to_string rebuilds the text from the fields.
 */
#include "platform/codec/semver.h"

#include <algorithm>

namespace tavrin::platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Splits s at the first of the separators, or answers s whole.
std::string_view take_until(std::string_view& s, char sep) {
  // s keeps the separator, so the caller still sees which part follows; with no separator s
  // becomes empty.
  const size_t at = s.find(sep);
  std::string_view head = s.substr(0, at);
  s = at == std::string_view::npos ? std::string_view() : s.substr(at);
  return head;
}

std::expected<uint64_t, std::string> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return std::unexpected(std::string(what) + " version is missing");
  if (!all_digits(s))
    return std::unexpected(std::string(what) + " version " + quoted(s) + " is not a number");
  // A lone "0" is allowed; "01" is not.
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected(std::string(what) + " version " + quoted(s) + " has a leading zero");
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = uint64_t(c - '0');
    // v × 10 + d stays within UINT64_MAX exactly when v ≤ (UINT64_MAX − d) / 10, so UINT64_MAX
    // itself is still accepted and only a larger value fails.
    if (v > (UINT64_MAX - d) / 10)
      return std::unexpected(std::string(what) + " version " + quoted(s) + " is too large");
    v = v * 10 + d;
  }
  return v;
}

// Checks the dot-separated identifiers of a pre-release or build text.
std::expected<void, std::string> check_identifiers(std::string_view list, bool pre) {
  const char* what = pre ? "pre-release" : "build";
  size_t start = 0;
  while (true) {
    const size_t dot = list.find('.', start);
    // With no dot left, npos as the length takes the rest of the list.
    const std::string_view id = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty list, a leading or trailing dot, or two dots in a row each give an empty
    // identifier, so "1.0.0-" and "1.0.0-a..b" fail.
    if (id.empty()) return std::unexpected(std::string("empty ") + what + " identifier");
    for (char c : id)
      if (!is_identifier_char(c))
        return std::unexpected(std::string(what) + " identifier " + quoted(id) +
                               " has a character other than 0-9, A-Z, a-z and \"-\"");
    // Only numeric pre-release identifiers may not lead with zero; "0a" is alphanumeric and
    // allowed, and a build identifier such as "001" passes.
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return std::unexpected("numeric pre-release identifier " + quoted(id) +
                             " has a leading zero");
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Numeric identifiers have no leading zeros, so the shorter is the smaller.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros a longer number is larger: "9" < "10" by length; equal lengths compare
    // digit by digit.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any alphanumeric one; two alphanumerics compare by byte
  // value, so "Z" < "a".
  if (an != bn) return an ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b are equivalent, hence a weak ordering.
std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is above its pre-releases.
  if (a.pre.empty() && b.pre.empty()) return std::weak_ordering::equivalent;
  if (a.pre.empty()) return std::weak_ordering::greater;
  if (b.pre.empty()) return std::weak_ordering::less;
  // Identifiers compare pairwise; when one list is a prefix of the other, the longer ranks higher:
  // "alpha" < "alpha.1".
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  return a.pre.size() <=> b.pre.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("version " + quoted(text) + " is not a semantic version: " + why);
  };
  if (text.empty()) return fail("the text is empty");
  std::string_view rest = text;
  SemVer v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    // The core ends at the first "-" or "+"; its numbers are separated by ".".
    const size_t end = std::min(rest.find_first_of(i < 2 ? ".-+" : "-+"), rest.size());
    auto n = parse_number(rest.substr(0, end), names[i]);
    if (!n) return fail(n.error());
    *parts[i] = *n;
    rest = rest.substr(end);
    if (i < 2) {
      // For "1" or "1.2" the next part is reported missing by name, as in "minor version is
      // missing".
      if (rest.empty() || rest[0] != '.')
        return fail(std::string(names[i + 1]) + " version is missing");
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    // The pre-release runs to the first "+"; a "-" inside it is an identifier character, so
    // "1.0.0-rc-1+b7" has the pre-release "rc-1".
    const std::string_view pre = take_until(rest, '+');
    if (auto ok = check_identifiers(pre, true); !ok) return fail(ok.error());
    size_t start = 0;
    while (true) {
      const size_t dot = pre.find('.', start);
      v.pre.emplace_back(pre.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    if (auto ok = check_identifiers(rest, false); !ok) return fail(ok.error());
    // The build is checked identifier by identifier but stored as one string.
    v.build = std::string(rest);
    rest = {};
  }
  if (!rest.empty()) return fail("unexpected " + quoted(rest) + " after the version");
  return v;
}

std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                  std::to_string(v.patch);
  // Pre-release identifiers are joined back with "." after a leading "-"; since numbers carry no
  // leading zeros, a parsed version prints as the text it came from.
  for (size_t i = 0; i < v.pre.size(); ++i) {
    s += i == 0 ? '-' : '.';
    s += v.pre[i];
  }
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace tavrin::platform
