/*
 * Checks the settings built for the program: the identity and package fields, the single main
 * window and its defaults, the tray entry, the plugin configuration, the two icon images and the
 * asset table. Most tests read the shared test_settings. IgnoresTheRouteVariable builds settings
 * afresh with TAVRIN_URL set, to show that the window address and the update feed still come from
 * kServiceUrl. code_points and pixel are helpers for measuring UTF-8 text and reading RGBA pixels.
 * The last test runs settings_failure in a death test and matches its report.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/assets.h"
#include "settings/settings_failure.h"
#include "settings_fixture.h"

namespace tavrin {
namespace {

using platform::Json;

// Counts bytes that are not UTF-8 continuation bytes (top bits 10), so each two-byte Cyrillic
// letter counts once. It does not check that the text is valid.
size_t code_points(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(AppSettings, HoldsTheIdentityAndTheOneMainWindow) {
    const platform::AppSettings& s = test_settings();
    EXPECT_EQ(s.productName, "Tavrin");
    EXPECT_EQ(s.identifier, "ru.morlet.tavrin");
    EXPECT_EQ(s.package.name, s.productName);
    EXPECT_EQ(s.version, kVersionText);
    EXPECT_EQ(platform::to_string(s.package.version), s.version);
    EXPECT_TRUE(s.package.version.pre.empty());
    EXPECT_TRUE(s.package.version.build.empty());
    EXPECT_EQ(s.package.authors, "Morlet");
    EXPECT_EQ(s.package.description, "Tavrin: заметки Morlet в трее");
    // 29 code points: the twelve Cyrillic letters take two bytes each, so the byte size is 41.
    EXPECT_EQ(code_points(s.package.description), 29u);
    EXPECT_EQ(s.package.packageName, "tavrin-desktop");

    ASSERT_EQ(s.windows.size(), 1u);
    const platform::WindowSettings& w = s.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url.kind, platform::WindowUrl::Kind::external);
    EXPECT_EQ(w.url.text(), std::string(kServiceUrl) + "/");
    ASSERT_TRUE(w.userAgent);
    EXPECT_EQ(w.userAgent->size(), 143u);
    EXPECT_TRUE(w.userAgent->ends_with(" TavrinDesktop/1.0"));
    EXPECT_EQ(w.title, "Tavrin");
}

TEST(AppSettings, MainWindowIsHiddenCentredDarkAndLeavesTheRestUnset) {
    const platform::WindowSettings& w = test_settings().windows.at(0);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.width, 1180);
    EXPECT_EQ(w.height, 780);
    EXPECT_EQ(w.minWidth, 420);
    EXPECT_EQ(w.minHeight, 380);
    EXPECT_EQ(w.theme, platform::Theme::dark);
    // The same colour as kBackground in the image test below.
    EXPECT_EQ(w.backgroundColor, (platform::Color{11, 11, 11, 255}));
    EXPECT_TRUE(w.dragDropEnabled && w.resizable && w.maximizable && w.minimizable && w.closable && w.focus &&
                w.focusable && w.decorations && w.shadow && w.allowLinkPreview && w.generalAutofillEnabled);
    EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.alwaysOnTop || w.alwaysOnBottom ||
                 w.skipTaskbar || w.incognito || w.javascriptDisabled || w.useHttpsScheme);
    EXPECT_EQ(w.titleBarStyle, platform::TitleBarStyle::visible);
    EXPECT_EQ(w.scrollBarStyle, platform::ScrollBarStyle::default_style);

    // Every one of these must test false, meaning the window leaves each of them unset.
    EXPECT_FALSE(w.x || w.y || w.maxWidth || w.maxHeight || w.preventOverflow || w.windowClassname ||
                 w.trafficLightPosition || w.tabbingIdentifier || w.additionalBrowserArgs || w.windowEffects ||
                 w.parent || w.proxyUrl || w.devtools || w.backgroundThrottling || w.dataDirectory ||
                 w.dataStoreIdentifier || w.activityName || w.createdByActivityName ||
                 w.requestedBySceneIdentifier);
}

TEST(AppSettings, TrayEntryCarriesTheShortcutTooltip) {
    const platform::AppSettings& s = test_settings();
    ASSERT_TRUE(s.tray);
    EXPECT_EQ(s.tray->id, "main");
    EXPECT_EQ(s.tray->iconPath, "icons/icon.png");
    ASSERT_TRUE(s.tray->tooltip);
    EXPECT_EQ(*s.tray->tooltip, "Tavrin: Ctrl+Shift+N новый лист");
    // 40 bytes against 31 code points, because the nine Cyrillic letters take two bytes each.
    EXPECT_EQ(s.tray->tooltip->size(), 40u);
    EXPECT_EQ(code_points(*s.tray->tooltip), 31u);
    EXPECT_FALSE(s.tray->title);
    EXPECT_FALSE(s.tray->iconAsTemplate);
    EXPECT_TRUE(s.tray->showMenuOnLeftClick);
}

TEST(AppSettings, PluginsHoldTheLinkSchemeAndTheUpdateFeedOnly) {
    const platform::AppSettings& s = test_settings();
    ASSERT_EQ(s.plugins.size(), 2u);
    EXPECT_EQ(s.plugins.at("deep-link"), Json::parse(R"({"desktop":{"schemes":["tavrin"]}})"));

    const Json& updater = s.plugins.at("updater");
    EXPECT_EQ(updater["endpoints"], Json::array({std::string(kServiceUrl) + "/updates/latest.json"}));
    ASSERT_TRUE(updater["pubkey"].is_string());
    EXPECT_EQ(updater["pubkey"].get<std::string>(), kUpdaterPublicKey);
    EXPECT_EQ(kUpdaterPublicKey.size(), 152u);
    EXPECT_EQ(updater["windows"], Json::parse(R"({"installMode":"passive"})"));
    // Exactly three keys are present, endpoints, pubkey and windows, and nothing more.
    EXPECT_EQ(updater.size(), 3u);
}

TEST(AppSettings, IgnoresTheRouteVariable) {
    // The overwrite flag 1 replaces any existing value. The variable is removed before the checks
    // so that a failing expectation cannot leave it set for later tests.
    ASSERT_EQ(setenv("TAVRIN_URL", "http://elsewhere.example:9/", 1), 0);
    const platform::AppSettings s = build_app_settings(make_asset_table());
    unsetenv("TAVRIN_URL");
    EXPECT_EQ(s.windows.at(0).url.text(), std::string(kServiceUrl) + "/");
    EXPECT_EQ(s.plugins.at("updater")["endpoints"][0], std::string(kServiceUrl) + "/updates/latest.json");
}

struct Pixel {
    uint8_t r, g, b, a;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

Pixel pixel(const platform::RgbaImage& image, uint32_t x, uint32_t y) {
    // Rows are stored top row first at four bytes per pixel, so pixel (x, y) starts at byte
    // (y·width + x)·4; (1, 1) in the 32-wide image starts at byte 132. y is widened to size_t
    // before the multiplication.
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(AppSettings, ImagesAreRawStraightAlphaPixelsTopRowFirst) {
    const platform::AppSettings& s = test_settings();
    struct Case {
        const char* name;
        const platform::RgbaImage& image;
        uint32_t size;
    };
    const Case cases[] = {{"windowImage", s.windowImage, 32}, {"trayImage", s.trayImage, 512}};
    constexpr Pixel kBackground{11, 11, 11, 255};
    constexpr Pixel kInk{244, 241, 234, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::RgbaImage& image = c.image;
        ASSERT_EQ(image.width, c.size);
        ASSERT_EQ(image.height, c.size);
        ASSERT_EQ(image.rgba.size(), size_t{c.size} * c.size * 4);

        const uint32_t last = c.size - 1;
        // All four corner pixels are fully transparent, including their colour channels.
        for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
            EXPECT_EQ(pixel(image, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
        }
        EXPECT_EQ(pixel(image, c.size / 2, c.size / 2).a, 255);
        // The square's flat top edge is opaque background.
        EXPECT_EQ(pixel(image, c.size / 2, 0), kBackground);

        // Partly covered pixels on the rounded corners keep the background's colour: the alpha
        // is not multiplied into it (up to the rounding of the premultiplied drawing).
        size_t partial = 0;
        for (uint32_t i = 0; i < c.size * c.size; ++i) {
            const Pixel p = pixel(image, i % c.size, i / c.size);
            if (p.a == 0 || p.a == 255) continue;
            ++partial;
            // The allowed error shrinks as alpha grows: alpha 128 allows 2 and alpha 1 allows 129,
            // because undoing premultiplication at low alpha magnifies rounding.
            const double tolerance = 1 + 128.0 / p.a;
            EXPECT_NEAR(p.r, 11, tolerance);
            EXPECT_NEAR(p.g, 11, tolerance);
            EXPECT_NEAR(p.b, 11, tolerance);
        }
        EXPECT_GT(partial, 0u) << "the corners are not anti-aliased";
    }

    // The anchor stands upright: the ring's hole near the top, the shank below it.
    EXPECT_EQ(pixel(s.trayImage, 256, 112), kBackground);
    // 512 - 112 = 400 mirrors the hole's row; that row is ink, so the image is not upside down.
    EXPECT_EQ(pixel(s.trayImage, 256, 512 - 112), kInk);
    EXPECT_EQ(pixel(s.trayImage, 256, 300), kInk);
}

TEST(AppSettings, TakesOverTheAssetTable) {
    const platform::AppSettings& s = test_settings();
    ASSERT_EQ(s.assets.files.size(), 1u);
    EXPECT_TRUE(s.assets.find_asset("/index.html"));
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(SettingsFailureDeathTest, ReportsTheThreadThePlaceAndTheParserError) {
    // The threadsafe style runs the test afresh in the child process. The pattern expects thread
    // 'settings', this source file with a line number, then the place and the parser error joined
    // by ': ', ending in a newline.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(settings_failure("window address https://x y/", "invalid host"),
                 "^thread 'settings' failed at [^\n]*app_settings_test\\.cpp:[0-9]+: "
                 "window address https://x y/: invalid host\n");
}

}  // namespace
}  // namespace tavrin
