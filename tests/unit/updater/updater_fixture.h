#pragma once

// The updater's tests: key pairs and signatures made by the minisign command, an update feed
// on a loopback server, and an application on the recording backend with the updater
// registered, the page commands admitted, and a stand-in executable in a folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/core_test_support.h"
#include "feed_server.h"
#include "platform/updater/updater.h"

namespace tavrin::updater_test {

namespace fs = std::filesystem;
using platform::Json;
using platform::PageAnswer;

// A minisign key pair without a password.
struct TestKey {
    fs::path secret;
    std::string public_base64;  // base64 of the .pub file, as the settings carry it
};

// Two key pairs, made once for the test program.
const TestKey& key_a();
const TestKey& key_b();

enum class SignatureForm { prehashed, legacy };

// The .minisig text the minisign command writes for `data`.
std::string minisign_sign(const TestKey& key, std::string_view data, SignatureForm form = SignatureForm::prehashed,
                          std::string_view trusted_comment = "tavrin test package");
std::string base64_text(std::string_view bytes);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);

// Bytes the updater takes for an executable: an ELF header, then `tag`.
std::string fake_executable(std::string_view tag);

// A feed offering `version` with one target.
Json feed(std::string_view version, std::optional<std::string> notes, const std::string& url,
          const std::string& signature, std::string_view target = platform::Updater::kTarget);

class UpdaterTest : public ::testing::Test {
protected:
    static constexpr std::string_view kFeedPath = "/updates/latest.json";
    static constexpr std::string_view kPackagePath = "/updates/tavrin-next";

    void SetUp() override;
    void TearDown() override;

    // The settings entry the app is built with: the feed on the server, the key of key_a().
    Json entry() const;
    // Builds and starts the app; `entry` nothing means no "updater" entry at all.
    void start(std::optional<Json> entry);
    void start() { start(entry()); }

    // Serves a feed for `version` whose package is `package`, with `signature` (.minisig text;
    // by default key_a()'s signature of the package), base64 in the feed as feeds carry it.
    void publish(std::string_view version, const std::string& package,
                 std::optional<std::string> signature = std::nullopt,
                 std::optional<std::string> notes = std::string("Исправления"));

    // A page call from the main window, waiting for its answer.
    std::optional<PageAnswer> call(const std::string& command);
    // The same call handed straight to its handler, past the backend, so that calls can run at
    // once; the answer is taken on whichever thread gives it.
    std::future<PageAnswer> start_call(const std::string& command);
    platform::Updater& updater();

    // The stand-in for the running program, and what it held at the start.
    fs::path executable() const { return dir_.path() / "bin" / "tavrin"; }
    const std::string& old_program() const { return old_program_; }
    // Names in the executable's folder other than the executable itself.
    std::vector<std::string> strays() const;

    FeedServer server_;
    platform::test::TempDir dir_;
    platform::test::TestApp app_;

private:
    std::string old_program_;
};

}  // namespace tavrin::updater_test
