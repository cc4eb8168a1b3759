#pragma once

// The self-updater component ("updater"): reads the update feed of its settings entry, downloads
// the package for this build's target, verifies its minisign signature against the entry's
// public key, and installs it over the running executable.
//
// Its page commands, each run as a task and answered once:
//   plugin:updater|check                 null, or {"version", "currentVersion", "notes",
//                                        "pubDate", "target"} ("notes", "pubDate" null when the
//                                        feed has none)
//   plugin:updater|download              checks afresh, downloads and verifies the package and
//                                        keeps it for `install`; answers as `check`, or fails
//                                        with "there is no update to download"
//   plugin:updater|install               installs the package `download` kept; null
//   plugin:updater|download_and_install  checks, downloads, verifies, installs; null
// None of them restarts the program: the new executable runs from the next start. The page's
// own update_install restarts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/minisign.h"
#include "platform/codec/semver.h"
#include "platform/codec/update_feed.h"
#include "platform/core/app.h"
#include "platform/updater/transport.h"

namespace tavrin::platform {

// The updater's configuration, taken from its settings entry and nothing else:
//   {"endpoints": ["https://…/updates/latest.json"], "pubkey": "<base64 of a minisign .pub>",
//    "windows": {"installMode": "passive"}}
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // tried in order until one gives a feed
    minisign::PublicKey public_key;
    // "passive", "basicUi" or "quiet": how a Windows installer runs. It has no meaning on
    // Linux, where the package is the executable itself; kept so one entry serves both builds.
    std::string install_mode;
};

// An update the feed offers for this build's target.
struct UpdateOffer {
    SemVer version;   // the feed's
    SemVer current;   // the running program's
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    FeedPackage package;
};

// A package whose signature the updater has verified; only the updater makes one.
class VerifiedPackage {
public:
    const UpdateOffer& offer() const { return offer_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    friend class Updater;
    VerifiedPackage(UpdateOffer offer, std::vector<uint8_t> bytes) : offer_(std::move(offer)), bytes_(std::move(bytes)) {}
    UpdateOffer offer_;
    std::vector<uint8_t> bytes_;
};

class Updater final : public Component {
public:
    static constexpr std::string_view kTarget = "linux-x86_64";

    Updater();
    std::string_view name() const override { return "updater"; }
    // Takes the configuration from `entry` and notes the running executable. An entry it
    // cannot use is kept as the error that `config()` reports, so the program still starts.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;
    bool handle_command(PageCall& call) override;
    // Both end the I/O thread, dropping the transfers under way.
    void on_exit(AppHandle app) override;
    void stop_background() override;

    std::expected<const UpdaterConfig*, std::string> config() const;

    using CheckResult = std::expected<std::optional<UpdateOffer>, std::string>;
    using DownloadResult = std::expected<VerifiedPackage, std::string>;

    // The network waits of `check` and `download` hold no thread: their transfers run on the
    // updater's I/O thread, and `done` is called once, as a task on the task runtime (at once,
    // on the calling thread, when nothing needs fetching: an unusable entry, an unreadable
    // signature). Once the I/O thread has ended (exit, stop_background) nothing more is called.

    // Nothing when the feed offers no version above the running one for this target.
    void check(std::move_only_function<void(CheckResult)> done) const;
    // Fetches the package and verifies it against the public key; nothing is written to disk.
    // `progress` is told on the I/O thread.
    void download(UpdateOffer offer, FetchProgress progress,
                  std::move_only_function<void(DownloadResult)> done) const;
    // Writes the package beside the running executable under a unique name, makes it
    // executable, flushes it and renames it over the executable. On failure the executable is
    // as it was and no temporary file stays.
    std::expected<void, std::string> install(const VerifiedPackage& package) const;

    // The file `install` replaces: the running executable as the system named it at set-up.
    std::optional<std::filesystem::path> executable_path() const;
    // For tests: install over another file.
    void set_executable_path(std::filesystem::path path);
    // For tests: other limits and timeouts for the feed and the package.
    void set_fetch_limits(FetchLimits feed, FetchLimits package);

private:
    struct CheckRun;
    void check_next(std::unique_ptr<CheckRun> run) const;
    // Fetches on the I/O thread and hands the result to `done` as a task.
    void fetch_as_task(const std::string& address, std::string_view what, const FetchLimits& limits,
                       FetchProgress progress, FetchDone done) const;
    void run_command(PageCall call);
    void answer_download(PageCall call, CheckResult offer);

    App* app_ = nullptr;
    std::expected<UpdaterConfig, std::string> config_ = std::unexpected(std::string("the updater is not set up"));

    mutable std::mutex mutex_;  // guards what follows
    std::optional<std::filesystem::path> executable_;
    FetchLimits feed_limits_;
    FetchLimits package_limits_;
    // What `download` kept for `install`.
    std::optional<VerifiedPackage> downloaded_;

    mutable TransferLoop transfers_;
};

}  // namespace tavrin::platform
