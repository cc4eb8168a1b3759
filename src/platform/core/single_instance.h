#pragma once

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/runtime_folder.h"
#include "platform/core/single_instance_message.h"

namespace tavrin::platform {

// The single-instance guard. In the user's runtime folder the first instance holds the lock
// file "{identifier}-sim" (flock) until exit and listens on the Unix socket "{identifier}-siw";
// a later launch finds the lock taken, hands its working folder and arguments over through the
// socket, waits for the acknowledgement, runs the exit clean-up and ends with code 0 inside its
// set-up. When the lock is taken but nothing listens on the socket, the launch goes on as an
// ordinary instance, without a socket of its own; when something listens but does not take the
// connection within a time limit, the launch counts as handed over and ends with code 0.
//
// The running instance serves every connection on its own, without blocking, on a thread of
// its own: each message has one time limit from its connection, so a stalled sender holds up
// neither another launch nor the exit. A message from another user, a malformed, an oversized
// or a late one is dropped. A valid one is delivered on the loop thread: the link component
// (when registered) examines the arguments first, then the handler runs; only then is the
// message acknowledged.
class SingleInstance final : public Component {
public:
    // `trusted_uid`: the user whose launches are accepted; the process's own by default.
    explicit SingleInstance(SecondLaunchHandler handler, std::optional<uid_t> trusted_uid = std::nullopt);
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    std::expected<void, std::string> setup(AppHandle app, const Json* entry) override;
    // Stops listening, removes the socket and gives up the lock.
    void on_exit(AppHandle app) override;

    // Whether this process holds the lock (known after set-up).
    bool holds_lock() const { return lock_fd_ >= 0; }
    const std::filesystem::path& socket_path() const { return socket_path_; }
    const std::filesystem::path& lock_path() const { return lock_path_; }

private:
    std::expected<void, std::string> listen_for_launches();
    void serve_launches(std::stop_token stop);
    void deliver(int client, single_instance::LaunchMessage message);
    void stop();

    SecondLaunchHandler handler_;
    uid_t trusted_uid_;
    App* app_ = nullptr;
    std::filesystem::path lock_path_, socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread acceptor_;
};

// The working folder as message text: empty when it cannot be read.
std::string current_folder_text();

}  // namespace tavrin::platform
