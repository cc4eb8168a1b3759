#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/url/url.h"

namespace tavrin::platform {

// The link component: the program's URL schemes (its settings entry's desktop.schemes), their
// registration with the desktop, and the links the program was started with. It announces a
// link as the event "deep-link://new-url" with a JSON array of URL texts.
class DeepLink final : public Component {
public:
    static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

    DeepLink() = default;

    std::string_view name() const override { return "deep-link"; }
    // Reads the schemes from the entry, then examines the process's own arguments (nobody
    // listens yet). An entry that is not of the expected form fails the set-up.
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;
    // `get_current`: the current links as a JSON array of texts, or null.
    bool handle_command(PageCall& call) override;

    // Makes the program the desktop's handler of its schemes: writes "tavrin.desktop" in the
    // user's applications folder ($XDG_DATA_HOME/applications, else ~/.local/share/applications),
    // sets it as the default for each scheme in $XDG_CONFIG_HOME/mimeapps.list (else
    // ~/.config/mimeapps.list), keeping every other entry, and starts
    // `update-desktop-database` on the folder when the tool is there (not waited for).
    std::expected<void, std::string> register_all();

    // Examines a launch's arguments (the program path first): when exactly one argument
    // follows the path and it parses as an absolute URL of one of the schemes, that URL
    // becomes the current link and is announced.
    void handle_cli_args(const std::vector<std::string>& args);

    // Attaches a listener of the announcements.
    void on_open_url(EventListener listener);

    std::optional<std::vector<url::Url>> get_current() const { return current_; }
    const std::vector<std::string>& schemes() const { return schemes_; }
    // The icon the desktop entry names; none by default.
    void set_icon_path(std::filesystem::path path) { icon_path_ = std::move(path); }

private:
    App* app_ = nullptr;
    std::vector<std::string> schemes_;
    std::optional<std::vector<url::Url>> current_;
    std::optional<std::filesystem::path> icon_path_;
};

// The desktop entry's text for `program`, quoted as the Exec key requires.
std::string desktop_entry_text(const std::filesystem::path& program, const std::vector<std::string>& schemes,
                               const std::optional<std::filesystem::path>& icon);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_file` as the default
// handler of each scheme under [Default Applications]; other lines kept as they are.
std::string with_default_handlers(std::string_view mimeapps, const std::vector<std::string>& schemes,
                                  std::string_view desktop_file);

}  // namespace tavrin::platform
