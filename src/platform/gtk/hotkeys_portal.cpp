/*
 * Registers global shortcuts through the desktop portal's GlobalShortcuts interface on the session
 * bus. Registrations gather in a pending list until an idle callback moves them into a Batch. Each
 * batch then probes the interface version, creates a portal session of its own and binds its
 * entries there; the session and bind steps are answered by a Request object's Response signal.
 * Batches live in a std::list so asynchronous callbacks can hold Batch pointers, and that callback
 * data holds a weak_ptr to Impl, so answers that arrive after it is gone are dropped. Activated
 * and Deactivated signals are matched by session handle and shortcut id and become press and
 * release calls of the handler, while failures go to the Unavailable callback.
 */
#include "platform/gtk/hotkeys_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <list>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace tavrin::platform::gtk {

namespace {

// The portal's bus name and object; every portal method call is sent there, and the activation
// signals are filtered to that path.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Request::Response codes.
constexpr guint32 kResponseSuccess = 0;
// on_session and on_bound report any code other than these two as the portal ending the request.
constexpr guint32 kResponseCancelled = 1;

// Only these keys have portal names. add() refuses any other key before it spells an id, so a
// registration never yields an id that ends in an empty key name.
std::optional<std::string_view> key_name(Key key) {
    switch (key) {
        case Key::n: return "n";
        case Key::space: return "space";
        case Key::digit0: return "0";
        case Key::digit1: return "1";
        case Key::digit2: return "2";
        case Key::digit3: return "3";
        case Key::digit4: return "4";
        case Key::digit5: return "5";
        case Key::digit6: return "6";
        case Key::digit7: return "7";
        case Key::digit8: return "8";
        case Key::digit9: return "9";
    }
    return std::nullopt;
}

// Why a call to the portal failed, as the user should read it.
std::string call_failure(const GError* error) {
    // These errors mean that nothing owns the portal's name and nothing can be started for it.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) {
        return "no desktop portal on the session bus (" + std::string(kPortalName) + ")";
    }
    // The portal answers but lacks the interface, method, object, property or arguments; probe()
    // asks for a property first, so a portal without GlobalShortcuts lands here.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) {
        return "the desktop portal has no global shortcuts (" + std::string(kShortcutsInterface) + ")";
    }
    std::string text = "the desktop portal failed: ";
    // A remote error name is there only when the error came back as a D-Bus error from the peer.
    if (GCharPtr remote{g_dbus_error_get_remote_error(error)}) {
        // The message of a remote error begins with "GDBus.Error:NAME: "; the name goes last.
        GErrorPtr copy(g_error_copy(error));
        // The strip is done on a copy because `error` is const and stays the caller's;
        // "GDBus.Error:NAME: text" becomes "the desktop portal failed: text (NAME)".
        g_dbus_error_strip_remote_error(copy.get());
        return text + error_text(copy.get()) + " (" + remote.get() + ")";
    }
    return text + error_text(error);
}

// The step a Request answers.
enum class Step { create_session, bind };

// One registered combination: `id` comes from portal_shortcut_id, `bound` is set when the
// BindShortcuts answer lists that id, and `down` holds the last state handed to the handler, so
// repeated presses are dropped.
struct Entry {
    Shortcut shortcut;
    std::string id;
    std::string description;
    bool bound = false;
    bool down = false;
};

// One gathering of registrations and the portal session they are bound in.
struct Batch {
    // After on_bound only the bound entries remain; after fail_all none do.
    std::vector<Entry> entries;
    std::string session;       // the session handle, once created
    guint response_id = 0;     // the subscription to the pending Request's Response
    std::string request_path;  // the pending Request
    Step step = Step::create_session;
    bool over = false;         // answered or failed: no Response is awaited
};

}  // namespace

namespace {

// The combination as the modifiers' names (Ctrl, Alt, Shift, Super), each followed by `joiner`,
// then the key's name.
std::string spelled(const Shortcut& shortcut, const std::array<std::string_view, 4>& names, std::string_view joiner) {
    const Modifiers& m = shortcut.modifiers;
    const bool held[4] = {m.control, m.alt, m.shift, m.super};
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!held[i]) continue;
        text += names[i];
        text += joiner;
    }
    text += key_name(shortcut.key).value_or("");
    return text;
}

}  // namespace

