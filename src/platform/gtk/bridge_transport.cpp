#include "platform/gtk/bridge_transport.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/core/app.h"
#include "platform/core/single_instance.h"
#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_extension/image.h"

namespace tavrin::platform::gtk {
namespace {

namespace protocol = bridge_protocol;
using protocol::AnswerKind;
namespace fs = std::filesystem;

// The page half, after the constants of page_script(). The extension's native functions are
// taken, and their global name deleted, before any page script runs; so is everything else
// this code calls later.
constexpr std::string_view kPageScript = R"js(
  const native = window[NATIVE];
  delete window[NATIVE];
  const nativeCall = native && native.call, nativeSend = native && native.send, nativeBytes = native && native.bytes;
  const transportApply = Reflect.apply, indexOf = String.prototype.indexOf, PromiseOf = Promise, jsonParse = JSON.parse;
  const encoder = new TextEncoder(), encodeInto = TextEncoder.prototype.encodeInto;
  const utf8 = new TextDecoder(), latin1 = new TextDecoder("latin1"), decodeBytes = TextDecoder.prototype.decode;
  // Long strings travel as their UTF-8 bytes: one byte for each character when all are
  // ASCII, else up to three.
  const addUtf8 = (longs, value) => {
    let bytes = nativeBytes(value.length);
    let result = transportApply(encodeInto, encoder, [value, bytes]);
    if (result.read < value.length) {
      bytes = nativeBytes(value.length * 3);
      result = transportApply(encodeInto, encoder, [value, bytes]);
    }
    longs[longs.length] = bytes;
    longs[longs.length] = result.written;
  };
  const send = (key, command, argsText, longNames, longValues) => new PromiseOf((resolve, reject) => {
    if (typeof nativeSend !== "function") return reject("the page-call bridge is not loaded");
    const done = (kind, value) => {
      try {
        if (kind === NOTHING) resolve(undefined);
        else if (kind === ERROR) reject(value);
        else if (kind === JSON_TEXT) resolve(jsonParse(value));
        else if (kind === JSON_BYTES) resolve(jsonParse(transportApply(decodeBytes, utf8, [value])));
        else if (kind === STRING_BYTES) resolve(transportApply(decodeBytes, latin1, [value]));
        else reject("malformed answer");
      } catch (e) {
        reject(String(e));
      }
    };
    // Small calls go as one string, unless the command holds a character that cannot stand in it.
    if (longNames.length === 0 && transportApply(indexOf, command, ["\n"]) < 0 &&
        transportApply(indexOf, command, ["\0"]) < 0) {
      return nativeCall(key + "\n" + command + "\n" + argsText, done);
    }
    const longs = [];
    for (let i = 0; i < longNames.length; i++) {
      longs[longs.length] = longNames[i];
      addUtf8(longs, longValues[i]);
    }
    nativeSend(key, command, argsText, longs, done);
  });
)js";

GVariant* bytes_variant(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string_view bytes_of(GVariant* variant) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(variant, &size, 1);
    return {static_cast<const char*>(data), size};
}

// Whether `text` is one JSON string whose content is ASCII without escapes, so that the page
// can take the characters between the quotes as they are.
bool is_plain_string(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    unsigned char bad = 0;
    for (const char c : text.substr(1, text.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        bad |= (u < 0x20) | (u >= 0x80) | (u == '"') | (u == '\\');
    }
    return bad == 0;
}

// Sends one answer: its kind, its inline text and a memfd (-1 for none), which it takes over.
using AnswerSender = std::function<void(AnswerKind kind, std::string_view text, int fd)>;

// One call waiting for its answer. Dropping it unanswered lets the page's promise resolve with
// nothing.
class PendingAnswer {
public:
    explicit PendingAnswer(AnswerSender sender) : sender_(std::move(sender)) {}
    ~PendingAnswer() { send(AnswerKind::nothing, {}, -1); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void answer(const PageAnswer& answer) {
        if (!sender_) return;
        if (!answer.ok) return send(AnswerKind::error, answer.text, -1);
        if (answer.long_string) return send(AnswerKind::string_bytes, {}, dup_cloexec(answer.long_string->fd()));
        if (answer.text.size() < protocol::kLongAnswer) return send(AnswerKind::json, answer.text, -1);
        const std::string_view text = answer.text;
        const bool plain = is_plain_string(text);
        auto sealed = protocol::sealed_text(plain ? text.substr(1, text.size() - 2) : text);
        if (!sealed) return send(AnswerKind::error, "cannot pass the answer: " + os_error_text(sealed.error()), -1);
        send(plain ? AnswerKind::string_bytes : AnswerKind::json_bytes, {}, dup_cloexec(sealed->fd()));
    }

private:
    static int dup_cloexec(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

    // Sends the answer once; takes over `fd`. A descriptor that could not be had (-1 where one
    // was wanted) answers the error instead.
    void send(AnswerKind kind, std::string_view text, int fd) {
        if (!sender_) {
            if (fd >= 0) close(fd);
            return;
        }
        if (fd < 0 && (kind == AnswerKind::string_bytes || kind == AnswerKind::json_bytes)) {
            return send(AnswerKind::error, "cannot pass the answer: " + os_error_text(errno), -1);
        }
        std::exchange(sender_, nullptr)(kind, text, fd);
    }

    AnswerSender sender_;
};

// The reply to a call that came as a user message.
AnswerSender message_sender(WebKitUserMessage* message) {
    return [message = std::shared_ptr<WebKitUserMessage>(retain(message).release(), g_object_unref)](
               AnswerKind kind, std::string_view text, int fd) {
        GVariant* parameters = g_variant_new("(y@ay)", guint8(kind), bytes_variant(text));
        GObjectPtr<GUnixFDList> fds = fd >= 0 ? adopt(g_unix_fd_list_new_from_array(&fd, 1)) : nullptr;
        webkit_user_message_send_reply(message.get(),
                                       webkit_user_message_new_with_fd_list(protocol::kAnswerMessage, parameters, fds.get()));
    };
}

// The calls of one page's stream: the number whose turn it is, and calls that came early.
struct Stream {
    uint64_t next = 1;
    std::map<uint64_t, TransportCall> held;
};

class Channel;

// What the transport keeps for one web view.
class ViewLink {
public:
    ViewLink(BridgeTransport::CallSink sink, BridgeTransport::DocumentCheck is_committed)
        : sink_(std::move(sink)), is_committed_(std::move(is_committed)) {}
    ~ViewLink();
    ViewLink(const ViewLink&) = delete;
    ViewLink& operator=(const ViewLink&) = delete;

    // Hands `call` on when its turn has come, then the held calls whose turn follows.
    void receive(TransportCall call);
    void connect(WebKitUserMessage* message);
    // The view has committed a document: calls that waited for it go on.
    void committed();

private:
    // Hands on the calls of `s` whose turn has come.
    void run(Stream& s);
    static constexpr size_t kMaxStreams = 8;
    // Calls wait only while an earlier one comes again; more than this at once is a flood.
    static constexpr size_t kMaxHeld = 65536;
    Stream& stream(uint64_t id);

    BridgeTransport::CallSink sink_;
    BridgeTransport::DocumentCheck is_committed_;
    std::shared_ptr<Channel> channel_;
    std::map<uint64_t, Stream> streams_;
    std::deque<uint64_t> stream_order_;  // oldest first
};

// One web view's socket to the extension in one of its pages: calls come in as packets and go
// to the view's link, answers go out as packets, queued while the socket is full. Closed when
// the view goes or another page asks for one; answers to a closed channel are dropped.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(int fd, ViewLink* link, uint64_t stream) : fd_(fd), link_(link), stream_(stream) {}
    ~Channel() { close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void start() { in_watch_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this); }

    void close() {
        if (in_watch_) g_source_remove(std::exchange(in_watch_, 0));
        if (out_watch_) g_source_remove(std::exchange(out_watch_, 0));
        for (auto& answer : queue_) {
            if (answer.fd >= 0) ::close(answer.fd);
        }
        queue_.clear();
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        link_ = nullptr;
    }

    // The reply to the call `id` that came on this channel.
    AnswerSender sender(uint64_t id) {
        return [channel = weak_from_this(), id](AnswerKind kind, std::string_view text, int fd) {
            auto self = channel.lock();
            if (!self || self->fd_ < 0) {
                if (fd >= 0) ::close(fd);
                return;
            }
            Outgoing answer{std::string(protocol::kPacketHeader + 1, '\0'), std::string(text), fd};
            std::memcpy(answer.head.data(), &id, sizeof id);
            answer.head[protocol::kPacketHeader] = char(kind);
            self->queue_.push_back(std::move(answer));
            self->flush();
        };
    }

private:
    struct Outgoing {
        std::string head, body;
        int fd;
    };

    static gboolean on_readable(int, GIOCondition, gpointer data) {
        auto self = static_cast<Channel*>(data)->shared_from_this();
        if (!self->read_calls()) {
            self->in_watch_ = 0;
            self->close();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_writable(int, GIOCondition, gpointer data) {
        auto self = static_cast<Channel*>(data)->shared_from_this();
        self->out_watch_ = 0;
        self->flush();
        return G_SOURCE_REMOVE;
    }

    // Hands on the waiting calls; false once the socket has ended.
    bool read_calls() {
        // A few at a time, so that a flood of calls leaves the loop room for the rest.
        for (int i = 0; i < 64 && fd_ >= 0 && link_; ++i) {
            int passed = -1;
            const ssize_t n = protocol::receive_packet(fd_, buffer_.data(), buffer_.size(), passed);
            if (passed >= 0) ::close(passed);
            if (n == 0) return true;
            if (n == -1) return false;
            if (n < ssize_t(protocol::kPacketHeader)) continue;  // malformed: nothing to answer it by
            uint64_t id;
            std::memcpy(&id, buffer_.data(), sizeof id);
            auto pending = std::make_shared<PendingAnswer>(sender(id));
            const std::string_view text(buffer_.data() + protocol::kPacketHeader, size_t(n) - protocol::kPacketHeader);
            // address \n key \n command \n argsText
            size_t at[3];
            size_t from = 0;
            bool whole = true;
            for (size_t& cut : at) {
                cut = text.find('\n', from);
                if (cut == text.npos) {
                    whole = false;
                    break;
                }
                from = cut + 1;
            }
            TransportCall call;
            call.stream = stream_;
            call.number = id;
            call.reply = [pending](PageAnswer answer) { pending->answer(answer); };
            if (!whole) {
                call.failure = "malformed page call";
                link_->receive(std::move(call));
                continue;
            }
            call.document = std::string(text.substr(0, at[0]));
            call.key = text.substr(at[0] + 1, at[1] - at[0] - 1);
            call.command = text.substr(at[1] + 1, at[2] - at[1] - 1);
            call.args = ArgsText::copy_of(text.substr(at[2] + 1));
            link_->receive(std::move(call));
        }
        return fd_ >= 0;
    }

    void flush() {
        while (fd_ >= 0 && !queue_.empty()) {
            Outgoing& answer = queue_.front();
            const int error = protocol::send_packet(fd_, answer.head, answer.body, answer.fd, MSG_DONTWAIT);
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (!out_watch_) out_watch_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
                return;
            }
            if (answer.fd >= 0) ::close(answer.fd);
            queue_.pop_front();
            if (error != 0) return close();
        }
    }

    int fd_;
    ViewLink* link_;
    uint64_t stream_;
    guint in_watch_ = 0, out_watch_ = 0;
    std::deque<Outgoing> queue_;
    std::array<char, protocol::kPacketHeader + protocol::kMaxPacket> buffer_;
};

ViewLink::~ViewLink() {
    if (channel_) channel_->close();
}

Stream& ViewLink::stream(uint64_t id) {
    if (auto it = streams_.find(id); it != streams_.end()) return it->second;
    if (streams_.size() == kMaxStreams) {
        // The oldest page's stream goes; calls it held are answered with nothing.
        streams_.erase(stream_order_.front());
        stream_order_.pop_front();
    }
    stream_order_.push_back(id);
    return streams_[id];
}

void ViewLink::receive(TransportCall call) {
    Stream& s = stream(call.stream);
    if (call.number < s.next || s.held.contains(call.number)) {
        call.reply({false, "malformed page call"});
        return;
    }
    if (s.held.size() >= kMaxHeld) {
        call.reply({false, "too many page calls at once"});
        return;
    }
    const uint64_t number = call.number;
    s.held.emplace(number, std::move(call));
    run(s);
}

void ViewLink::committed() {
    for (auto& [id, s] : streams_) run(s);
}

void ViewLink::run(Stream& s) {
    for (auto it = s.held.find(s.next); it != s.held.end(); it = s.held.find(s.next)) {
        TransportCall& call = it->second;
        if (!call.failure && call.document && !is_committed_(*call.document)) {
            // Made by a document other than the committed one: a new one whose commit this
            // side has not seen yet, or one that has gone. A later call of the page that came
            // the ordered way, or from the committed document, shows it is the second.
            bool gone = false;
            for (auto later = std::next(it); later != s.held.end() && !gone; ++later) {
                gone = !later->second.document || is_committed_(*later->second.document);
            }
            if (!gone) return;  // waits for the commit
            call.failure = "the page that made the call has gone";
        }
        TransportCall taken = std::move(call);
        s.held.erase(it);
        ++s.next;
        if (taken.failure) {
            taken.reply({false, *taken.failure});
        } else {
            sink_(std::move(taken));
        }
    }
}

// Answers a page's request for a socket with its end; the page's small calls may then come on
// it. The view's earlier socket, another page's, is closed.
void ViewLink::connect(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kConnectType))) return;
    guint64 stream_id = 0;
    g_variant_get(parameters, "(t)", &stream_id);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;  // calls keep the slower way
    if (fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (channel_) channel_->close();
    channel_ = std::make_shared<Channel>(ends[0], this, stream_id);
    channel_->start();
    auto fds = adopt(g_unix_fd_list_new_from_array(&ends[1], 1));
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(protocol::kChannelMessage, nullptr, fds.get()));
}

// The longest key or command a call may carry; the longest command key is far shorter.
constexpr size_t kMaxName = 4096;

std::optional<TransportCall> read_call(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kCallType))) return std::nullopt;
    GVariantPtr key(g_variant_get_child_value(parameters, 2)), command(g_variant_get_child_value(parameters, 3)),
        args(g_variant_get_child_value(parameters, 4)), longs(g_variant_get_child_value(parameters, 5));
    TransportCall call;
    g_variant_get_child(parameters, 0, "t", &call.stream);
    g_variant_get_child(parameters, 1, "t", &call.number);
    // A call that cannot be had keeps its number, to be answered in turn.
    auto failed = [&call] {
        call.failure = "malformed page call";
        call.long_strings.clear();
        call.args = {};
        return std::move(call);
    };
    // No key or command is this long: such a call is not copied.
    const std::string_view key_bytes = bytes_of(key.get()), command_bytes = bytes_of(command.get());
    if (key_bytes.size() > kMaxName || command_bytes.size() > kMaxName) return failed();
    call.key = key_bytes;
    call.command = command_bytes;
    // The argument text stays in the message that brought it until the call is admitted and
    // parsed, or refused.
    const std::string_view args_bytes = bytes_of(args.get());
    call.args = ArgsText{args_bytes, std::shared_ptr<GVariant>(args.release(), g_variant_unref)};

    const gsize count = g_variant_n_children(longs.get());
    if (count == 0) return call;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!fds || gsize(g_unix_fd_list_get_length(fds)) != count) return failed();
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr entry(g_variant_get_child_value(longs.get(), i));
        GVariantPtr name(g_variant_get_child_value(entry.get(), 0)), size(g_variant_get_child_value(entry.get(), 1));
        const int fd = g_unix_fd_list_get(fds, int(i), nullptr);
        if (fd < 0) return failed();
        auto value = LongText::adopt_sealed(fd, g_variant_get_uint64(size.get()));
        if (!value) return failed();
        call.long_strings.emplace_back(std::string(bytes_of(name.get())), std::move(*value));
    }
    return call;
}

