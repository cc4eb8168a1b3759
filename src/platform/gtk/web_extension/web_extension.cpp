// The web-process half of the page-call bridge: a module that WebKit loads into every web
// process of the program's web context. In the top frame of every document it offers the
// bridge script three native functions:
//
//   call(message, done)                    a call without long strings, message being
//                                          "key\ncommand\nargsText"; `done(kind, value)`
//                                          takes the answer
//   send(key, command, argsText, longs, done)
//                                          any call; `longs` is [name, Uint8Array, byteCount, ...]
//   bytes(size)                            a Uint8Array to encode a long string into
//
// (bridge_protocol.h). Small calls go on the page's socket once the program has sent it, else
// and all others as user messages. It only carries calls: the key, the page's address and
// every decision stay in the program, which trusts nothing the web process says.

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/core/huge_pages.h"
#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/gobject_ptr.h"

namespace tavrin::platform::gtk {
namespace {

namespace protocol = bridge_protocol;
using protocol::AnswerKind;

WebKitWebExtension* extension_ = nullptr;

GVariant* bytes_variant(const void* data, size_t size) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

// The UTF-8 text of a JS string value, NUL characters included, or nothing for another value.
std::optional<std::string> text_of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

void call_done(JSCValue* done, AnswerKind kind, JSCValue* value) {
    auto result = adopt(jsc_value_function_call(done, G_TYPE_INT, int(kind), JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void fail(JSCValue* done, const char* text) {
    auto value = adopt(jsc_value_new_string(jsc_value_get_context(done), text));
    call_done(done, AnswerKind::error, value.get());
}

// A new Uint8Array of `size` bytes that are about to be written. Its memory is fresh and not yet
// touched, so huge pages can still be asked for.
GObjectPtr<JSCValue> new_bytes(JSCContext* context, size_t size) {
    auto array = adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    gsize length = 0;
    if (void* data = jsc_value_typed_array_get_data(array.get(), &length)) prefer_huge_pages(data, length);
    return array;
}

// bytes(size): new_bytes for the bridge script.
JSCValue* native_bytes(double size, gpointer) {
    JSCContext* context = jsc_context_get_current();
    if (!(size >= 0 && size <= double(size_t(1) << 40))) return jsc_value_new_null(context);
    return new_bytes(context, size_t(size)).release();
}

// A Uint8Array with the whole content of the sealed memfd `fd`, which it takes over; nothing
// for a file the program could still change. Copied: the script engine keeps the memory of
// its buffers to itself and refuses memory from elsewhere.
GObjectPtr<JSCValue> read_bytes(JSCContext* context, int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < 0) {
        close(fd);
        return nullptr;
    }
    auto text = LongText::adopt_sealed(fd, uint64_t(info.st_size));
    if (!text) return nullptr;
    auto array = new_bytes(context, text->size());
    gsize length = 0;
    auto* out = static_cast<char*>(jsc_value_typed_array_get_data(array.get(), &length));
    if (length != text->size() || (length > 0 && !text->read(0, std::span<char>(out, length)))) return nullptr;
    return array;
}

// Hands an answer to `done`; takes over `fd`, the answer's memfd or -1.
void deliver_answer(JSCValue* done, guint8 kind, std::string_view text, int fd) {
    JSCContext* context = jsc_value_get_context(done);
    GObjectPtr<JSCValue> value;
    switch (AnswerKind(kind)) {
        case AnswerKind::nothing: value = adopt(jsc_value_new_undefined(context)); break;
        case AnswerKind::error:
        case AnswerKind::json: {
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            value = adopt(jsc_value_new_string_from_bytes(context, bytes));
            g_bytes_unref(bytes);
            break;
        }
        case AnswerKind::json_bytes:
        case AnswerKind::string_bytes:
            if (fd >= 0) value = read_bytes(context, std::exchange(fd, -1));
            break;
    }
    if (fd >= 0) close(fd);
    if (!value) return fail(done, "malformed answer");
    call_done(done, AnswerKind(kind), value.get());
}

// What the extension keeps for a page: its stream of numbered calls, and the quicker way of its
// small calls, the socket the program made for it once it came, with the calls sent on it
// that wait for their answers.
struct PageState {
    uint64_t stream = 0;
    uint64_t next_number = 1;
    int fd = -1;
    guint watch = 0;
    std::unordered_map<uint64_t, GObjectPtr<JSCValue>> waiting;
};
std::unordered_map<guint64, PageState> pages_;

PageState* page_state(guint64 page_id) {
    const auto it = pages_.find(page_id);
    return it == pages_.end() ? nullptr : &it->second;
}

// Closes a page's socket; its calls go on as user messages. The calls waiting on it fail when
// the socket broke here; when the program has gone they are dropped, as the program's end
// takes their answers with it.
enum class Waiting { fail, drop };
void close_channel(PageState& state, Waiting waiting) {
    if (state.watch) g_source_remove(std::exchange(state.watch, 0));
    if (state.fd >= 0) close(std::exchange(state.fd, -1));
    auto calls = std::move(state.waiting);
    state.waiting.clear();
    if (waiting == Waiting::drop) return;
    for (auto& [number, done] : calls) fail(done.get(), "the program did not answer");
}

gboolean on_channel_readable(int, GIOCondition, gpointer data) {
    const guint64 page_id = GPOINTER_TO_SIZE(data);
    static std::array<char, protocol::kMaxPacket + protocol::kPacketHeader + 1> buffer;
    for (;;) {
        // Looked up afresh each time: answering runs page script, which may call again.
        PageState* state = page_state(page_id);
        if (!state || state->fd < 0) return G_SOURCE_REMOVE;
        int fd = -1;
        const ssize_t n = protocol::receive_packet(state->fd, buffer.data(), buffer.size(), fd);
        if (n == 0) return G_SOURCE_CONTINUE;
        if (n == -1) {
            state->watch = 0;
            close_channel(*state, Waiting::drop);
            return G_SOURCE_REMOVE;
        }
        uint64_t number = 0;
        const bool whole = n > ssize_t(protocol::kPacketHeader);
        if (whole) std::memcpy(&number, buffer.data(), sizeof number);
        const auto waiting = whole ? state->waiting.find(number) : state->waiting.end();
        if (waiting == state->waiting.end()) {
            if (fd >= 0) close(fd);
            continue;
        }
        GObjectPtr<JSCValue> done = std::move(waiting->second);
        state->waiting.erase(waiting);
        deliver_answer(done.get(), guint8(buffer[protocol::kPacketHeader]),
                       std::string_view(buffer.data() + protocol::kPacketHeader + 1,
                                        size_t(n) - protocol::kPacketHeader - 1),
                       fd);
    }
}

void on_channel(GObject* source, GAsyncResult* result, gpointer data) {
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    GUnixFDList* list = reply ? webkit_user_message_get_fd_list(reply.get()) : nullptr;
    const int fd = list && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
    PageState* state = page_state(GPOINTER_TO_SIZE(data));
    if (!state || state->fd >= 0) {
        if (fd >= 0) close(fd);
        return;
    }
    if (fd < 0) return;  // calls keep the slower way
    state->fd = fd;
    state->watch = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_channel_readable, data);
}

// Starts the page's stream and asks the program for its socket, once for each page.
void start_page(WebKitWebPage* page) {
    const guint64 page_id = webkit_web_page_get_id(page);
    if (pages_.contains(page_id)) return;
    PageState& state = pages_[page_id];
    while (state.stream == 0) state.stream = (uint64_t(g_random_int()) << 32) | g_random_int();
    g_object_weak_ref(
        G_OBJECT(page),
        +[](gpointer data, GObject*) {
            const auto it = pages_.find(GPOINTER_TO_SIZE(data));
            if (it == pages_.end()) return;
            close_channel(it->second, Waiting::drop);
            pages_.erase(it);
        },
        GSIZE_TO_POINTER(page_id));
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(protocol::kConnectMessage, g_variant_new("(t)", guint64(state.stream))), nullptr,
        on_channel, GSIZE_TO_POINTER(page_id));
}

// Sends the small call `number` on the page's socket, with the address of the calling
// document; false when the page has no socket or the call cannot go there.
bool send_on_channel(PageState& state, uint64_t number, std::string_view text, JSCValue* done) {
    if (state.fd < 0) return false;
    // The calling document's own address: `location` and its `href` cannot be redefined by
    // page script.
    auto global = adopt(jsc_context_get_global_object(jsc_context_get_current()));
    auto location = adopt(jsc_value_object_get_property(global.get(), "location"));
    auto href = location ? adopt(jsc_value_object_get_property(location.get(), "href")) : nullptr;
    auto address = href ? text_of(href.get()) : std::nullopt;
    if (!address || address->find('\n') != std::string::npos) return false;
    if (address->size() + 1 + text.size() > protocol::kMaxPacket) return false;
    std::string head(protocol::kPacketHeader, '\0');
    std::memcpy(head.data(), &number, sizeof number);
    head += *address;
    head += '\n';
    // Never waits: while the program's side is full the call takes the other way, and still
    // runs in its turn.
    if (const int error = protocol::send_packet(state.fd, head, text, -1, MSG_DONTWAIT)) {
        if (error != EAGAIN && error != EWOULDBLOCK) close_channel(state, Waiting::fail);
        return false;
    }
    state.waiting.emplace(number, retain(done));
    return true;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GObjectPtr<JSCValue> done(static_cast<JSCValue*>(data));
    GError* raw_error = nullptr;
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply) return fail(done.get(), error ? error->message : "the program did not answer");

    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAnswerType))) {
        return fail(done.get(), "malformed answer");
    }
    GVariantPtr kind_variant(g_variant_get_child_value(parameters, 0)), text_variant(g_variant_get_child_value(parameters, 1));
    gsize length = 0;
    const void* text = g_variant_get_fixed_array(text_variant.get(), &length, 1);
    GUnixFDList* list = webkit_user_message_get_fd_list(reply.get());
    const int fd = list && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
    deliver_answer(done.get(), g_variant_get_byte(kind_variant.get()),
                   std::string_view(static_cast<const char*>(text), length), fd);
}

