#pragma once

#include "platform/core/settings_types.h"

namespace tavrin {

// The settings record, built once for the whole test program.
const platform::AppSettings& test_settings();

}  // namespace tavrin
