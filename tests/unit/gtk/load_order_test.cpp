/*
 * Drives LoadOrder through scripted runs of load requests, failures and commits, and checks its
 * two answers: whether a failed load may show an error page, and which address, if any, must be
 * loaded again after a commit. replay feeds each Step to the matching LoadOrder call, in order, on
 * one fresh object. It collects one bool per fail step and one optional address per commit step,
 * so each case's expected vector lines up with those steps by position. Each row carries a
 * description that is printed when its expectation fails.
 */
#include "platform/gtk/load_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform::gtk {
namespace {

constexpr std::string_view kStart = "http://127.0.0.1:8765/";
constexpr std::string_view kRoute = "http://127.0.0.1:8765/p/3";

// One event the web view reports, or a load the program starts.
struct Step {
    // request passes an empty second argument; request_during_other passes another address there,
    // so a case can model the program asking for a route while a different load is under way.
    enum class Kind { request, request_during_other, fail, commit } kind;
    std::string_view uri;
};

struct Outcome {
    std::vector<bool> error_pages;             // for each failure: may WebKit show its page
    std::vector<std::optional<std::string>> again;  // for each commit: what to load again
};

// A new LoadOrder per call keeps cases independent of each other; the order of the steps is the
// order of the calls, and every expectation depends on it.
Outcome replay(const std::vector<Step>& steps) {
    LoadOrder order;
    Outcome out;
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::request: order.requested(std::string(step.uri), ""); break;
            case Step::Kind::request_during_other: order.requested(std::string(step.uri), "http://elsewhere.test/link"); break;
            case Step::Kind::fail: out.error_pages.push_back(order.may_show_error_page(step.uri)); break;
            case Step::Kind::commit: out.again.push_back(order.committed(step.uri)); break;
        }
    }
    return out;
}

using K = Step::Kind;

// error_pages holds one entry per fail step. In the first row kStart fails after kRoute was
// requested, so the failure belongs to a replaced load and is hidden. In the fragment row the
// first request ends in '#top', yet kStart's failure is still treated as that replaced load's.
TEST(LoadOrder, AFailureOvertakenByALaterRequestShowsNoErrorPage) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<bool> error_pages;
    };
    const Case cases[] = {
        {"the start page fails after a route was asked for",
         {{K::request, kStart}, {K::request, kRoute}, {K::fail, kStart}, {K::commit, kRoute}}, {false}},
        {"the same address asked for twice fails: shown",
         {{K::request, kStart}, {K::request, kStart}, {K::fail, kStart}}, {true}},
        {"the program's own load fails: shown",
         {{K::request, kStart}, {K::fail, kStart}}, {true}},
        {"its own load fails after a redirect elsewhere: shown",
         {{K::request, kRoute}, {K::fail, "http://127.0.0.1:9/gone"}}, {true}},
        {"a link the page follows fails: shown",
         {{K::request, kStart}, {K::commit, kStart}, {K::fail, "http://elsewhere.test/link"}}, {true}},
        {"a link under way when the program asks for a route",
         {{K::request_during_other, kRoute}, {K::fail, "http://elsewhere.test/link"}}, {false}},
        {"only the fragment differs from the replaced load",
         {{K::request, "http://127.0.0.1:8765/#top"}, {K::request, kRoute}, {K::fail, kStart}}, {false}},
        {"a stale failure is skipped once, then the new load's own failure shows",
         {{K::request, kStart}, {K::request, kRoute}, {K::fail, kStart}, {K::fail, kRoute}}, {false, true}},
        {"a commit ends the request: a later failure of that address shows",
         {{K::request, kStart}, {K::commit, kStart}, {K::request, kRoute}, {K::commit, kRoute}, {K::fail, kStart}},
         {true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replay(c.steps).error_pages, c.error_pages) << c.what;
    }
}

// again holds one entry per commit step. In the first row the error page for kStart commits after
// kRoute was requested, so that commit hands back kRoute, and kRoute's own commit hands back
// nothing. In the last row the first error page commits over a repeated request and reloads kRoute
// once; the second has nothing asked for after its failure and returns nothing, so loading does
// not repeat forever.
TEST(LoadOrder, AnErrorPageThatCommitsOverALaterRequestLoadsThatRequestAgain) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::optional<std::string>> again;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"the error page commits after the route was asked for",
         {{K::request, kStart}, {K::fail, kStart}, {K::request, kRoute}, {K::commit, kStart}, {K::commit, kRoute}},
         {std::string(kRoute), none}},
        {"the error page commits first",
         {{K::request, kStart}, {K::fail, kStart}, {K::commit, kStart}, {K::request, kRoute}, {K::commit, kRoute}},
         {none, none}},
        {"an error page after a redirect, nothing asked for since",
         {{K::request, kRoute}, {K::fail, "http://127.0.0.1:9/gone"}, {K::commit, "http://127.0.0.1:9/gone"}},
         {none}},
        {"the route is asked for again and fails again: no endless loading",
         {{K::request, kRoute}, {K::fail, kRoute}, {K::request, kRoute}, {K::commit, kRoute}, {K::request, kRoute},
          {K::fail, kRoute}, {K::commit, kRoute}},
         {std::string(kRoute), none}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replay(c.steps).again, c.again) << c.what;
    }
}

}  // namespace
}  // namespace tavrin::platform::gtk