// The id the portal knows a shortcut by, e.g. Alt+1 gives "alt-1"; because the modifier order is
// fixed, each combination has exactly one id, and activation() matches on it.
std::string portal_shortcut_id(const Shortcut& shortcut) {
    return spelled(shortcut, {"ctrl", "alt", "shift", "super"}, "-");
}

// The preferred_trigger text sent in BindShortcuts, e.g. Super+space gives "LOGO+space".
std::string portal_trigger(const Shortcut& shortcut) {
    return spelled(shortcut, {"CTRL", "ALT", "SHIFT", "LOGO"}, "+");
}

// It is always owned by a shared_ptr, so asynchronous callbacks can hold weak_ptrs to it, and a
// callback that comes after the last owner is gone does nothing.
struct PortalHotkeys::Impl : std::enable_shared_from_this<PortalHotkeys::Impl> {
    Handler handler;
    Unavailable unavailable;
    std::vector<Entry> pending;        // registered, not yet sent to the portal
    std::list<Batch> batches;          // stable addresses: callbacks hold Batch*
    // This is the idle source that will flush `pending`, or 0 when none is scheduled.
    guint flush_id = 0;
    GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    // A g_bus_get is in flight; batches made in the meantime wait for on_bus rather than starting
    // another.
    bool connecting = false;
    // One pair of signal subscriptions serves the sessions of every batch; it is made on the first
    // session and removed only by close().
    guint activated_id = 0, deactivated_id = 0;
    // A counter that makes every request token of this process distinct.
    unsigned next_token = 0;

    // What a portal method's reply goes on to: the reply, or nothing and the error.
    using Then = void (Impl::*)(Batch& batch, GVariant* reply, const GError* error);

    // Data of one asynchronous call or subscription: the batch, while the hotkeys live.
    struct CallData {
        std::weak_ptr<Impl> impl;
        // Null for the bus lookup, which concerns every batch; `then` is null for Response
        // subscriptions.
        Batch* batch;
        Then then = nullptr;
    };

    // PortalHotkeys' destructor has already run close(); this second run finds flush_id 0 and bus
    // null, so it only cancels again.
    ~Impl() { close(); }

