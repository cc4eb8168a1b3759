/*
 * Tests DeferredBackend, which builds the real toolkit backend only when started or when a call
 * needs it. The Deferred helper's loader either fails with a given message or returns a factory.
 * That factory builds a RecordingBackend, counts builds and keeps a pointer to it. The tests check
 * that work before the start is answered or kept without a build, and that kept trays, posts and a
 * quit are handed over at the start. They also check that load and init failures come back as
 * errors, and that the module loader refuses bytes that are no module.
 */
#include "platform/toolkit/deferred_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/recording_backend.h"
#include "platform/toolkit/toolkit_module.h"

namespace tavrin::platform {
namespace {

using testing::RecordingBackend;

// A deferred backend over a recording one; counts how often the toolkit was made.
struct Deferred {
    // How many times the factory ran; the tests expect 0 or 1.
    std::atomic<int> made{0};
    // Not owning: null until the factory runs, then the backend the DeferredBackend holds.
    RecordingBackend* recording = nullptr;
    std::unique_ptr<DeferredBackend> backend;

    explicit Deferred(std::optional<std::string> failure = std::nullopt) {
        backend = std::make_unique<DeferredBackend>(
            [this, failure]() -> std::expected<DeferredBackend::Factory, std::string> {
                if (failure) return std::unexpected(*failure);
                return [this] {
                    ++made;
                    auto real = std::make_unique<RecordingBackend>();
                    recording = real.get();
                    return std::unique_ptr<Backend>(std::move(real));
                };
            });
        // Initialising the deferred backend must not build the toolkit; the first test's count of
        // 0 depends on it.
        EXPECT_TRUE(backend->init());
    }
};

// An empty tooltip leaves the field unset, so tray("x") and tray("x", "") are the same.
TrayDescription tray(std::string id, std::string tooltip = "") {
    TrayDescription t;
    t.id = std::move(id);
    if (!tooltip.empty()) t.tooltip = std::move(tooltip);
    return t;
}

TEST(DeferredBackend, AHandingOverLaunchNeverMakesTheToolkit) {
    // What a launch does before it hands over: tray icons, the exit clean-up's questions.
    Deferred d;
    ASSERT_TRUE(d.backend->create_tray(tray("main")));
    EXPECT_FALSE(d.backend->has_window("main"));
    EXPECT_TRUE(d.backend->window_labels().empty());
    // With no toolkit, an unknown label is answered on the deferred side instead of causing a
    // load.
    EXPECT_EQ(d.backend->show("main").error(), "window not found: main");
    d.backend->emit_to_page("main", "deep-link://new-url", "[]");
    d.backend->remove_all_trays();
    d.backend->release_windows();
    d.backend->post([] {});
    // Before the start the deferred side claims the loop thread, and post does not load anything.
    EXPECT_TRUE(d.backend->on_loop_thread());
    EXPECT_FALSE(d.backend->loaded());
    EXPECT_EQ(d.made, 0);
}

TEST(DeferredBackend, StartingTheToolkitHandsOverWhatWasKept) {
    Deferred d;
    ASSERT_TRUE(d.backend->create_tray(tray("main", "first")));
    ASSERT_TRUE(d.backend->create_tray(tray("main", "second")));  // the same id replaces
    ASSERT_TRUE(d.backend->create_tray(tray("other")));
    ASSERT_TRUE(d.backend->update_tray(tray("other", "changed")));
    // Updating an id never created fails. Since "other" is then removed, only "main" with the
    // second tooltip and "later" reach the recording backend.
    EXPECT_FALSE(d.backend->update_tray(tray("missing")));
    d.backend->remove_tray("other");
    ASSERT_TRUE(d.backend->create_tray(tray("later")));

    std::vector<int> order;
    d.backend->post([&] { order.push_back(1); });
    // A post from another thread joins the same queue. Kept posts run before one made after the
    // start, once the recording backend drains.
    std::thread([&] { d.backend->post([&] { order.push_back(2); }); }).join();

    ASSERT_TRUE(d.backend->start_toolkit());
    ASSERT_TRUE(d.backend->loaded());
    ASSERT_NE(d.recording, nullptr);
    const auto& trays = d.recording->trays();
    ASSERT_EQ(trays.size(), 2u);
    EXPECT_EQ(trays.at("main").tooltip, "second");
    EXPECT_TRUE(trays.contains("later"));
    // The recording backend is initialised before the kept trays are replayed onto it.
    EXPECT_EQ(d.recording->operations().front(), "init");

    d.backend->post([&] { order.push_back(3); });
    d.recording->drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // From now on every call is the toolkit's.
    ASSERT_TRUE(d.backend->start_toolkit());
    d.backend->remove_all_trays();
    EXPECT_TRUE(d.recording->trays().empty());
    // The second start builds nothing new; the factory ran once in total.
    EXPECT_EQ(d.made, 1);
}

TEST(DeferredBackend, ACallThatNeedsTheToolkitLoadsIt) {
    Deferred d;
    // The version query needs the toolkit, so it loads it on demand.
    EXPECT_EQ(d.backend->web_view_version(), "2.50.6");
    EXPECT_TRUE(d.backend->loaded());
    EXPECT_EQ(d.made, 1);
}

TEST(DeferredBackend, AQuitAskedForBeforeTheStartReachesTheToolkit) {
    Deferred d;
    d.backend->quit();
    ASSERT_TRUE(d.backend->start_toolkit());
    // A quit kept before the start is delivered to the toolkit when it starts.
    EXPECT_TRUE(d.recording->quit_requested());
}

TEST(DeferredBackend, AToolkitThatCannotBeLoadedFailsTheStartAndEveryLaterNeed) {
    Deferred d("cannot load the display toolkit: no such module");
    EXPECT_EQ(d.backend->start_toolkit().error(), "cannot load the display toolkit: no such module");
    EXPECT_EQ(d.backend->create_window(WindowSettings{}, WindowCreateOptions{}).error(),
              "cannot load the display toolkit: no such module");
    // After a failed load, calls with a list answer give an empty list rather than an error, and
    // nothing is ever marked loaded.
    EXPECT_TRUE(d.backend->monitors().empty());
    EXPECT_FALSE(d.backend->loaded());
}

TEST(DeferredBackend, AToolkitThatCannotStartFailsTheStart) {
    // Here the factory succeeds but its backend's init fails. The deferred init still succeeds
    // because nothing is built then, and the start carries the toolkit's init error.
    auto failing = std::make_unique<DeferredBackend>([]() -> std::expected<DeferredBackend::Factory, std::string> {
        return [] {
            auto real = std::make_unique<RecordingBackend>();
            real->fail("init", "cannot open display :9");
            return std::unique_ptr<Backend>(std::move(real));
        };
    });
    ASSERT_TRUE(failing->init());
    EXPECT_EQ(failing->start_toolkit().error(), "cannot open display :9");
    EXPECT_FALSE(failing->loaded());
}

TEST(ToolkitModule, BytesThatAreNoModuleAreRefusedWithTheLoadersWords) {
    const unsigned char not_elf[] = "not a shared object";
    // Plain text, terminating zero included, is handed over as a module image; the loader's
    // message follows the fixed prefix.
    auto loaded = load_toolkit_module(not_elf, "tavrin_gtk_backend_new");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("cannot load the display toolkit: ")) << loaded.error();
}

}  // namespace
}  // namespace tavrin::platform