// Sends the call to the program; its answer goes to `done`.
void post(WebKitWebPage* page, GVariant* parameters, GUnixFDList* fds, JSCValue* done) {
    // A call without long strings carries no descriptor list at all.
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        protocol::kCallMessage, parameters, fds && g_unix_fd_list_get_length(fds) > 0 ? fds : nullptr);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, g_object_ref(done));
}

// Sends the small call `number`, "key\ncommand\nargsText", as a user message.
void post_small(guint64 page_id, uint64_t number, std::string_view text, JSCValue* done) {
    const size_t first = text.find('\n');
    const size_t second = first == text.npos ? text.npos : text.find('\n', first + 1);
    WebKitWebPage* page = webkit_web_extension_get_page(extension_, page_id);
    const PageState* state = page_state(page_id);
    if (!page || !state) return fail(done, "the page has gone");
    GVariant* parameters = g_variant_new("(tt@ay@ay@ay@a(ayt))", guint64(state->stream), guint64(number),
                                         bytes_variant(text.data(), first),
                                         bytes_variant(text.data() + first + 1, second - first - 1),
                                         bytes_variant(text.data() + second + 1, text.size() - second - 1),
                                         g_variant_new_array(G_VARIANT_TYPE("(ayt)"), nullptr, 0));
    post(page, parameters, nullptr, done);
}

