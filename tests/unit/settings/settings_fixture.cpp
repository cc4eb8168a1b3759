/*
 * Builds the settings record from the asset table once, on first call, then returns that same
 * instance to every caller.
 */
#include "settings_fixture.h"

#include "settings/app_settings.h"
#include "settings/assets.h"

namespace tavrin {

const platform::AppSettings& test_settings() {
    static const platform::AppSettings settings = build_app_settings(make_asset_table());
    return settings;
}

}  // namespace tavrin
