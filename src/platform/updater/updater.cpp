#include "platform/updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/process.h"
#include "platform/core/write_all.h"

namespace tavrin::platform {
namespace {

constexpr std::string_view kInstallModes[] = {"basicUi", "passive", "quiet"};

FetchLimits default_feed_limits() {
    FetchLimits limits;
    limits.max_bytes = std::size_t{1} << 20;
    limits.total_timeout = std::chrono::seconds(30);
    return limits;
}

FetchLimits default_package_limits() {
    FetchLimits limits;
    limits.max_bytes = std::size_t{512} << 20;
    limits.total_timeout = std::chrono::minutes(30);
    limits.stall_timeout = std::chrono::seconds(60);
    return limits;
}

std::expected<UpdaterConfig, std::string> read_config(const Json* entry) {
    if (!entry || !entry->is_object()) return std::unexpected(std::string("the settings have no updater entry"));
    UpdaterConfig config;
    const auto endpoints = entry->find("endpoints");
    if (endpoints == entry->end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string("the updater entry has no endpoints"));
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return std::unexpected(std::string("an updater endpoint is not a string"));
        auto address = fetch_address(e.get_ref<const std::string&>());
        if (!address) return std::unexpected("updater endpoint: " + address.error());
        config.endpoints.push_back(address->href(true));
    }
    const auto pubkey = entry->find("pubkey");
    if (pubkey == entry->end() || !pubkey->is_string())
        return std::unexpected(std::string("the updater entry has no public key"));
    auto key = minisign::parse_public_key(pubkey->get_ref<const std::string&>());
    if (!key) return std::unexpected("the updater public key is unusable: " + key.error());
    config.public_key = *key;

    config.install_mode = "passive";
    if (const auto windows = entry->find("windows"); windows != entry->end() && windows->is_object()) {
        if (const auto mode = windows->find("installMode"); mode != windows->end()) {
            const bool known = mode->is_string() && std::find(std::begin(kInstallModes), std::end(kInstallModes),
                                                              mode->get_ref<const std::string&>()) !=
                                                        std::end(kInstallModes);
            if (!known) return std::unexpected("the updater install mode " + mode->dump() + " is not basicUi, passive or quiet");
            config.install_mode = mode->get<std::string>();
        }
    }
    return config;
}

Json offer_json(const UpdateOffer& offer) {
    Json out = Json::object();
    out["version"] = to_string(offer.version);
    out["currentVersion"] = to_string(offer.current);
    out["notes"] = offer.notes ? Json(*offer.notes) : Json(nullptr);
    out["pubDate"] = offer.pub_date ? Json(*offer.pub_date) : Json(nullptr);
    out["target"] = std::string(Updater::kTarget);
    return out;
}

bool is_elf(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// Closes a descriptor and removes the temporary file unless the install went through.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor; the close error, if any.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void keep() { kept_ = true; }

private:
    int fd_;
    std::string path_;
    bool kept_ = false;
};

std::string write_error(const std::filesystem::path& target, int error) {
    return "could not write the update beside " + target.string() + ": " + os_error_text(error);
}

}  // namespace

Updater::Updater() : feed_limits_(default_feed_limits()), package_limits_(default_package_limits()) {}

std::expected<void, std::string> Updater::setup(AppHandle app, const Json* entry) {
    app_ = app.app();
    config_ = read_config(entry);
    std::lock_guard lock(mutex_);
    if (!executable_) executable_ = own_executable_path();
    return {};
}

std::expected<const UpdaterConfig*, std::string> Updater::config() const {
    if (!config_) return std::unexpected(config_.error());
    return &*config_;
}

std::optional<std::filesystem::path> Updater::executable_path() const {
    std::lock_guard lock(mutex_);
    return executable_;
}

void Updater::set_executable_path(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    executable_ = std::move(path);
}

void Updater::set_fetch_limits(FetchLimits feed, FetchLimits package) {
    std::lock_guard lock(mutex_);
    feed_limits_ = feed;
    package_limits_ = package;
}

// One check: the endpoints still to try and the last failure.
struct Updater::CheckRun {
    std::vector<std::string> endpoints;
    std::size_t next = 0;
    std::string failure;
    FetchLimits limits;
    SemVer current;
    std::move_only_function<void(CheckResult)> done;
};

