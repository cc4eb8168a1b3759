#pragma once

// The program's own pages, served on its local origin.

#include "platform/core/settings_types.h"

namespace tavrin {

// The asset table with its one page, "/index.html" (compressed bytes referenced in place), and
// no content-security-policy hashes.
platform::AssetTable make_asset_table();

}  // namespace tavrin
