/*
 * Both commands first look up the updater through usable_updater and reject at once, before any
 * network work, if it is missing or its settings fail to load. Each then moves the page call into
 * the check callback, so the callback owns the call and answers it. update_install chains check,
 * download and install, passing along the updater pointer found at the start.
 */
#include "store/update_commands.h"

#include "platform/codec/semver.h"
#include "platform/updater/updater.h"

namespace tavrin {

namespace {

using platform::Json;
using platform::Updater;

// The updater component, when it is registered and its settings entry is usable.
std::expected<const Updater*, std::string> usable_updater(const platform::AppHandle& app) {
    const Updater* updater = app.component<Updater>();
    if (!updater) return std::unexpected(std::string("the updater component is not registered"));
    // The config error text becomes the reason after the "обновления недоступны: " prefix.
    if (auto config = updater->config(); !config) return std::unexpected(std::move(config.error()));
    return updater;
}

}  // namespace

void update_check(platform::PageCall call) {
    // Taken before the call is moved into the callback, which needs it to read the current
    // version.
    const platform::AppHandle app = call.app_handle();
    auto updater = usable_updater(app);
    if (!updater) return call.responder.reject("обновления недоступны: " + updater.error());
    (*updater)->check([app, call = std::move(call)](Updater::CheckResult offer) mutable {
        if (!offer) return call.responder.reject("не проверить обновления: " + offer.error());
        // A successful check with no offer is not an error: the page gets null.
        if (!*offer) return call.responder.resolve(Json(nullptr));
        Json info = Json::object();
        info["version"] = platform::to_string((*offer)->version);
        info["current"] = platform::to_string(app.settings().package.version);
        info["notes"] = (*offer)->notes ? Json(*(*offer)->notes) : Json(nullptr);
        call.responder.resolve(info);
    });
}

void update_install(platform::PageCall call) {
    const platform::AppHandle app = call.app_handle();
    auto updater = usable_updater(app);
    if (!updater) return call.responder.reject("обновления недоступны: " + updater.error());
    (*updater)->check([app, updater = *updater, call = std::move(call)](Updater::CheckResult offer) mutable {
        if (!offer) return call.responder.reject("не проверить обновления: " + offer.error());
        // Here no download starts.
        if (!*offer) return call.responder.reject("обновляться нечего");
        // No progress is reported: the page learns only the end.
        updater->download(std::move(**offer), platform::FetchProgress{},
                          [app, updater, call = std::move(call)](Updater::DownloadResult package) mutable {
                              if (!package)
                                  return call.responder.reject("не удалось поставить обновление: " + package.error());
                              // Install runs only on a downloaded package; both failures share one
                              // prefix, so the page cannot tell them apart.
                              if (auto installed = updater->install(*package); !installed)
                                  return call.responder.reject("не удалось поставить обновление: " + installed.error());
                              // On success nothing resolves the call.
                              app.restart();
                          });
    });
}

}  // namespace tavrin
