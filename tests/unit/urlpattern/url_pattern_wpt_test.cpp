// The web-platform-tests cases of the URL Pattern standard, read the way WPT's own harness reads
// them: components missing from expected_obj are derived from the constructor arguments, and
// components missing from expected_match default to an empty input with a "0" group.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/url/url.h"
#include "platform/urlpattern/url_pattern.h"

namespace tavrin::platform {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 8> kComponents = {"protocol", "username", "password", "hostname",
                                                    "port",     "pathname", "search",   "hash"};

// JavaScript hands the constructor USVStrings: a lone surrogate becomes U+FFFD. The data file
// holds some, which a JSON parser refuses, so they are replaced before parsing.
std::string replace_lone_surrogates(const std::string& text) {
    const auto unit_at = [&](size_t i, unsigned& unit) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        unit = std::stoul(text.substr(i + 2, 4), nullptr, 16);
        return true;
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned unit = 0;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2);
            i += 2;
        } else if (unit_at(i, unit) && unit >= 0xD800 && unit <= 0xDFFF) {
            unsigned low = 0;
            if (unit <= 0xDBFF && unit_at(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\uFFFD";
                i += 6;
            }
        } else {
            out += text[i++];
        }
    }
    return out;
}

json load_cases() {
    std::ifstream file(std::string(TAVRIN_TEST_DATA) + "/wpt/urlpatterntestdata.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(replace_lone_surrogates(text.str()));
}

size_t index_of(std::string_view component) {
    return static_cast<size_t>(std::find(kComponents.begin(), kComponents.end(), component) -
                               kComponents.begin());
}

// Members that URLPatternInit does not have are ignored, as a JavaScript dictionary does.
UrlPatternInit to_init(const json& object) {
    UrlPatternInit init;
    const std::array fields = {&init.protocol, &init.username, &init.password, &init.hostname,
                               &init.port,     &init.pathname, &init.search,   &init.hash};
    for (const auto& [key, value] : object.items()) {
        if (key == "baseURL") {
            init.base_url = value.get<std::string>();
        } else if (const size_t i = index_of(key); i < fields.size()) {
            *fields[i] = value.get<std::string>();
        }
    }
    return init;
}

const std::string& pattern_component(const UrlPattern& p, std::string_view name) {
    constexpr std::array getters = {
        &UrlPattern::protocol, &UrlPattern::username, &UrlPattern::password, &UrlPattern::hostname,
        &UrlPattern::port,     &UrlPattern::pathname, &UrlPattern::search,   &UrlPattern::hash};
    return (p.*getters[index_of(name)])();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& r,
                                                  std::string_view name) {
    constexpr std::array members = {&UrlPatternResult::protocol, &UrlPatternResult::username,
                                    &UrlPatternResult::password, &UrlPatternResult::hostname,
                                    &UrlPatternResult::port,     &UrlPatternResult::pathname,
                                    &UrlPatternResult::search,   &UrlPatternResult::hash};
    return r.*members[index_of(name)];
}

// The URL API getter of a component, without its separator, as the harness takes it from a
// base URL.
std::string base_component(const url::Url& base, std::string_view name) {
    if (name == "protocol") return base.scheme;
    if (name == "hostname") return base.get_hostname();
    if (name == "port") return base.get_port();
    if (name == "pathname") return base.get_pathname();
    if (name == "search") return base.get_search().empty() ? "" : base.get_search().substr(1);
    return base.get_hash().empty() ? "" : base.get_hash().substr(1);
}

bool listed(const json& entry, const char* key, std::string_view component) {
    if (!entry.contains(key)) return false;
    for (const auto& c : entry[key]) {
        if (c == component) return true;
    }
    return false;
}

// Runs one case; returns "" when it passes, else what went wrong.
std::string run_case(const json& entry) {
    const json& args = entry["pattern"];
    std::expected<std::shared_ptr<const UrlPattern>, std::string> compiled;
    std::optional<std::string> base_string;
    UrlPatternOptions options;
    if (args.empty() || args[0].is_object()) {
        if (args.size() > 1 && args[1].is_object())
            options.ignore_case = args[1].value("ignoreCase", false);
        compiled = UrlPattern::compile(args.empty() ? UrlPatternInit{} : to_init(args[0]), options);
        if (!args.empty() && args[0].contains("baseURL")) base_string = args[0]["baseURL"];
    } else {
        std::optional<std::string> base;
        if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
        const json* opts = args.size() > 1 && args[1].is_object()   ? &args[1]
                           : args.size() > 2 && args[2].is_object() ? &args[2]
                                                                    : nullptr;
        if (opts) options.ignore_case = opts->value("ignoreCase", false);
        compiled = UrlPattern::compile(args[0].get<std::string>(),
                                       base ? std::optional<std::string_view>(*base) : std::nullopt,
                                       options);
        base_string = base;
    }

    if (entry.value("expected_obj", json()) == "error") {
        return compiled ? "compiled, expected an error" : "";
    }
    if (!compiled) return "compile error: " + compiled.error();
    const UrlPattern& pattern = **compiled;

    std::optional<url::Url> base_url;
    if (base_string) {
        if (auto parsed = url::parse(*base_string)) base_url = std::move(*parsed);
    }
    const json expected_obj = entry.value("expected_obj", json::object());
    for (const char* component : kComponents) {
        std::string expected;
        const std::string_view name = component;
        if (expected_obj.contains(component)) {
            expected = expected_obj[component];
        } else if (listed(entry, "exactly_empty_components", name)) {
            expected = "";
        } else if (!args.empty() && args[0].is_object() && args[0].contains(component) &&
                   !args[0][component].get<std::string>().empty()) {
            expected = args[0][component];
        } else if (!args.empty() && args[0].is_object() && [&] {
                       static const std::map<std::string_view, std::vector<const char*>> kEarlier =
                           {
                               {"protocol", {}},
                               {"hostname", {"protocol"}},
                               {"port", {"protocol", "hostname"}},
                               {"username", {}},
                               {"password", {}},
                               {"pathname", {"protocol", "hostname", "port"}},
                               {"search", {"protocol", "hostname", "port", "pathname"}},
                               {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
                           };
                       for (const char* earlier : kEarlier.at(name)) {
                           if (args[0].contains(earlier)) return true;
                       }
                       return false;
                   }()) {
            expected = "*";
        } else if (base_url && name != "username" && name != "password") {
            expected = base_component(*base_url, name);
        } else {
            expected = "*";
        }
        if (pattern_component(pattern, name) != expected) {
            return std::string(component) + " pattern is \"" + pattern_component(pattern, name) +
                   "\", expected \"" + expected + "\"";
        }
    }

    const json inputs = entry.value("inputs", json::array());
    const json expected_match = entry.value("expected_match", json());
    std::optional<UrlPatternResult> result;
    bool tested;
    if (inputs.empty() || (inputs.size() == 1 && inputs[0].is_object())) {
        const UrlPatternInit init = inputs.empty() ? UrlPatternInit{} : to_init(inputs[0]);
        tested = pattern.test(init);
        result = pattern.exec(init);
    } else {
        std::optional<std::string> base;
        if (inputs.size() > 1) base = inputs[1].get<std::string>();
        const auto base_view = base ? std::optional<std::string_view>(*base) : std::nullopt;
        tested = pattern.test(inputs[0].get<std::string>(), base_view);
        result = pattern.exec(inputs[0].get<std::string>(), base_view);
    }
    if (tested != expected_match.is_object())
        return tested ? "test() matched" : "test() did not match";
    if (result.has_value() != expected_match.is_object())
        return result ? "exec() matched" : "exec() did not match";
    if (!result) return "";

    const json expected_inputs =
        expected_match.value("inputs", inputs.empty() ? json::array({json::object()}) : inputs);
    if (expected_inputs.size() != result->inputs.size()) return "exec() inputs differ in number";
    for (size_t i = 0; i < expected_inputs.size(); ++i) {
        const bool same =
            expected_inputs[i].is_string()
                ? std::get_if<std::string>(&result->inputs[i]) &&
                      *std::get_if<std::string>(&result->inputs[i]) == expected_inputs[i]
                : std::get_if<UrlPatternInit>(&result->inputs[i]) &&
                      *std::get_if<UrlPatternInit>(&result->inputs[i]) ==
                          to_init(expected_inputs[i]);
        if (!same) return "exec() inputs[" + std::to_string(i) + "] differ";
    }
    for (const char* component : kComponents) {
        json expected;
        if (expected_match.contains(component)) {
            expected = expected_match[component];
        } else {
            expected = {{"input", ""}, {"groups", json::object()}};
            if (!listed(entry, "exactly_empty_components", component)) expected["groups"]["0"] = "";
        }
        const UrlPatternComponentResult& actual = result_component(*result, component);
        json groups = json::object();
        for (const auto& [name, value] : actual.groups) {
            groups[name] = value ? json(*value) : json();
        }
        const json got = {{"input", actual.input}, {"groups", groups}};
        if (got != expected) {
            return std::string("exec() ") + component + " is " + got.dump() + ", expected " +
                   expected.dump();
        }
    }
    return "";
}

// What the API cannot say: a base URL next to a dictionary (the standard throws), and options
// before the base URL (a binding error in JavaScript).
bool not_expressible(const json& entry) {
    const json& args = entry["pattern"];
    const json inputs = entry.value("inputs", json::array());
    return (args.size() > 1 && args[0].is_object() && args[1].is_string()) ||
           (args.size() > 2 && args[1].is_object()) || (inputs.size() > 1 && inputs[0].is_object());
}

// Cases that fail for a known reason: the pattern as JSON, then the reason. None at present;
// the regexp translator covers the `v` flag's set operations and refuses `\H` and `(?R)`, and
// the differences it leaves (see regexp.h) appear in no case.
const std::map<std::string, std::string> kKnownFailures = {};

TEST(UrlPatternConformance, PassesTheWebPlatformTests) {
    const json cases = load_cases();
    ASSERT_EQ(cases.size(), 369u);
    int passed = 0, known = 0, skipped = 0;
    for (const json& entry : cases) {
        const std::string label = "pattern " + entry["pattern"].dump() + " inputs " +
                                  entry.value("inputs", json::array()).dump();
        if (not_expressible(entry)) {
            ++skipped;
            continue;
        }
        const std::string failure = run_case(entry);
        const auto it = kKnownFailures.find(entry["pattern"].dump());
        if (it != kKnownFailures.end()) {
            ++known;
            EXPECT_NE(failure, "") << label << " passes now; drop it from the known failures";
            continue;
        }
        if (failure.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << label << ": " << failure;
        }
    }
    std::cout << "URL pattern conformance: " << passed << " passed, " << known
              << " known failures, " << skipped << " not expressible, of " << cases.size() << "\n";
}

}  // namespace
}  // namespace tavrin::platform
