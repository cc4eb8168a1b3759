#include "platform/gtk/bridge_transport.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace tavrin::platform::gtk {
namespace {

constexpr const char* kHandlerName = "tavrin";

// The page half. The handler is looked up and bound before any page script runs, so a page
// that later replaces window.webkit does not see the calls.
constexpr const char* kPageScript = R"js(
  const handler = window.webkit.messageHandlers.tavrin;
  const post = handler.postMessage.bind(handler);
  const errorText = (e) => typeof e === "string" ? e : (e && typeof e.message === "string" ? e.message : String(e));
  // A small call is one string "key\ncommand\nargs"; a call with long strings, or whose
  // command holds a line break, is the array [key, command, args, name, value, ...].
  const send = (key, command, argsText, longNames, longValues) => {
    let message;
    if (longNames.length === 0 && command.indexOf("\n") < 0) {
      message = key + "\n" + command + "\n" + argsText;
    } else {
      message = [key, command, argsText];
      for (let i = 0; i < longNames.length; i++) message.push(longNames[i], longValues[i]);
    }
    return post(message).catch((e) => { throw errorText(e); });
  };
)js";

// One pending answer. Dropping it unanswered lets the page's promise resolve with nothing.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<JSCContext> context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(std::move(context)) {}
    ~PendingReply() {
        if (reply_) webkit_script_message_reply_unref(reply_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const PageAnswer& answer) {
        if (!reply_) return;
        if (answer.ok) {
            auto value = adopt(jsc_value_new_string(context_.get(), answer.text.c_str()));
            webkit_script_message_reply_return_value(reply_, value.get());
        } else {
            webkit_script_message_reply_return_error_message(reply_, answer.text.c_str());
        }
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    }

private:
    WebKitScriptMessageReply* reply_;
    std::shared_ptr<JSCContext> context_;
};

// The string at `index` of the array `message`, or nothing.
std::optional<std::string> string_at(JSCValue* message, guint index) {
    auto item = adopt(jsc_value_object_get_property_at_index(message, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(item.get()));
    if (!text) return std::nullopt;
    return std::string(text.get(), std::strlen(text.get()));
}

guint length_of(JSCValue* array) {
    auto length = adopt(jsc_value_object_get_property(array, "length"));
    return length && jsc_value_is_number(length.get()) ? guint(std::max(0, jsc_value_to_int32(length.get()))) : 0;
}

// "key\ncommand\nargs".
std::optional<TransportCall> read_small_call(JSCValue* message) {
    GCharPtr text(jsc_value_to_string(message));
    if (!text) return std::nullopt;
    const std::string_view all(text.get());
    const size_t first = all.find('\n');
    const size_t second = first == all.npos ? all.npos : all.find('\n', first + 1);
    if (second == all.npos) return std::nullopt;
    TransportCall call;
    call.key = all.substr(0, first);
    call.command = all.substr(first + 1, second - first - 1);
    call.args_json = all.substr(second + 1);
    return call;
}

// [key, command, args, name, value, ...].
std::optional<TransportCall> read_call(JSCValue* message) {
    if (!jsc_value_is_array(message)) return std::nullopt;
    const guint length = length_of(message);
    if (length < 3 || (length - 3) % 2 != 0) return std::nullopt;
    auto key = string_at(message, 0), command = string_at(message, 1), args = string_at(message, 2);
    if (!key || !command || !args) return std::nullopt;
    TransportCall call;
    call.key = std::move(*key);
    call.command = std::move(*command);
    call.args_json = std::move(*args);
    for (guint i = 3; i < length; i += 2) {
        auto name = string_at(message, i), value = string_at(message, i + 1);
        if (!name || !value) return std::nullopt;
        call.long_strings.emplace_back(std::move(*name), std::move(*value));
    }
    return call;
}

class ScriptMessageTransport final : public BridgeTransport {
public:
    // Answer values are made in a context of the program's own; WebKit serialises them into
    // the page's context.
    ScriptMessageTransport() : context_(jsc_context_new(), g_object_unref) {}

    std::string page_script() const override { return kPageScript; }

    void attach(WebKitWebView*, WebKitUserContentManager* manager, CallSink sink) override {
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
        auto* binding = new Binding{std::move(sink), context_};
        g_signal_connect_data(manager, "script-message-with-reply-received::tavrin", G_CALLBACK(on_message),
                              binding, +[](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
                              GConnectFlags(0));
    }

private:
    struct Binding {
        CallSink sink;
        std::shared_ptr<JSCContext> context;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        auto pending = std::make_shared<PendingReply>(reply, binding->context);
        auto call = jsc_value_is_string(message) ? read_small_call(message) : read_call(message);
        if (!call) {
            pending->answer({false, "malformed page call"});
            return TRUE;
        }
        call->reply = [pending](PageAnswer answer) { pending->answer(answer); };
        binding->sink(std::move(*call));
        return TRUE;
    }

    std::shared_ptr<JSCContext> context_;
};

}  // namespace

std::unique_ptr<BridgeTransport> make_bridge_transport() {
    return std::make_unique<ScriptMessageTransport>();
}

}  // namespace tavrin::platform::gtk
