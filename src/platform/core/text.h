#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform {

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tavrin::platform
