#pragma once

// The constructor-string parser: splits "https://host:port/path?query#hash" with pattern syntax
// into one pattern per component, without canonicalising them.

#include <expected>
#include <string>
#include <string_view>

#include "platform/urlpattern/url_pattern.h"

namespace tavrin::platform::urlpattern {

// Components the string does not reach stay absent. Fails only when the protocol part is not a
// valid pattern (it is compiled to learn whether the scheme is special).
std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input);

}  // namespace tavrin::platform::urlpattern