// call(message, done): the quick way of a small call, its text taken as one string. JavaScript
// strings that hold a NUL character or a line break in the command go by send().
void native_call(const char* message, JSCValue* done, gpointer page_id) {
    if (!jsc_value_is_function(done)) return;
    const std::string_view text = message ? message : "";
    const size_t first = text.find('\n');
    if (first == text.npos || text.find('\n', first + 1) == text.npos) return fail(done, "malformed page call");
    PageState* state = page_state(GPOINTER_TO_SIZE(page_id));
    if (!state) return fail(done, "the page has gone");
    // Numbered only now that it goes: a number that never reached the program would hold
    // back every later call.
    const uint64_t number = state->next_number++;
    if (send_on_channel(*state, number, text, done)) return;
    post_small(GPOINTER_TO_SIZE(page_id), number, text, done);
}

// send(key, command, argsText, longs, done). Anything malformed answers `done` with an error;
// a call without a `done` function is dropped.
void native_send(GPtrArray* arguments, gpointer page_id) {
    if (arguments->len != 5) return;
    auto at = [arguments](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(arguments, i)); };
    JSCValue* done = at(4);
    if (!jsc_value_is_function(done)) return;

    auto key = text_of(at(0)), command = text_of(at(1)), args = text_of(at(2));
    JSCValue* longs = at(3);
    if (!key || !command || !args || !jsc_value_is_array(longs)) return fail(done, "malformed page call");
    WebKitWebPage* page = webkit_web_extension_get_page(extension_, GPOINTER_TO_SIZE(page_id));
    if (!page) return fail(done, "the page has gone");

    auto count_value = adopt(jsc_value_object_get_property(longs, "length"));
    const int count = jsc_value_is_number(count_value.get()) ? jsc_value_to_int32(count_value.get()) : -1;
    if (count < 0 || count % 3 != 0) return fail(done, "malformed page call");
    auto fds = adopt(g_unix_fd_list_new());
    GVariantBuilder strings;
    g_variant_builder_init(&strings, G_VARIANT_TYPE("a(ayt)"));
    for (int i = 0; i < count; i += 3) {
        auto name = adopt(jsc_value_object_get_property_at_index(longs, guint(i)));
        auto array = adopt(jsc_value_object_get_property_at_index(longs, guint(i + 1)));
        auto written = adopt(jsc_value_object_get_property_at_index(longs, guint(i + 2)));
        auto name_text = text_of(name.get());
        gsize length = 0;
        const bool bytes = jsc_value_is_typed_array(array.get()) &&
                           jsc_value_typed_array_get_type(array.get()) == JSC_TYPED_ARRAY_UINT8;
        const auto* data = bytes ? static_cast<const char*>(jsc_value_typed_array_get_data(array.get(), &length)) : nullptr;
        const double size = jsc_value_is_number(written.get()) ? jsc_value_to_double(written.get()) : -1;
        if (!name_text || !data || !(size >= 0 && size <= double(length))) {
            g_variant_builder_clear(&strings);
            return fail(done, "malformed page call");
        }
        auto text = protocol::sealed_text(std::string_view(data, size_t(size)));
        if (!text) {
            g_variant_builder_clear(&strings);
            return fail(done, std::strerror(text.error()));
        }
        // The list holds a copy of the descriptor.
        if (g_unix_fd_list_append(fds.get(), text->fd(), nullptr) < 0) {
            g_variant_builder_clear(&strings);
            return fail(done, "cannot pass a long string");
        }
        g_variant_builder_add(&strings, "(@ayt)", bytes_variant(name_text->data(), name_text->size()), guint64(size));
    }
    PageState* state = page_state(GPOINTER_TO_SIZE(page_id));
    if (!state) {
        g_variant_builder_clear(&strings);
        return fail(done, "the page has gone");
    }
    GVariant* parameters = g_variant_new("(tt@ay@ay@ay@a(ayt))", guint64(state->stream), guint64(state->next_number++),
                                         bytes_variant(key->data(), key->size()),
                                         bytes_variant(command->data(), command->size()),
                                         bytes_variant(args->data(), args->size()), g_variant_builder_end(&strings));
    post(page, parameters, fds.get(), done);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto native = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
    gpointer page_id = GSIZE_TO_POINTER(webkit_web_page_get_id(page));
    // Typed parameters reach C without a wrapper object each.
    auto call = adopt(jsc_value_new_function(context.get(), "call", G_CALLBACK(native_call), page_id, nullptr,
                                             G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
    jsc_value_object_set_property(native.get(), "call", call.get());
    auto send = adopt(jsc_value_new_function_variadic(context.get(), "send", G_CALLBACK(native_send), page_id,
                                                      nullptr, G_TYPE_NONE));
    jsc_value_object_set_property(native.get(), "send", send.get());
    auto bytes = adopt(jsc_value_new_function(context.get(), "bytes", G_CALLBACK(native_bytes), nullptr, nullptr,
                                              JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE));
    jsc_value_object_set_property(native.get(), "bytes", bytes.get());
    jsc_context_set_value(context.get(), protocol::kNativeProperty, native.get());
    start_page(page);
}

}  // namespace
}  // namespace tavrin::platform::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    tavrin::platform::gtk::extension_ = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(tavrin::platform::gtk::on_window_object_cleared), nullptr);
}
