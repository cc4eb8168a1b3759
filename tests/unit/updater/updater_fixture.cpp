#include "updater_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "platform/codec/base64.h"
#include "platform/codec/semver.h"
#include "store/page_commands.h"

namespace tavrin::updater_test {
namespace {

using namespace std::chrono_literals;

void run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) {
        ADD_FAILURE() << "failed: " << command;
        std::abort();
    }
}

// The keys live as long as the test program.
struct Keys {
    platform::test::TempDir dir;
    TestKey a = make("a"), b = make("b");

    TestKey make(const std::string& name) {
        const fs::path pub = dir.path() / (name + ".pub");
        const fs::path sec = dir.path() / (name + ".key");
        run("minisign -G -W -p " + pub.string() + " -s " + sec.string());
        return TestKey{sec, base64_text(read_file(pub))};
    }
};

const Keys& keys() {
    static const Keys made;
    return made;
}

}  // namespace

const TestKey& key_a() { return keys().a; }
const TestKey& key_b() { return keys().b; }

std::string minisign_sign(const TestKey& key, std::string_view data, SignatureForm form,
                          std::string_view trusted_comment) {
    platform::test::TempDir dir;
    const fs::path file = dir.path() / "package";
    write_file(file, data);
    run("minisign -S " + std::string(form == SignatureForm::legacy ? "-l " : "") + "-s " + key.secret.string() +
        " -m " + file.string() + " -x " + file.string() + ".minisig -t '" + std::string(trusted_comment) + "'");
    return read_file(file.string() + ".minisig");
}

std::string base64_text(std::string_view bytes) {
    return platform::base64::encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string read_file(const fs::path& path) { return platform::test::read_text(path); }
void write_file(const fs::path& path, std::string_view bytes) { platform::test::write_text(path, bytes); }

std::string fake_executable(std::string_view tag) { return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(tag); }

Json feed(std::string_view version, std::optional<std::string> notes, const std::string& url,
          const std::string& signature, std::string_view target) {
    Json out = Json::object();
    out["version"] = std::string(version);
    if (notes) out["notes"] = *notes;
    out["pub_date"] = "2024-05-01T12:00:00Z";
    out["platforms"] = Json::object();
    out["platforms"][std::string(target)] = Json{{"url", url}, {"signature", base64_text(signature)}};
    return out;
}

void UpdaterTest::SetUp() {
    fs::create_directories(executable().parent_path());
    old_program_ = fake_executable("the program as it runs now");
    write_file(executable(), old_program_);
    fs::permissions(executable(), fs::perms(0755));
}

void UpdaterTest::TearDown() { app_ = {}; }

Json UpdaterTest::entry() const {
    return Json{{"endpoints", Json::array({server_.url(kFeedPath)})},
                {"pubkey", key_a().public_base64},
                {"windows", {{"installMode", "passive"}}}};
}

void UpdaterTest::start(std::optional<Json> entry) {
    platform::AppSettings settings = platform::test::test_settings();
    settings.package.version = *platform::parse_semver("1.3.5");
    if (entry) settings.plugins["updater"] = std::move(*entry);
    for (const char* key : {"update_check", "update_install", "plugin:updater|check", "plugin:updater|download",
                            "plugin:updater|install", "plugin:updater|download_and_install"})
        platform::test::grant_local(settings, key);
    platform::Builder builder;
    builder.component(std::make_unique<platform::Updater>()).page_command_handler(handle_page_command);
    auto app = platform::test::build_test_app(std::move(builder), std::move(settings));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    app_.app->run_loop();
    updater().set_executable_path(executable());
}

void UpdaterTest::publish(std::string_view version, const std::string& package, std::optional<std::string> signature,
                          std::optional<std::string> notes) {
    if (!signature) signature = minisign_sign(key_a(), package);
    server_.set(std::string(kPackagePath), package);
    server_.set(std::string(kFeedPath), feed(version, std::move(notes), server_.url(kPackagePath), *signature).dump());
}

std::optional<PageAnswer> UpdaterTest::call(const std::string& command) {
    return app_.backend->call_page(command, Json::object(), app_.key, "main", platform::PageSource{true, ""}, 20s);
}

std::future<PageAnswer> UpdaterTest::start_call(const std::string& command) {
    auto answered = std::make_shared<std::promise<PageAnswer>>();
    platform::PageCall call;
    call.webview_label = "main";
    call.app = app_.app.get();
    call.responder = platform::Responder([answered](PageAnswer answer) { answered->set_value(std::move(answer)); },
                                         [](platform::Task task) { task(); }, [] { return true; });
    constexpr std::string_view kPlugin = "plugin:updater|";
    const bool plugin = command.starts_with(kPlugin);
    call.command = plugin ? command.substr(kPlugin.size()) : command;
    const bool taken = plugin ? updater().handle_command(call) : handle_page_command(call);
    EXPECT_TRUE(taken) << command;
    return answered->get_future();
}

platform::Updater& UpdaterTest::updater() { return *app_.handle().component<platform::Updater>(); }

std::vector<std::string> UpdaterTest::strays() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(executable().parent_path())) {
        if (e.path() != executable()) names.push_back(e.path().filename().string());
    }
    return names;
}

}  // namespace tavrin::updater_test
