#pragma once

// An application on the recording backend whose page calls pass the program's real grant
// table, for driving the built-in command sets the way a page does.

#include <gtest/gtest.h>

#include <string>

#include "core/core_test_support.h"
#include "settings/permissions.h"

namespace tavrin::platform::test {

// What a call is expected to answer: a JSON result, or an error text.
struct Expected {
    static Expected json(std::string text) { return Expected{true, std::move(text)}; }
    static Expected error(std::string text) { return Expected{false, std::move(text)}; }
    bool ok;
    std::string text;
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { build(test_settings()); }

    // `also` names windows whose pages get the main window's grants too.
    void build(AppSettings settings, const std::vector<std::string>& also = {}) {
        settings.grants = build_grants(build_manifests(), "https://notes.example");
        for (auto& [key, grants] : settings.grants) {
            for (const std::string& label : also) {
                CommandGrant grant;
                grant.context.value = GrantContext::Local{};
                grant.windowPatterns.push_back(*GlobPattern::compile(label));
                grants.push_back(std::move(grant));
            }
        }
        auto app = build_test_app(Builder(), std::move(settings));
        ASSERT_TRUE(app) << app.error();
        app_ = std::move(*app);
        app_.app->run_loop();
    }

    // A call from the local page of `webview`; a call that got no answer fails the test.
    PageAnswer call(const std::string& key, Json args = Json::object(), std::string webview = "main",
                    LongArgs long_args = {}) {
        auto answer = app_.backend->call_page(key, std::move(args), app_.key, std::move(webview),
                                              PageSource{true, ""}, std::chrono::milliseconds(0),
                                              std::move(long_args));
        EXPECT_TRUE(answer) << key << " got no answer";
        return answer.value_or(PageAnswer{false, "(no answer)"});
    }

    void expect(const std::string& key, const Json& args, const Expected& expected, std::string webview = "main") {
        SCOPED_TRACE(key + " " + args.dump());
        const PageAnswer answer = call(key, args, std::move(webview));
        EXPECT_EQ(answer.ok, expected.ok) << answer.text;
        EXPECT_EQ(answer.text, expected.text);
    }

    TestApp app_;
};

}  // namespace tavrin::platform::test