    void close() {
        // Cancelling first makes the bus lookup and in-flight method calls finish with an error
        // rather than carry on.
        g_cancellable_cancel(cancellable.get());
        // The idle source holds a raw `this`, so it must not outlive Impl.
        if (flush_id) g_source_remove(flush_id);
        flush_id = 0;
        if (!bus) return;
        for (Batch& batch : batches) {
            unsubscribe_response(batch);
            if (!batch.session.empty()) {
                // No callback is given because Impl is going away; each open session is simply
                // asked to close.
                g_dbus_connection_call(bus.get(), kPortalName, batch.session.c_str(), kSessionInterface, "Close",
                                       nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            }
        }
        // These subscriptions hold a raw `this` with no destroy notify, so they must be removed
        // before Impl is freed.
        if (activated_id) g_dbus_connection_signal_unsubscribe(bus.get(), activated_id);
        if (deactivated_id) g_dbus_connection_signal_unsubscribe(bus.get(), deactivated_id);
        activated_id = deactivated_id = 0;
        // This sends the queued Close calls before the connection reference is dropped.
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        bus.reset();
    }

    // This is a linear search of pending and of every batch. Entries that fail_all or on_bound
    // dropped are no longer known, so registering them again makes a new attempt.
    bool known(const Shortcut& shortcut) const {
        for (const Entry& e : pending) {
            if (e.shortcut == shortcut) return true;
        }
        for (const Batch& batch : batches) {
            for (const Entry& e : batch.entries) {
                if (e.shortcut == shortcut) return true;
            }
        }
        return false;
    }

    std::expected<void, std::string> add(const Shortcut& shortcut, const std::string& description) {
        if (!key_name(shortcut.key)) return std::unexpected(std::string("the portal has no name for this key"));
        // A duplicate is a success, as the interface promises, and queues nothing.
        if (known(shortcut)) return {};
        pending.push_back(Entry{shortcut, portal_shortcut_id(shortcut), description});
        // Only one idle source exists per gathering. For example, three registrations in the same
        // main-loop turn become one batch, one session and one BindShortcuts call with three
        // entries.
        if (!flush_id) {
            flush_id = g_idle_add(
                +[](gpointer data) {
                    auto* self = static_cast<Impl*>(data);
                    self->flush_id = 0;
                    self->flush();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        return {};
    }

    // Sends what was gathered since the last flush, as one batch.
    void flush() {
        if (pending.empty()) return;
        Batch& batch = batches.emplace_back();
        // The moved-from vector is valid but its contents are unspecified; clear() makes it
        // certainly empty for the next gathering.
        batch.entries = std::move(pending);
        pending.clear();
        // When the bus is already there the new batch probes at once. When there is no bus and no
        // lookup running, a lookup starts, and on_bus then probes every batch that is not over,
        // including batches added while it ran.
        if (bus) {
            probe(batch);
        } else if (!connecting) {
            connecting = true;
            g_bus_get(G_BUS_TYPE_SESSION, cancellable.get(), &Impl::on_bus,
                      new CallData{weak_from_this(), nullptr, nullptr});
        }
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        // Ownership is taken first, so the CallData is freed on every path, including a cancelled
        // lookup.
        std::unique_ptr<CallData> call(static_cast<CallData*>(data));
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> connection = adopt(g_bus_get_finish(result, &raw));
        GErrorPtr error(raw);
        auto self = call->impl.lock();
        if (!self) return;
        self->connecting = false;
        // A failed lookup fails every open batch with the same message; the next flush starts a
        // new lookup because `connecting` is false again.
        if (!connection) {
            for (Batch& batch : self->batches) {
                if (!batch.over) self->fail_all(batch, "no session bus to reach the desktop portal: " + error_text(error.get()));
            }
            return;
        }
        self->bus = std::move(connection);
        for (Batch& batch : self->batches) {
            if (!batch.over) self->probe(batch);
        }
    }

    void call(Batch& batch, const char* interface, const char* method, GVariant* parameters,
              const GVariantType* reply_type, Then then) {
        // Every call goes to the portal object. Its reply comes back to on_reply together with the
        // batch and the member function that continues the step.
        g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, interface, method, parameters, reply_type,
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &Impl::on_reply,
                               new CallData{weak_from_this(), &batch, then});
    }

    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CallData> call(static_cast<CallData*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        auto self = call->impl.lock();
        // A batch that is over (already failed or bound) drops late replies. Otherwise the
        // continuation runs with a null reply and the error when the call failed.
        if (!self || call->batch->over) return;
        ((*self).*(call->then))(*call->batch, reply.get(), error.get());
    }

    // Asks for the interface's version first: a portal without GlobalShortcuts says so plainly.
    void probe(Batch& batch) {
        // Only whether the version property can be read matters; its value is not looked at.
        call(batch, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kShortcutsInterface, "version"),
             G_VARIANT_TYPE("(v)"), &Impl::probed);
    }

    void probed(Batch& batch, GVariant* reply, const GError* error) {
        if (!reply) return fail_all(batch, call_failure(error));
        create_session(batch);
    }

    // Sends a portal request: watches the Response of the Request object the portal will make
    // for `token` before calling, so no answer is missed.
    void request(Batch& batch, Step step, const char* method, GVariant* parameters, const std::string& token) {
        // The step is stored so that on_response knows which handler the Response belongs to.
        batch.step = step;
        // The portal builds the request path from the sender's unique name: ":1.42" becomes
        // "1_42", and the path becomes "/org/freedesktop/portal/desktop/request/1_42/" followed by
        // the token.
        std::string sender = g_dbus_connection_get_unique_name(bus.get());
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        watch_response(batch, std::string(kPortalPath) + "/request/" + sender + "/" + token);
        call(batch, kShortcutsInterface, method, parameters, G_VARIANT_TYPE("(o)"), &Impl::requested);
    }

    // The method's reply only names the Request object; the step's actual result arrives later in
    // its Response signal.
    void requested(Batch& batch, GVariant* reply, const GError* error) {
        if (!reply) return fail_all(batch, call_failure(error));
        const char* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // A portal older than the handle_token option makes a path of its own.
        if (handle && batch.request_path != handle) watch_response(batch, handle);
    }

    // A batch has at most one Response subscription at a time. Its CallData is freed by the
    // destroy notify when the subscription is removed, which is why on_response must not touch it
    // after unsubscribing.
    void watch_response(Batch& batch, std::string path) {
        unsubscribe_response(batch);
        batch.request_path = std::move(path);
        batch.response_id = g_dbus_connection_signal_subscribe(
            bus.get(), nullptr, kRequestInterface, "Response", batch.request_path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::on_response, new CallData{weak_from_this(), &batch, nullptr},
            +[](gpointer data) { delete static_cast<CallData*>(data); });
    }

    void unsubscribe_response(Batch& batch) {
        // After close() the bus is gone and the subscription went with it, so only the id is
        // cleared.
        if (batch.response_id && bus) g_dbus_connection_signal_unsubscribe(bus.get(), batch.response_id);
        batch.response_id = 0;
    }

    static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* call = static_cast<CallData*>(data);
        auto self = call->impl.lock();
        // A Response of the wrong shape is ignored, and the subscription stays in place.
        if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        Batch& batch = *call->batch;
        guint32 code = 0;
        GVariant* raw_results = nullptr;
        // The @ form hands back a new reference, which `results` then owns.
        g_variant_get(parameters, "(u@a{sv})", &code, &raw_results);
        GVariantPtr results(raw_results);
        // Unsubscribing frees `call`: nothing of it is used below.
        self->unsubscribe_response(batch);
        if (batch.step == Step::create_session) {
            self->on_session(batch, code, results.get());
        } else {
            self->on_bound(batch, code, results.get());
        }
    }

    // The token is the process id plus a counter, e.g. "tavrin4321_3" for the third token of
    // process 4321. It uses only letters, digits and underscores, so it stays a valid element of
    // an object path.
    std::string new_token() { return "tavrin" + std::to_string(getpid()) + "_" + std::to_string(++next_token); }

    void create_session(Batch& batch) {
        const std::string token = new_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // The same token is used for the Request path and for the session, but the session handle
        // is still read from the answer rather than built.
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
        request(batch, Step::create_session, "CreateSession", g_variant_new("(a{sv})", &options), token);
    }

    void on_session(Batch& batch, guint32 code, GVariant* results) {
        if (code != kResponseSuccess) {
            // Code 1 means the user or the portal cancelled; any other failure code is reported as
            // the request having ended.
            return fail_all(batch, code == kResponseCancelled ? "the desktop portal refused a shortcut session"
                                                              : "the desktop portal ended the request for a shortcut session");
        }
        // The handle is a string in the portal's answer, though it names an object path.
        const char* handle = nullptr;
        // The handle is accepted whether it is typed as a string or as an object path.
        if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
            !g_variant_lookup(results, "session_handle", "&o", &handle)) {
            handle = nullptr;
        }
        // BindShortcuts passes the session as an object path ("o"), and such a value must be a
        // valid path.
        if (!handle || !g_variant_is_object_path(handle)) {
            return fail_all(batch, "the desktop portal gave no shortcut session");
        }
        batch.session = handle;
        // The activation signals are subscribed once, on the first session created; later batches
        // reuse the same pair.
        watch_activations();
        bind(batch);
    }

