#include "platform/updater/updater.h"

namespace tavrin::platform {

std::expected<void, std::string> Updater::setup(AppHandle app, const Json* entry) {
    app_ = app.app();
    if (!entry || !entry->is_object()) {
        config_ = std::unexpected(std::string("the settings have no updater entry"));
        return {};
    }
    UpdaterConfig config;
    const auto endpoints = entry->find("endpoints");
    const auto pubkey = entry->find("pubkey");
    if (endpoints == entry->end() || !endpoints->is_array() || endpoints->empty()) {
        config_ = std::unexpected(std::string("the updater entry has no endpoints"));
        return {};
    }
    for (const auto& e : *endpoints) {
        if (!e.is_string()) {
            config_ = std::unexpected(std::string("an updater endpoint is not a string"));
            return {};
        }
        config.endpoints.push_back(e.get<std::string>());
    }
    if (pubkey == entry->end() || !pubkey->is_string()) {
        config_ = std::unexpected(std::string("the updater entry has no public key"));
        return {};
    }
    config.pubkey = pubkey->get<std::string>();
    config.install_mode = entry->value("/windows/installMode"_json_pointer, std::string("passive"));
    config_ = std::move(config);
    return {};
}

std::expected<const UpdaterConfig*, std::string> Updater::config() const {
    if (!config_) return std::unexpected(config_.error());
    return &*config_;
}

bool Updater::handle_command(PageCall&) { return false; }

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
    return std::unexpected(std::string("the feed reader is not built yet"));
}

std::expected<std::vector<uint8_t>, std::string> Updater::download(const UpdateOffer&) const {
    return std::unexpected(std::string("the download is not built yet"));
}

std::expected<void, std::string> Updater::install(std::span<const uint8_t>) const {
    return std::unexpected(std::string("the installation is not built yet"));
}

}  // namespace tavrin::platform
