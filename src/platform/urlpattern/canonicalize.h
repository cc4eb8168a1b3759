#pragma once

// The encoding callbacks: each canonicalises one piece of fixed text of a component the way the
// URL parser would canonicalise that component, or refuses it. "" stays "".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::platform::urlpattern {

using Canonical = std::expected<std::string, std::string>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
Canonical canonicalize_hostname(std::string_view value);
Canonical canonicalize_ipv6_hostname(std::string_view value);
// With a protocol, that scheme's default port canonicalises to "".
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = {});
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

}  // namespace tavrin::platform::urlpattern
