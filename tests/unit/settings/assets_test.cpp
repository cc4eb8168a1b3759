/*
 * Checks the placeholder page in the asset table. Looking up '/index.html' yields the decompressed
 * page, which must equal the source template with its @SERVICE_HOST@ mark replaced by the service
 * host, use CRLF line endings, and contain no scripts, images or links. Lookup matches the whole
 * path exactly, and the table lists only that page, with no CSP hashes.
 */
#include "settings/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "settings/app_settings.h"

namespace tavrin {
namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string page_source() {
    // Reads the template from the source tree relative to TAVRIN_TEST_DATA; an unreadable file
    // yields an empty string, which the caller's ASSERT_FALSE catches.
    std::ifstream in(TAVRIN_TEST_DATA "/../../src/settings/placeholder/index.html.in", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string service_host() {
    auto url = platform::url::parse(kServiceUrl);
    // Empty when the URL does not parse or has no host.
    return url && url->host ? *url->host : std::string();
}

TEST(PlaceholderPage, DecompressesToTheSourceWithTheServiceHost) {
    const platform::AssetTable table = make_asset_table();
    const auto page = table.find_asset("/index.html");
    ASSERT_TRUE(page);
    const std::string text = as_text(*page);

    std::string expected = page_source();
    ASSERT_FALSE(expected.empty());
    const size_t mark = expected.find("@SERVICE_HOST@");
    ASSERT_NE(mark, std::string::npos);
    // 14 is the length of '@SERVICE_HOST@'; only the first occurrence is replaced.
    expected.replace(mark, 14, service_host());
    EXPECT_EQ(text, expected);

    EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\r\n<html lang=\"ru\">\r\n"));
    EXPECT_TRUE(text.ends_with("</html>\r\n"));
    // Every LF must be preceded by a CR, so the page has no bare line feeds.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_NE(text.find("<div>Открываю " + service_host() + "</div>"), std::string::npos);
    EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(text.find("<title>Tavrin</title>"), std::string::npos);
    for (const char* absent : {"<script", "<img", "<link", "src=", "href="}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The stored bytes are the compressed stream, not the page.
    EXPECT_NE(as_text({table.files.at("/index.html").begin(), table.files.at("/index.html").end()}), text);
}

TEST(PlaceholderPage, LookupComparesThePathWhole) {
    const platform::AssetTable table = make_asset_table();
    for (const char* path : {"/", "", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/index.html?x"}) {
        EXPECT_FALSE(table.find_asset(path)) << path;
    }
}

TEST(PlaceholderPage, ListsOnePageAndNoHashes) {
    const platform::AssetTable table = make_asset_table();
    const auto all = table.list_assets();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "/index.html");
    EXPECT_EQ(all[0].second, *table.find_asset("/index.html"));
    EXPECT_TRUE(table.globalCspHashes.empty());
    EXPECT_TRUE(table.page_csp_hashes("/index.html").empty());
    EXPECT_TRUE(table.page_csp_hashes("/").empty());
}

}  // namespace
}  // namespace tavrin
