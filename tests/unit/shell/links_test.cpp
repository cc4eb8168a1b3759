#include "shell_test_support.h"

namespace tavrin::test {
namespace {

// The match is an exact, case-sensitive prefix at the start of an argument, and args[0] counts
// like any other argument; "tavrin:/" alone does not match.
TEST(FindLinkArgument, FindsTheFirstArgumentWithThePrefix) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"/usr/bin/tavrin", "tavrin://new"}, "tavrin://new"},
        {{"/usr/bin/tavrin", "--x", "tavrin://p/2", "tavrin://new"}, "tavrin://p/2"},
        {{"/usr/bin/tavrin"}, std::nullopt},
        {{"/usr/bin/tavrin", "TAVRIN://new", " tavrin://new"}, std::nullopt},
        {{"/usr/bin/tavrin", "tavrin:/"}, std::nullopt},
        {{"tavrin://as-program-path"}, "tavrin://as-program-path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_link_argument(c.args), c.link);
    }
}

// What the running instance does with a later launch: the link component examines the
// arguments first (as the single-instance guard has it do), then the handler runs.
class SecondLaunchTest : public ShellTest {
protected:
    // Clears the log first so that only this launch's operations count; the 14 characters cut off
    // are "navigate main ", which leaves the URL.
    std::vector<std::string> navigations_after(std::vector<std::string> args) {
        take_operations();
        handle().component<platform::DeepLink>()->handle_cli_args(args);
        handle_second_launch(handle(), args, "/home/user");
        std::vector<std::string> navigations;
        for (const auto& op : take_operations()) {
            if (op.starts_with("navigate main ")) navigations.push_back(op.substr(14));
        }
        return navigations;
    }
};

TEST_F(SecondLaunchTest, OpensTheLinkRouteOrTheStartPage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> navigations;
    };
    // The component's own announcement gives the first navigation and the handler's argument
    // search gives the second. Where the component stays silent, only the handler's navigation
    // remains. A capitalised scheme is announced, but the handler rejects it and ends at the start
    // page.
    const Case cases[] = {
        {"no argument", {"/usr/bin/tavrin"}, {service("/")}},
        {"one link: announced, then opened again", {"/usr/bin/tavrin", "tavrin://p/2"}, {service("/p/2"), service("/p/2")}},
        {"two arguments: not announced", {"/usr/bin/tavrin", "--x", "tavrin://new"}, {service("/new")}},
        {"scheme in capitals", {"/usr/bin/tavrin", "TAVRIN://new"}, {service("/new"), service("/")}},
        {"not a link", {"/usr/bin/tavrin", "notes.txt"}, {service("/")}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(navigations_after(c.args), c.navigations);
    }
}

TEST_F(ShellTest, LinkEventsOpenTheFirstUrlOfAWellFormedPayload) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> route;
    };
    // A payload is followed only when it is a JSON array, surrounded by nothing but white space,
    // whose elements are all strings that parse as URLs; only the first element is then opened.
    const Case cases[] = {
        {"empty array", "[]", std::nullopt},
        {"not an array", R"({"url":"tavrin://new"})", std::nullopt},
        {"not JSON", "tavrin://new", std::nullopt},
        {"an element that is no URL", R"(["tavrin://new", "not a url"])", std::nullopt},
        {"an element that is no string", R"(["tavrin://new", 3])", std::nullopt},
        {"trailing characters", R"(["tavrin://new"] x)", std::nullopt},
        {"white space around", " [ \"tavrin://p/3\" ] \n", "/p/3"},
        {"two URLs: the first", R"(["tavrin://new", "tavrin://p/1"])", "/new"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        take_operations();
        handle().emit(platform::DeepLink::kNewUrlEvent, c.payload);
        const auto operations = take_operations();
        std::vector<std::string> navigations;
        for (const auto& op : operations) {
            if (op.starts_with("navigate main ")) navigations.push_back(op.substr(14));
        }
        if (c.route) {
            EXPECT_EQ(navigations, std::vector<std::string>{service(*c.route)});
        } else {
            EXPECT_TRUE(navigations.empty());
        }
    }
}

}  // namespace
}  // namespace tavrin::test
