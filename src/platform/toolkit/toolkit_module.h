#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/core/backend.h"

namespace tavrin::platform {

// What makes a new backend of a loaded toolkit module.
using BackendFactory = Backend* (*)();

// Loads a toolkit module from its bytes (held in memory, never written to a file) and finds its
// entry `entry`, a function of no arguments that returns a new Backend. Any thread may load it;
// the module stays loaded for the life of the process.
std::expected<BackendFactory, std::string> load_toolkit_module(std::span<const unsigned char> image, const char* entry);

}  // namespace tavrin::platform
