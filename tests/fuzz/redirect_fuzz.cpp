// The updater's address rules on arbitrary Location texts: whatever they let through is https,
// or http to a loopback host, and never http after https.
#include <cstdlib>

#include "platform/updater/transport.h"

namespace tp = tavrin::platform;

namespace {

void check_allowed(const tavrin::platform::url::Url& address) {
  if (address.scheme == "https") return;
  if (address.scheme == "http" && tp::is_loopback_host(address)) return;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tp::url::Url kFrom[] = {
      *tp::url::parse("https://tavrin.morlet.ru/updates/latest.json"),
      *tp::url::parse("http://127.0.0.1:8765/updates/latest.json"),
      *tp::url::parse("http://[::1]/a/b?c"),
  };
  if (size == 0) return 0;
  const auto& from = kFrom[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto to = tp::redirect_address(from, text)) {
    check_allowed(*to);
    if (from.scheme == "https" && to->scheme != "https") std::abort();
    if (to->fragment) std::abort();
  }
  if (auto address = tp::fetch_address(text)) {
    check_allowed(*address);
    // What is let through reads back as itself.
    auto again = tp::fetch_address(address->href());
    if (!again || again->href() != address->href()) std::abort();
  }
  return 0;
}