    // Each entry is sent with its id, description and preferred trigger; the portal decides what
    // actually gets bound.
    void bind(Batch& batch) {
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const Entry& e : batch.entries) {
            GVariantBuilder info;
            g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(e.description.c_str()));
            g_variant_builder_add(&info, "{sv}", "preferred_trigger",
                                  g_variant_new_string(portal_trigger(e.shortcut).c_str()));
            g_variant_builder_add(&shortcuts, "(sa{sv})", e.id.c_str(), &info);
        }
        const std::string token = new_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // No parent window: the shortcuts are the process's, not a window's.
        request(batch, Step::bind, "BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", batch.session.c_str(), &shortcuts, "", &options), token);
    }

    void on_bound(Batch& batch, guint32 code, GVariant* results) {
        if (code != kResponseSuccess) {
            return fail_all(batch, code == kResponseCancelled ? "declined in the desktop portal's dialog"
                                                              : "the desktop portal ended the request to bind it");
        }
        // The batch is marked over first, so any later reply or Response for it is dropped.
        batch.over = true;
        std::set<std::string> bound;
        // Only ids listed in the answer count as bound; an answer with no list leaves every entry
        // refused.
        if (GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, list);
            const char* id = nullptr;
            GVariant* info = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
                bound.insert(id);
                // Each @a{sv} is a new reference, and so is the looked-up list; both must be
                // unreffed here.
                g_variant_unref(info);
            }
            g_variant_unref(list);
        }
        std::vector<Shortcut> refused;
        for (Entry& e : batch.entries) {
            e.bound = bound.contains(e.id);
            if (!e.bound) refused.push_back(e.shortcut);
        }
        // Refused entries are removed before they are reported, so a callback that registers the
        // same combination again finds it unknown and queues it afresh.
        std::erase_if(batch.entries, [](const Entry& e) { return !e.bound; });
        for (const Shortcut& s : refused) report(s, "the desktop portal did not bind it");
    }

    // Every combination of the batch cannot be had: each is reported and forgotten, so a later
    // registration may try again.
    void fail_all(Batch& batch, const std::string& why) {
        // The batch is marked over and unsubscribed first, so that no late reply or Response for
        // it goes on to another step.
        batch.over = true;
        unsubscribe_response(batch);
        // Entries are moved out before any report runs; a report callback that registers again
        // goes to `pending` and does not touch this batch.
        std::vector<Entry> entries = std::move(batch.entries);
        batch.entries.clear();
        for (const Entry& e : entries) report(e.shortcut, why);
    }

    void report(const Shortcut& shortcut, const std::string& why) {
        // The message given to the callback begins with the combination's own text, followed by
        // the reason.
        if (unavailable) unavailable(shortcut, shortcut.text() + ": " + why);
    }

    void watch_activations() {
        if (activated_id) return;
        // The callbacks get a raw `this` and no destroy notify; close() removes both subscriptions
        // before Impl is freed.
        auto subscribe = [this](const char* member, bool pressed) {
            return g_dbus_connection_signal_subscribe(
                bus.get(), nullptr, kShortcutsInterface, member, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                pressed ? &Impl::on_activated : &Impl::on_deactivated, this, nullptr);
        };
        activated_id = subscribe("Activated", true);
        deactivated_id = subscribe("Deactivated", false);
    }

    static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        static_cast<Impl*>(data)->activation(parameters, ShortcutState::pressed);
    }

    static void on_deactivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        static_cast<Impl*>(data)->activation(parameters, ShortcutState::released);
    }

    // Activated and Deactivated carry (session, shortcut id, timestamp, options).
    void activation(GVariant* parameters, ShortcutState state) {
        // Signals of any other shape are ignored.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        for (Batch& batch : batches) {
            // Only the batch whose session sent the signal is searched, since each batch has a
            // session of its own.
            if (batch.session != session) continue;
            for (Entry& e : batch.entries) {
                if (!e.bound || e.id != id) continue;
                const bool pressed = state == ShortcutState::pressed;
                if (e.down == pressed) return;  // a repeat, or a release without its press
                e.down = pressed;
                // The handler may register more: hand it a copy.
                const Shortcut shortcut = e.shortcut;
                if (handler) handler(shortcut, state);
                // The search stops at the first match; known() keeps combinations unique, so no
                // other entry carries this id.
                return;
            }
        }
    }
};

// make_shared is required, because weak_from_this, which every callback relies on, works only for
// an object owned by a shared_ptr.
PortalHotkeys::PortalHotkeys(Handler handler, Unavailable unavailable) : impl_(std::make_shared<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->unavailable = std::move(unavailable);
}

// Closing here cancels calls and removes sources and subscriptions before impl_ releases Impl.
PortalHotkeys::~PortalHotkeys() { impl_->close(); }

// Only the key name is checked now; a refusal by the portal arrives later, through the Unavailable
// callback.
std::expected<void, std::string> PortalHotkeys::register_shortcut(const Shortcut& shortcut,
                                                                  const std::string& description) {
    return impl_->add(shortcut, description);
}

}  // namespace tavrin::platform::gtk
