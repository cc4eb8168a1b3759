/*
 * Tests the single-instance component: the launch message codec, and the guard that lets one
 * process own a lock file (<identifier>-sim) and a Unix socket (<identifier>-siw) in
 * $XDG_RUNTIME_DIR. A later launch sends its working folder and arguments as one framed message
 * and ends with status 0. The running instance decodes the message, calls the handler given to
 * SingleInstance and replies with one byte. record_launch stores each call in g_launches, together
 * with what DeepLink held at that moment, and stops the app. Raw sockets and SlowSender cover
 * stalled, queued and foreign clients, shutdown, and names already taken by other kinds of files.
 */
#include "platform/core/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "core_test_support.h"
#include "platform/core/deep_link.h"
#include "platform/core/single_instance_message.h"

namespace tavrin::platform::test {
namespace {

using namespace std::chrono_literals;
using single_instance::LaunchMessage;

// ---- the message format ----

std::string header(uint32_t tag, uint32_t length) {
    // Builds the 8-byte header: tag, then length, each as four bytes with the lowest first. For
    // example, a length of 5 becomes 05 00 00 00.
    std::string out;
    for (uint32_t value : {tag, length}) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
    }
    return out;
}

TEST(LaunchMessageFormat, WritesTheTaggedFrameAndReadsItBack) {
    const LaunchMessage message{"/home/u/notes", {"/usr/bin/tavrin", "tavrin://new", ""}};
    const std::string frame = single_instance::encode_frame(message);
    // The text joins the folder and each argument with '|', so a trailing empty argument leaves a
    // final bar. The length counts the closing NUL.
    const std::string text = "/home/u/notes|/usr/bin/tavrin|tavrin://new|";
    EXPECT_EQ(frame, header(1542, static_cast<uint32_t>(text.size() + 1)) + text + '\0');
    EXPECT_EQ(single_instance::decode_frame(frame), message);
}

TEST(LaunchMessageFormat, SendsAnEmptyFolderWhenItCannotBeToldApart) {
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        LaunchMessage received;
    };
    // The folder is sent empty when it holds a bar or is not valid UTF-8, because it could not be
    // told apart on decode. An argument holding a bar comes back split in two, and an invalid
    // UTF-8 byte in an argument is replaced rather than rejected.
    const Case cases[] = {
        {"/a|b", {"/t", "x"}, {"", {"/t", "x"}}},
        {"/bad\xff", {"/t"}, {"", {"/t"}}},
        {"/ok", {"/t", "a|b"}, {"/ok", {"/t", "a", "b"}}},
        {"/ok", {"/t", "caf\xc3"}, {"/ok", {"/t", "caf\xef\xbf\xbd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        EXPECT_EQ(single_instance::decode_text(single_instance::encode_text({c.cwd, c.args})), c.received);
    }
}

TEST(LaunchMessageFormat, RefusesMalformedFrames) {
    const std::string good_text = std::string("/cwd|/t") + '\0';
    struct Case {
        std::string name, frame;
    };
    // Each frame breaks exactly one rule: a header cut to 5 bytes, another tag, zero length, a
    // length of 1 MiB + 1, a length past the bytes present, no final NUL, a NUL inside the text,
    // no bar, or invalid UTF-8.
    const Case cases[] = {
        {"short header", header(1542, 8).substr(0, 5)},
        {"other tag", header(1543, static_cast<uint32_t>(good_text.size())) + good_text},
        {"empty text", header(1542, 0)},
        {"oversized", header(1542, (1u << 20) + 1) + good_text},
        {"length beyond the data", header(1542, 100) + good_text},
        {"no NUL", header(1542, 7) + "/cwd|/t"},
        {"inner NUL", header(1542, 9) + std::string("/cwd\0|/t", 8) + '\0'},
        {"no bar", header(1542, 5) + std::string("/cwd") + '\0'},
        {"not UTF-8", header(1542, 6) + std::string("/\xfe|/t") + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(single_instance::decode_frame(c.frame));
    }
}

// ---- the guard ----

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    std::optional<std::vector<std::string>> link_at_call;  // what the link component held then
};
// Filled by record_launch on the loop thread and cleared in SetUp.
std::vector<Launch> g_launches;

// Reads the links DeepLink holds at the moment of the call, so the test can see whether the
// arguments reached it before the handler. It then exits with 0 so run_loop returns.
void record_launch(AppHandle app, std::vector<std::string> args, std::string cwd) {
    Launch launch{std::move(args), std::move(cwd), std::nullopt};
    if (auto* links = app.component<DeepLink>()) {
        if (auto current = links->get_current()) {
            launch.link_at_call.emplace();
            for (const auto& link : *current) launch.link_at_call->push_back(link.href());
        }
    }
    g_launches.push_back(std::move(launch));
    app.exit(0);
}

// If this ran, the child would end with 50 and the status checks would fail.
void must_not_be_called(AppHandle, std::vector<std::string>, std::string) { _exit(50); }

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_launches.clear();
        // The runtime folder is given mode 0700, the mode a session folder needs to be used as it
        // is.
        chmod(runtime_.path().c_str(), 0700);
        env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
        identifier_ = test_settings().identifier;
    }

    AppSettings settings() const {
        AppSettings s = test_settings();
        s.identifier = identifier_;
        s.plugins["deep-link"] = Json::parse(R"({"desktop": {"schemes": ["tavrin"]}})");
        return s;
    }

    // A trusted uid, when given, goes to SingleInstance; a uid other than the caller's makes the
    // instance drop this process's connections. The new instance must own the lock or the test is
    // marked failed.
    TestApp first_instance(std::optional<uid_t> trusted = std::nullopt) {
        Builder builder;
        builder.component(std::make_unique<SingleInstance>(record_launch, trusted))
            .component(std::make_unique<DeepLink>());
        auto app = build_test_app(std::move(builder), settings());
        if (!app) ADD_FAILURE() << app.error();
        auto* guard = app->handle().component<SingleInstance>();
        if (!guard || !guard->holds_lock()) ADD_FAILURE() << "the first instance does not hold the lock";
        return std::move(*app);
    }

    // Connects to the running instance, sends `bytes` and returns what came back before the
    // instance closed the connection.
    std::string exchange(const std::string& bytes) const {
        // Shuts down its writing side after sending so the instance sees end of input. Reading
        // stops when the instance closes the connection or when the 5 s receive timeout expires.
        // "no connection" means nothing was listening.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (runtime_.path() / (identifier_ + "-siw")).string();
        // copy writes no terminating NUL; the zeroed address supplies it.
        path.copy(address.sun_path, path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "no connection";
        }
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[16];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
        close(fd);
        return answer;
    }

    TempDir runtime_;
    ScopedEnv env_;
    std::string identifier_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsAndFolderOverAndEndsWithZero) {
    TestApp first = first_instance();
    // until_quit keeps the loop running until record_launch exits the app or the watchdog quits
    // it.
    first.backend->set_run_mode(RecordingBackend::RunMode::until_quit);
    TempDir work;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child builds a second app in the work folder. With the lock taken, it should hand over
    // and end the process with 0 during the build, so reaching _exit means the hand-over failed.
    if (child == 0) {
        if (chdir(work.path().c_str()) != 0) _exit(53);
        Builder builder;
        builder.component(std::make_unique<SingleInstance>(must_not_be_called));
        auto second = build_test_app(std::move(builder), settings(), {"/usr/bin/tavrin", "tavrin://new"});
        _exit(second ? 51 : 52);  // reached only when the launch did not hand over
    }

    // Quits the loop after about 100 × 100 ms = 10 s with no launch, so a broken hand-over fails
    // instead of hanging.
    std::jthread watchdog([&first](std::stop_token stop) {
        for (int i = 0; i < 100 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
        if (!stop.stop_requested()) first.backend->quit();
    });
    EXPECT_EQ(first.app->run_loop(), 0);
    watchdog.request_stop();

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(g_launches.size(), 1u);
    EXPECT_EQ(g_launches[0].args, (std::vector<std::string>{"/usr/bin/tavrin", "tavrin://new"}));
    EXPECT_EQ(g_launches[0].cwd, work.path().string());
    // The link component examined the arguments before the handler ran.
    EXPECT_EQ(g_launches[0].link_at_call, (std::vector<std::string>{"tavrin://new"}));
}

TEST_F(SingleInstanceTest, AcknowledgesAValidMessageAfterTheHandlerRan) {
    TestApp first = first_instance();
    std::string answer;
    // The client needs its own thread because the reply only comes after drain_until has run the
    // handler on this thread.
    std::jthread client([&] { answer = exchange(single_instance::encode_frame({"/w", {"/t", "x"}})); });
    EXPECT_TRUE(first.backend->drain_until([] { return !g_launches.empty(); }, 5s));
    client.join();
    EXPECT_EQ(answer, "\x06");
    ASSERT_EQ(g_launches.size(), 1u);
    EXPECT_EQ(g_launches[0].args, (std::vector<std::string>{"/t", "x"}));
}

TEST_F(SingleInstanceTest, DropsMalformedOversizedAndForeignMessages) {
    {
        TestApp first = first_instance();
        const std::string text = std::string("/w|/t") + '\0';
        // A wrong tag, a 64 MiB length, and a length of 3 with only 2 bytes behind it each get the
        // connection closed with no reply and queue no handler call.
        EXPECT_EQ(exchange(header(7, static_cast<uint32_t>(text.size())) + text), "");
        EXPECT_EQ(exchange(header(1542, 64u << 20) + text), "");
        EXPECT_EQ(exchange(header(1542, 3) + "ab"), "");
        EXPECT_EQ(first.backend->drain(), 0u);
        first.app->shut_down();
    }
    {
        // Trusting only another uid makes even a valid frame from this process be dropped.
        TestApp first = first_instance(geteuid() + 1);
        EXPECT_EQ(exchange(single_instance::encode_frame({"/w", {"/t"}})), "");
        EXPECT_EQ(first.backend->drain(), 0u);
    }
    EXPECT_TRUE(g_launches.empty());
}

// A launch that sends a header, then its text one byte at a time, on a thread of its own.
class SlowSender {
public:
    // Connects in the constructor; on failure it marks itself finished so that waits on it return.
    // The thread announces `bytes` of text, then sends one byte per period until all are sent, a
    // stop is requested, or a send fails because the instance closed the connection.
    SlowSender(const std::filesystem::path& socket_path, size_t bytes, std::chrono::milliseconds every)
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_path.native().copy(address.sun_path, socket_path.native().size());
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "no connection";
            finished_ = true;
            return;
        }
        thread_ = std::jthread([this, bytes, every](std::stop_token stop) {
            std::string frame = header(1542, static_cast<uint32_t>(bytes));
            (void)!send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
            while (sent_ < bytes && !stop.stop_requested()) {
                std::this_thread::sleep_for(every);
                // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
                if (send(fd_, "a", 1, MSG_NOSIGNAL) != 1) {
                    closed_by_peer_ = true;
                    break;
                }
                ++sent_;
            }
            finished_ = true;
        });
    }
    ~SlowSender() {
        // The thread is stopped and joined before the descriptor is closed, so it never sends on a
        // closed or reused descriptor.
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    void wait_until_sent(size_t count) const {
        while (sent_ < count && !finished_) std::this_thread::sleep_for(10ms);
    }
    void join() { thread_.join(); }
    size_t sent() const { return sent_; }
    bool finished() const { return finished_; }
    bool closed_by_peer() const { return closed_by_peer_; }

private:
    int fd_;
    std::atomic<size_t> sent_{0};
    std::atomic<bool> finished_{false}, closed_by_peer_{false};
    std::jthread thread_;
};

TEST_F(SingleInstanceTest, AStalledLaunchHoldsUpNeitherTheNextLaunchNorItsOwnEnd) {
    TestApp first = first_instance();
    // Far longer than the time a whole message may take.
    constexpr size_t kDribble = 80;
    // Sending all 80 bytes at 100 ms each would take 8 s.
    SlowSender slow(runtime_.path() / (identifier_ + "-siw"), kDribble, 100ms);
    slow.wait_until_sent(3);

    std::string answer;
    std::jthread client([&] { answer = exchange(single_instance::encode_frame({"/w", {"/t", "next"}})); });
    ASSERT_TRUE(first.backend->drain_until([] { return !g_launches.empty(); }, 5s));
    // The next launch was served while the slow one was still sending.
    EXPECT_FALSE(slow.finished());
    client.join();
    EXPECT_EQ(answer, "\x06");
    EXPECT_EQ(g_launches[0].args, (std::vector<std::string>{"/t", "next"}));

    // The stalled connection is dropped once its time is up, whatever it still sends.
    slow.join();
    // A failed send before all 80 bytes means the instance closed the connection, and its partial
    // text never reached the handler.
    EXPECT_TRUE(slow.closed_by_peer());
    EXPECT_LT(slow.sent(), kDribble);
    EXPECT_EQ(g_launches.size(), 1u);
}

TEST_F(SingleInstanceTest, ALaunchBehindManyStalledOnesIsServedOnceTheirTimeIsUp) {
    TestApp first = first_instance();
    // More than are read at once: the rest wait in the listen queue.
    std::vector<std::unique_ptr<SlowSender>> stalled;
    // Each sender would need 200 × 50 ms = 10 s, the same as the drain window below. The late
    // client is therefore served because the stalled ones time out, not because they finish.
    for (int i = 0; i < 24; ++i) {
        stalled.push_back(std::make_unique<SlowSender>(runtime_.path() / (identifier_ + "-siw"), 200, 50ms));
    }
    for (const auto& slow : stalled) slow->wait_until_sent(1);

    std::string answer;
    std::jthread client([&] { answer = exchange(single_instance::encode_frame({"/w", {"/t", "late"}})); });
    EXPECT_TRUE(first.backend->drain_until([] { return !g_launches.empty(); }, 10s));
    client.join();
    EXPECT_EQ(answer, "\x06");
}

TEST_F(SingleInstanceTest, ExitDoesNotWaitForAStalledLaunch) {
    TestApp first = first_instance();
    constexpr size_t kDribble = 60;
    SlowSender slow(runtime_.path() / (identifier_ + "-siw"), kDribble, 100ms);
    slow.wait_until_sent(3);
    // shut_down returns while the sender has sent fewer than all 60 bytes, and it removes the
    // socket file.
    first.app->shut_down();
    EXPECT_LT(slow.sent(), kDribble);
    EXPECT_FALSE(std::filesystem::exists(runtime_.path() / (identifier_ + "-siw")));
}

TEST_F(SingleInstanceTest, ALaunchEndsWithZeroWhenTheRunningInstanceDoesNotTakeItsConnection) {
    // An instance that holds the lock and listens, but has stopped taking connections.
    const auto lock_path = runtime_.path() / (identifier_ + "-sim");
    const int held = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime_.path() / (identifier_ + "-siw")).string();
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With backlog 0 and no accept, non-blocking connects succeed until the queue is full. The
    // loop stops at the first refusal, so a new blocking connect would wait.
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        queued.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }

    // The child must give up on the unanswered connection and still exit with 0. The parent polls
    // for up to 200 × 50 ms = 10 s and kills the child if it hangs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Builder builder;
        builder.component(std::make_unique<SingleInstance>(must_not_be_called));
        auto second = build_test_app(std::move(builder), settings(), {"/usr/bin/tavrin", "tavrin://new"});
        _exit(second ? 51 : 52);
    }
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 200 && waited == 0; ++i) {
        waited = waitpid(child, &status, WNOHANG);
        if (waited == 0) std::this_thread::sleep_for(50ms);
    }
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the launch still waits to connect";
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Closing every queued client, then the listener and the lock, frees the names for the next
    // test.
    for (int fd : queued) close(fd);
    close(listener);
    close(held);
}

