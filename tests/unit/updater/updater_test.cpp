#include "platform/updater/updater.h"

#include <gtest/gtest.h>

#include "updater_fixture.h"

namespace tavrin::updater_test {
namespace {

std::string answer_text(const std::optional<PageAnswer>& answer) {
    if (!answer) return "(no answer)";
    return (answer->ok ? "ok " : "error ") + answer->text;
}
std::string answer_text(const PageAnswer& answer) { return answer_text(std::optional<PageAnswer>(answer)); }

using UpdaterCommandsTest = UpdaterTest;

TEST_F(UpdaterCommandsTest, CheckAnswersTheOfferOrNull) {
    start();
    publish("1.4.0", fake_executable("next"), std::nullopt, std::nullopt);
    EXPECT_EQ(answer_text(call("plugin:updater|check")),
              R"(ok {"version":"1.4.0","currentVersion":"1.3.5","notes":null,"pubDate":"2024-05-01T12:00:00Z",)"
              R"("target":"linux-x86_64"})");
    publish("1.3.5", fake_executable("same"));
    EXPECT_EQ(answer_text(call("plugin:updater|check")), "ok null");
    EXPECT_EQ(server_.count(kPackagePath), 0u);
}

TEST_F(UpdaterCommandsTest, InstallTakesOnlyAPackageTheLatestDownloadVerified) {
    start();
    EXPECT_EQ(answer_text(call("plugin:updater|install")), "error no verified update package has been downloaded");

    const std::string next = fake_executable("next");
    publish("1.4.0", next);
    EXPECT_TRUE(answer_text(call("plugin:updater|download")).starts_with(R"(ok {"version":"1.4.0")"));
    EXPECT_EQ(read_file(executable()), old_program());  // downloading writes nothing

    // A later download that fails leaves nothing to install.
    publish("1.4.1", fake_executable("tampered"), minisign_sign(key_a(), "other bytes"));
    EXPECT_TRUE(answer_text(call("plugin:updater|download")).starts_with("error the update package from "));
    EXPECT_EQ(answer_text(call("plugin:updater|install")), "error no verified update package has been downloaded");
    EXPECT_EQ(read_file(executable()), old_program());

    publish("1.4.0", next);
    ASSERT_TRUE(answer_text(call("plugin:updater|download")).starts_with("ok "));
    EXPECT_EQ(answer_text(call("plugin:updater|install")), "ok null");
    EXPECT_EQ(read_file(executable()), next);
    EXPECT_EQ(answer_text(call("plugin:updater|install")), "error no verified update package has been downloaded");

    publish("1.3.0", next);
    EXPECT_EQ(answer_text(call("plugin:updater|download")), "error there is no update to download");
    EXPECT_EQ(app_.backend->page_answer_faults(), 0u);
}

TEST_F(UpdaterCommandsTest, DownloadAndInstallVerifiesThenReplacesTheProgram) {
    start();
    publish("1.4.0", fake_executable("unsigned"), minisign_sign(key_b(), fake_executable("unsigned")));
    EXPECT_TRUE(answer_text(call("plugin:updater|download_and_install")).starts_with("error the update package from "));
    EXPECT_EQ(read_file(executable()), old_program());

    const std::string next = fake_executable("next, legacy signature");
    publish("1.4.0", next, minisign_sign(key_a(), next, SignatureForm::legacy));
    EXPECT_EQ(answer_text(call("plugin:updater|download_and_install")), "ok null");
    EXPECT_EQ(read_file(executable()), next);
    EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));

    publish("1.0.0", next);
    EXPECT_EQ(answer_text(call("plugin:updater|download_and_install")), "error there is no update to install");
}

TEST_F(UpdaterCommandsTest, TwoInstallsAtOnceEachLeaveAWholeProgram) {
    start();
    const std::string next = fake_executable(std::string(4 << 20, 'n'));
    publish("1.4.0", next);
    auto first = start_call("plugin:updater|download_and_install");
    auto second = start_call("plugin:updater|download_and_install");
    EXPECT_EQ(answer_text(first.get()), "ok null");
    EXPECT_EQ(answer_text(second.get()), "ok null");
    EXPECT_TRUE(read_file(executable()) == next);
    EXPECT_EQ(strays(), std::vector<std::string>{});
    EXPECT_EQ(server_.count(kFeedPath), 2u);
    EXPECT_EQ(server_.count(kPackagePath), 2u);
}

}  // namespace
}  // namespace tavrin::updater_test