// 64-bit FNV-1a, as 16 hexadecimal digits.
std::string content_hash(std::span<const unsigned char> bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3u;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Puts the extension module into a private folder of the user's runtime folder named after its
// content, which holds nothing else: the web process loads every module in it.
std::expected<fs::path, std::string> install_web_extension() {
    const auto image = web_extension_image();
    auto runtime = user_runtime_folder();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return folder_with_only(*runtime, "tavrin-web-extension-" + content_hash(image), "tavrin_web_extension.so", image);
}

class ExtensionTransport final : public BridgeTransport {
public:
    std::string page_script() const override {
        auto kind = [](AnswerKind k) { return std::to_string(int(k)); };
        std::string script = "  const NATIVE = \"";
        script += protocol::kNativeProperty;
        script += "\", NOTHING = " + kind(AnswerKind::nothing) + ", ERROR = " + kind(AnswerKind::error) +
                  ", JSON_TEXT = " + kind(AnswerKind::json) + ", JSON_BYTES = " + kind(AnswerKind::json_bytes) +
                  ", STRING_BYTES = " + kind(AnswerKind::string_bytes) + ";";
        script += kPageScript;
        return script;
    }

    void attach(WebKitWebView* view, WebKitUserContentManager*, CallSink sink, DocumentCheck is_committed) override {
        auto* link = new ViewLink(std::move(sink), std::move(is_committed));
        links_[view] = link;
        g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_message), link,
                              +[](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); },
                              GConnectFlags(0));
        g_object_weak_ref(G_OBJECT(view), +[](gpointer self, GObject* gone) {
            static_cast<ExtensionTransport*>(self)->links_.erase(reinterpret_cast<WebKitWebView*>(gone));
        }, this);
    }

    void committed(WebKitWebView* view) override {
        if (const auto it = links_.find(view); it != links_.end()) it->second->committed();
    }

private:
    static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto& link = *static_cast<ViewLink*>(data);
        const char* name = webkit_user_message_get_name(message);
        if (g_strcmp0(name, protocol::kConnectMessage) == 0) {
            link.connect(message);
            return TRUE;
        }
        if (g_strcmp0(name, protocol::kCallMessage) != 0) return FALSE;
        auto pending = std::make_shared<PendingAnswer>(message_sender(message));
        auto call = read_call(message);
        if (!call) {
            pending->answer({false, "malformed page call"});
            return TRUE;
        }
        call->reply = [pending](PageAnswer answer) { pending->answer(answer); };
        link.receive(std::move(*call));
        return TRUE;
    }

    std::map<WebKitWebView*, ViewLink*> links_;  // owned by their views' signal handlers
};

}  // namespace

std::expected<std::unique_ptr<BridgeTransport>, std::string> make_bridge_transport(WebKitWebContext* context) {
    auto folder = install_web_extension();
    if (!folder) return std::unexpected("the page-call bridge: " + folder.error());
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    return std::make_unique<ExtensionTransport>();
}

}  // namespace tavrin::platform::gtk
