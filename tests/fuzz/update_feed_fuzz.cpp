// Update feed and semantic versions: the readers on arbitrary text; what parses prints back.
#include <cstdlib>

#include "platform/codec/update_feed.h"

namespace tp = tavrin::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto feed = tp::parse_update_feed(text, "linux-x86_64")) {
    auto again = tp::parse_semver(tp::to_string(feed->version));
    if (!again || *again != feed->version) std::abort();
    (void)tp::offers_update(*feed, tp::SemVer{1, 3, 5, {}, {}});
  }
  if (auto version = tp::parse_semver(text)) {
    // The grammar has one spelling per version.
    if (tp::to_string(*version) != text) std::abort();
    if ((*version <=> *version) != 0) std::abort();
  }
  return 0;
}