TEST_F(SingleInstanceTest, ExitGivesTheLockUpForTheNextLaunch) {
    {
        TestApp first = first_instance();
        const auto socket = runtime_.path() / (identifier_ + "-siw");
        EXPECT_TRUE(std::filesystem::exists(socket));
        first.app->shut_down();
        // After shut_down the socket file is gone and a connect fails; a new instance then takes
        // the lock.
        EXPECT_FALSE(std::filesystem::exists(socket));
        EXPECT_EQ(exchange("x"), "no connection");
    }
    TestApp next = first_instance();
    EXPECT_TRUE(next.handle().component<SingleInstance>()->holds_lock());
}

TEST_F(SingleInstanceTest, TakesItsNamesBackFromWhateverStandsThere) {
    const auto lock_path = runtime_.path() / (identifier_ + "-sim");
    const auto socket_path = runtime_.path() / (identifier_ + "-siw");
    // Non-empty folders stand at both names, and the instance must take those names back and still
    // answer a launch.
    std::filesystem::create_directories(lock_path / "inner");
    std::filesystem::create_directories(socket_path / "inner");
    {
        TestApp first = first_instance();
        std::string answer;
        std::jthread client([&] { answer = exchange(single_instance::encode_frame({"/w", {"/t"}})); });
        EXPECT_TRUE(first.backend->drain_until([] { return !g_launches.empty(); }, 5s));
        client.join();
        EXPECT_EQ(answer, "\x06");
        first.app->shut_down();
    }
    // A FIFO at the lock's name does not hold the start up.
    std::filesystem::remove(lock_path);
    ASSERT_EQ(mkfifo(lock_path.c_str(), 0666), 0);
    TestApp again = first_instance();
    // The FIFO has been replaced by a regular lock file.
    EXPECT_EQ(std::filesystem::status(lock_path).type(), std::filesystem::file_type::regular);
}

TEST_F(SingleInstanceTest, GoesOnAsAnOrdinaryInstanceWhenTheLockHolderHasNoSocket) {
    const auto lock_path = runtime_.path() / (identifier_ + "-sim");
    const int held = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // Another descriptor holds the lock but no socket exists. The build must succeed, and the new
    // instance neither owns the lock nor creates a socket.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    Builder builder;
    builder.component(std::make_unique<SingleInstance>(record_launch));
    auto app = build_test_app(std::move(builder), settings());
    ASSERT_TRUE(app) << app.error();
    EXPECT_FALSE(app->handle().component<SingleInstance>()->holds_lock());
    EXPECT_FALSE(std::filesystem::exists(runtime_.path() / (identifier_ + "-siw")));
    close(held);
}

}  // namespace
}  // namespace tavrin::platform::test
