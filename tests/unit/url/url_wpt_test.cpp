// Runs every case of the web platform tests' URL parsing table.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.h"

namespace url = tavrin::platform::url;

namespace {

nlohmann::json load_cases() {
    std::ifstream in(std::string(TAVRIN_TEST_DATA) + "/wpt/urltestdata.json");
    return nlohmann::json::parse(in);
}

// Compares one parsed URL with the case's expectations; returns the mismatches.
std::string mismatches(const url::Url& u, const nlohmann::json& c) {
    std::string out;
    auto check = [&](const char* key, const std::string& actual) {
        if (!c.contains(key)) return;
        const auto expected = c[key].get<std::string>();
        if (actual != expected) {
            out += std::string(" ") + key + ": got \"" + actual + "\" want \"" + expected + "\";";
        }
    };
    check("href", u.href());
    check("origin", u.origin());
    check("protocol", u.get_protocol());
    check("username", u.get_username());
    check("password", u.get_password());
    check("host", u.get_host());
    check("hostname", u.get_hostname());
    check("port", u.get_port());
    check("pathname", u.get_pathname());
    check("search", u.get_search());
    check("hash", u.get_hash());
    return out;
}

}  // namespace

TEST(UrlConformance, PassesTheWebPlatformParsingTable) {
    const auto cases = load_cases();
    int total = 0, passed = 0;
    for (const auto& c : cases) {
        if (!c.is_object()) continue;  // comments
        ++total;
        const auto input = c["input"].get<std::string>();
        const bool expect_failure = c.value("failure", false);

        std::string problem;
        std::optional<url::Url> base;
        bool base_ok = true;
        if (!c["base"].is_null()) {
            auto parsed_base = url::parse(c["base"].get<std::string>());
            if (parsed_base) {
                base = std::move(*parsed_base);
            } else {
                base_ok = false;
            }
        }
        std::expected<url::Url, std::string> result =
            base_ok ? url::parse(input, base ? &*base : nullptr)
                    : std::unexpected(std::string("base failed"));
        if (expect_failure) {
            if (result) problem = " parsed as \"" + result->href() + "\" but must fail";
        } else if (!result) {
            problem = " failed (" + result.error() + ")";
        } else {
            problem = mismatches(*result, c);
        }

        if (problem.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base "
                          << (c["base"].is_null() ? "null" : c["base"].get<std::string>()) << ":"
                          << problem;
        }
    }
    std::cout << "[ url ] " << passed << " of " << total << " cases pass" << std::endl;
    EXPECT_EQ(total, 891);
}
