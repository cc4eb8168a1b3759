/*
 * Builds the asset table, whose single entry is the compressed placeholder page at "/index.html".
 */
#include "settings/assets.h"

#include "settings/placeholder_page.h"

namespace tavrin {

platform::AssetTable make_asset_table() {
    platform::AssetTable table;
    table.files.emplace("/index.html", compressed_placeholder_page());
    return table;
}

}  // namespace tavrin
