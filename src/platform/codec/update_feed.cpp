/*
 * Turns the JSON text of an update feed into a Feed for one target, and decides whether that feed
 * offers an update. parse_update_feed parses the text with nlohmann::json and checks "version",
 * passing it to parse_semver after dropping one leading "v". It then reads the optional "notes"
 * and "pub_date" through optional_text, and finally copies "url" and "signature" from the target's
 * own entry under "platforms". Each failure returns an error text naming the member at fault.
 * offers_update compares the parsed version with the running one.
 */
#include "platform/codec/update_feed.h"

#include <nlohmann/json.hpp>

namespace tavrin::platform {
namespace {

using nlohmann::json;

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// An optional string member: absent or null gives none.
std::expected<std::optional<std::string>, std::string> optional_text(const json& feed,
                                                                     const char* name) {
  auto it = feed.find(name);
  // Absent and null both give an empty optional, so "notes": null reads the same as leaving
  // "notes" out; any other non-string type is an error.
  if (it == feed.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return std::unexpected("update feed's " + quoted(name) + " is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<Feed, std::string> parse_update_feed(std::string_view text,
                                                   std::string_view target) {
  json feed;
  try {
    feed = json::parse(text);
  } catch (const json::exception& e) {  // parse_error, and out_of_range for huge numbers
    // The reader's text without its "[json.exception.parse_error.N] " tag, and without the
    // echo of the input it had read, which need not be UTF-8.
    std::string what = e.what();
    // The tag is cut only when the text starts with "[json.exception" and holds "] "; any other
    // message is kept whole apart from the echo.
    if (const size_t tag = what.find("] "); what.starts_with("[json.exception") &&
                                            tag != std::string::npos)
      what.erase(0, tag + 2);
    if (const size_t echo = what.find("; last read: "); echo != std::string::npos)
      what.erase(echo);
    return std::unexpected("update feed is not JSON: " + what);
  }
  // A top-level array, string or number is valid JSON but is refused here, before any member
  // lookup.
  if (!feed.is_object()) return std::unexpected(std::string("update feed is not a JSON object"));

  Feed out;
  auto version = feed.find("version");
  if (version == feed.end()) return std::unexpected(std::string("update feed has no \"version\""));
  if (!version->is_string())
    return std::unexpected(std::string("update feed's \"version\" is not a string"));
  std::string_view version_text = version->get_ref<const std::string&>();
  // Only one lowercase "v" is dropped: "v1.4.0" parses as 1.4.0, while "vv1.4.0" reaches
  // parse_semver as "v1.4.0" and fails there.
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto parsed = parse_semver(version_text);
  if (!parsed) return std::unexpected("update feed's \"version\": " + parsed.error());
  out.version = std::move(*parsed);

  auto notes = optional_text(feed, "notes");
  if (!notes) return std::unexpected(std::move(notes.error()));
  out.notes = std::move(*notes);
  auto pub_date = optional_text(feed, "pub_date");
  if (!pub_date) return std::unexpected(std::move(pub_date.error()));
  out.pub_date = std::move(*pub_date);

  auto platforms = feed.find("platforms");
  if (platforms == feed.end())
    return std::unexpected(std::string("update feed has no \"platforms\""));
  if (!platforms->is_object())
    return std::unexpected(std::string("update feed's \"platforms\" is not an object"));
  auto entry = platforms->find(target);
  // A feed with no entry for this target is still a success; package stays empty, so offers_update
  // reports no update whatever the version.
  if (entry == platforms->end()) return out;
  const std::string where = "update feed's entry for " + quoted(target);
  if (!entry->is_object()) return std::unexpected(where + " is not an object");
  FeedPackage package;
  // Both required members are read the same way through pointers into package; "url" comes first,
  // so when both are faulty only its error is reported.
  for (auto [name, field] : {std::pair{"url", &package.url},
                             std::pair{"signature", &package.signature}}) {
    auto member = entry->find(name);
    if (member == entry->end()) return std::unexpected(where + " has no " + quoted(name));
    if (!member->is_string()) return std::unexpected(where + ": " + quoted(name) + " is not a string");
    *field = member->get<std::string>();
  }
  // package is assigned only after both members are read, so a half-read entry never reaches out.
  out.package = std::move(package);
  return out;
}

bool offers_update(const Feed& feed, const SemVer& current) {
  // The comparison uses SemVer precedence, so a feed version that differs only in build metadata
  // is not newer, while 1.4.0 is above 1.4.0-beta.
  return feed.package.has_value() && feed.version > current;
}

}  // namespace tavrin::platform
