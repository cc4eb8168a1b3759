#pragma once

// The self-updater component ("updater"): reads the update feed of its settings entry, downloads
// the package for this build's target, verifies its minisign signature against the entry's
// public key, and installs it over the running executable.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codec/semver.h"
#include "platform/core/app.h"

namespace tavrin::platform {

// The updater's configuration, taken from its settings entry and nothing else.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;          // base64 of a minisign public-key file
    std::string install_mode;    // "passive", "basicUi" or "quiet"; no meaning on Linux
};

// An update the feed offers for this build's target.
struct UpdateOffer {
    SemVer version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

class Updater final : public Component {
public:
    static constexpr std::string_view kTarget = "linux-x86_64";

    Updater() = default;
    std::string_view name() const override { return "updater"; }
    // Takes the configuration from `entry`; an unreadable entry is kept as the error that
    // `config()` reports, so the program still starts.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;
    bool handle_command(PageCall& call) override;

    std::expected<const UpdaterConfig*, std::string> config() const;

    // Blocking; run on a worker thread. Nothing when the feed offers nothing newer.
    std::expected<std::optional<UpdateOffer>, std::string> check() const;
    // The package's bytes, verified against the public key.
    std::expected<std::vector<uint8_t>, std::string> download(const UpdateOffer& offer) const;
    // Replaces the running executable with the verified package.
    std::expected<void, std::string> install(std::span<const uint8_t> verified_package) const;

private:
    App* app_ = nullptr;
    std::expected<UpdaterConfig, std::string> config_ = std::unexpected(std::string("the updater is not set up"));
};

}  // namespace tavrin::platform