void Updater::fetch_as_task(const std::string& address, std::string_view what, const FetchLimits& limits,
                            FetchProgress progress, FetchDone done) const {
    const AppHandle app(app_);
    transfers_.fetch(address, what, limits, std::move(progress), [app, done = std::move(done)](FetchResult result) mutable {
        app.spawn_task([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void Updater::check(std::move_only_function<void(CheckResult)> done) const {
    auto config = this->config();
    if (!config) return done(std::unexpected(std::move(config.error())));
    auto run = std::make_unique<CheckRun>();
    run->endpoints = (*config)->endpoints;
    {
        std::lock_guard lock(mutex_);
        run->limits = feed_limits_;
    }
    run->current = AppHandle(app_).settings().package.version;
    run->done = std::move(done);
    check_next(std::move(run));
}

// The first endpoint that gives a readable feed decides; otherwise the last failure.
void Updater::check_next(std::unique_ptr<CheckRun> run) const {
    if (run->next == run->endpoints.size()) return run->done(std::unexpected(std::move(run->failure)));
    const std::string endpoint = run->endpoints[run->next++];
    const FetchLimits limits = run->limits;
    fetch_as_task(endpoint, "update feed", limits, {}, [this, endpoint, run = std::move(run)](FetchResult body) mutable {
        if (!body) {
            run->failure = std::move(body.error());
            return check_next(std::move(run));
        }
        auto feed = parse_update_feed(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()),
                                      kTarget);
        if (!feed) {
            run->failure = feed.error() + " (" + endpoint + ")";
            return check_next(std::move(run));
        }
        if (!offers_update(*feed, run->current)) return run->done(std::optional<UpdateOffer>());
        run->done(std::optional<UpdateOffer>(UpdateOffer{std::move(feed->version), run->current, std::move(feed->notes),
                                                         std::move(feed->pub_date), std::move(*feed->package)}));
    });
}

void Updater::download(UpdateOffer offer, FetchProgress progress,
                       std::move_only_function<void(DownloadResult)> done) const {
    auto config = this->config();
    if (!config) return done(std::unexpected(std::move(config.error())));
    FetchLimits limits;
    {
        std::lock_guard lock(mutex_);
        limits = package_limits_;
    }
    // Read the signature first: a feed with an unreadable one is not worth the download.
    auto signature = minisign::parse_signature(offer.package.signature);
    if (!signature) return done(std::unexpected("the update package's signature is unreadable: " + signature.error()));

    const std::string url = offer.package.url;
    fetch_as_task(url, "update package", limits, std::move(progress),
                  [key = (*config)->public_key, signature = std::move(*signature), offer = std::move(offer),
                   done = std::move(done)](FetchResult bytes) mutable {
                      if (!bytes) return done(std::unexpected(std::move(bytes.error())));
                      if (auto verified = minisign::verify(key, signature, *bytes); !verified) {
                          return done(std::unexpected("the update package from " + offer.package.url +
                                                      " does not carry a valid signature of the updater key: " +
                                                      verified.error()));
                      }
                      // The package for this target is the new executable itself.
                      if (!is_elf(*bytes))
                          return done(std::unexpected("the update package from " + offer.package.url +
                                                      " is not an executable"));
                      done(VerifiedPackage(std::move(offer), std::move(*bytes)));
                  });
}

std::expected<void, std::string> Updater::install(const VerifiedPackage& package) const {
    // Nothing to do with the install mode here: there is no installer to run on Linux.
    const auto executable = executable_path();
    if (!executable) return std::unexpected(std::string("the program's own executable file is unknown"));
    std::error_code error;
    // The file itself, not a link to it: the rename must replace the program, not the link.
    const std::filesystem::path target = std::filesystem::canonical(*executable, error);
    if (error) return std::unexpected("the program's executable " + executable->string() + " is gone: " +
                                      os_error_text(error.value()));
    const std::filesystem::path folder = target.parent_path();

    std::string name = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(write_error(target, errno));
    TempFile temp(fd, name);

    const auto& bytes = package.bytes();
    if (const int e = write_all(temp.fd(), bytes.data(), bytes.size()); e != 0) {
        return std::unexpected(write_error(target, e));
    }
    if (::fchmod(temp.fd(), 0755) != 0) return std::unexpected(write_error(target, errno));
    if (::fsync(temp.fd()) != 0) return std::unexpected(write_error(target, errno));
    if (const int e = temp.close(); e != 0) return std::unexpected(write_error(target, e));

    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        const int e = errno;
        return std::unexpected("could not put the update in place of " + target.string() + ": " + os_error_text(e));
    }
    temp.keep();
    // Flush the folder too: the rename is durable only once its directory entry is. The new
    // executable is in place already, so a failure here is no reason to report one.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool Updater::handle_command(PageCall& call) {
    const std::string& c = call.command;
    if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
    const AppHandle app = call.app_handle();
    app.spawn_task([this, moved = std::move(call)]() mutable { run_command(std::move(moved)); });
    return true;
}

void Updater::on_exit(AppHandle) { transfers_.stop(); }

void Updater::stop_background() { transfers_.stop(); }

void Updater::run_command(PageCall call) {
    if (call.command == "install") {
        std::optional<VerifiedPackage> package;
        {
            std::lock_guard lock(mutex_);
            package.swap(downloaded_);
        }
        if (!package) return call.responder.reject("no verified update package has been downloaded");
        if (auto installed = install(*package); !installed) return call.responder.reject(std::move(installed.error()));
        return call.responder.resolve(Json(nullptr));
    }

    if (call.command == "download") {
        // What `install` takes is what the latest download gave, or nothing.
        std::lock_guard lock(mutex_);
        downloaded_.reset();
    }
    check([this, call = std::move(call)](CheckResult offer) mutable { answer_download(std::move(call), std::move(offer)); });
}

// The rest of check, download and download_and_install, once the check has ended.
void Updater::answer_download(PageCall call, CheckResult offer) {
    const std::string& c = call.command;
    Responder& responder = call.responder;
    if (!offer) return responder.reject(std::move(offer.error()));
    if (c == "check") return responder.resolve(*offer ? offer_json(**offer) : Json(nullptr));
    if (!*offer) return responder.reject(c == "download" ? "there is no update to download" : "there is no update to install");

    download(std::move(**offer), {}, [this, call = std::move(call)](DownloadResult package) mutable {
        Responder& responder = call.responder;
        if (!package) return responder.reject(std::move(package.error()));
        if (call.command == "download") {
            Json answer = offer_json(package->offer());
            std::lock_guard lock(mutex_);
            downloaded_.emplace(std::move(*package));
            return responder.resolve(answer);
        }
        if (auto installed = install(*package); !installed) return responder.reject(std::move(installed.error()));
        responder.resolve(Json(nullptr));
    });
}

}  // namespace tavrin::platform
