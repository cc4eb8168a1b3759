#pragma once

#include <nlohmann/json.hpp>

namespace tavrin::platform {

// JSON values keep their key order: answers and settings are written in a fixed order.
using Json = nlohmann::ordered_json;

}  // namespace tavrin::platform
