/*
 * Serves the event command set. Pages register and remove listeners in the application's
 * PageListeners, and send events to every web view or to one. Handlers check the event name
 * through event_argument, turn the payload into JSON text, and pass both to the app's emit or
 * emit_to. add_page_listener and remove_page_listener are shared with the app set, which registers
 * its listeners with Reach::any. PageListeners keeps listeners per web view label, taking ids from
 * one counter, and receivers works out which web views get an event.
 */
#include "platform/commands/event.h"

#include <algorithm>

namespace tavrin::platform::commands {

namespace {

// Events under this prefix are the link component's announcements; a page may not forge them.
constexpr std::string_view kLinkEvents = "deep-link://";

std::expected<std::string, std::string> event_argument(const Args& args) {
    auto name = args.text("event");
    // The result types match, so the failure is returned as it is.
    if (!name) return name;
    if (!is_event_name(*name)) {
        return std::unexpected(
            args.error("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

// The event and its payload as JSON text, for emit and emit_to.
struct Emission {
    std::string event, payload;
};

std::expected<Emission, std::string> emission_arguments(const Args& args) {
    auto event = event_argument(args);
    if (!event) return std::unexpected(std::move(event.error()));
    // Only emits are checked for this prefix; listen runs event_argument alone, so a page may
    // still listen to deep-link events.
    if (event->starts_with(kLinkEvents)) {
        return std::unexpected(args.error("event", "events beginning with `deep-link://` come from the platform only"));
    }
    const Json* payload = args.find("payload");
    // An absent or null payload is sent as the JSON text null.
    std::string text = "null";
    if (payload) {
        try {
            // The strict handler throws type_error on invalid UTF-8 in any string of the payload
            // instead of replacing bytes; -1 gives compact output with no indentation.
            text = payload->dump(-1, ' ', false, Json::error_handler_t::strict);
        } catch (const Json::type_error&) {
            return std::unexpected(args.error("payload", "a text of the payload is not valid UTF-8"));
        }
    }
    return Emission{std::move(*event), std::move(text)};
}

Answer listen(CommandCall& call) { return add_page_listener(call, PageListeners::Reach::own); }

Answer unlisten(CommandCall& call) { return remove_page_listener(call); }

Answer emit(CommandCall& call) {
    auto emission = emission_arguments(call.args);
    if (!emission) return std::unexpected(std::move(emission.error()));
    call.app.emit(emission->event, emission->payload);
    return Json(nullptr);
}

Answer emit_to(CommandCall& call) {
    // target is read first, so its missing-field error comes before event errors, while whether
    // the web view exists is checked only after the whole emission is valid.
    auto target = call.args.text("target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto emission = emission_arguments(call.args);
    if (!emission) return std::unexpected(std::move(emission.error()));
    if (!call.app.backend().has_window(*target)) {
        return std::unexpected(call.args.error("target", "no web view is labelled `" + *target + "`"));
    }
    call.app.emit_to(*target, emission->event, emission->payload);
    return Json(nullptr);
}

constexpr Command kCommands[] = {
    {"emit", emit},
    {"emit_to", emit_to},
    {"listen", listen},
    {"unlisten", unlisten},
};

}  // namespace

const CommandSet kEventCommands{"event", kCommands};

// Only ASCII is allowed: "my-app:ready" passes, but "a b" and "é" fail.
bool is_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

Answer add_page_listener(CommandCall& call, PageListeners::Reach reach) {
    auto event = event_argument(call.args);
    if (!event) return std::unexpected(std::move(event.error()));
    return Json(call.app.command_state().listeners.add(std::string(call.webview), std::move(*event), reach));
}

Answer remove_page_listener(CommandCall& call) {
    auto event = event_argument(call.args);
    if (!event) return std::unexpected(std::move(event.error()));
    auto id = call.args.whole_number("eventId");
    if (!id) return std::unexpected(std::move(id.error()));
    // Removal is keyed by the caller's own web view, so a page can only drop its own listeners;
    // any other id is ignored and the answer is still null.
    call.app.command_state().listeners.remove(call.webview, *id);
    return Json(nullptr);
}

// ---- PageListeners ----

uint64_t PageListeners::add(std::string webview, std::string event, Reach reach) {
    // Ids start at 1 and come from one counter for every web view, and they are never handed out
    // again after removal.
    const uint64_t id = next_id_++;
    // operator[] creates the web view's map on its first listener.
    by_webview_[std::move(webview)].emplace(id, Listener{std::move(event), reach});
    return id;
}

void PageListeners::remove(std::string_view webview, uint64_t id) {
    const auto page = by_webview_.find(webview);
    if (page == by_webview_.end()) return;
    page->second.erase(id);
    // Empty maps are dropped, so by_webview_ holds only web views that have listeners.
    if (page->second.empty()) by_webview_.erase(page);
}

std::vector<std::string> PageListeners::receivers(std::string_view event,
                                                  std::optional<std::string_view> target) const {
    std::vector<std::string> out;
    for (const auto& [webview, listeners] : by_webview_) {
        // With no target, every web view is addressed; with a target, only that one, though
        // Reach::any listeners elsewhere still hear the event.
        const bool addressed = !target || *target == webview;
        // For event "x" sent to "main", "main" hears it with any listener for "x", while "side"
        // hears it only through a Reach::any listener for "x".
        const bool hears = std::any_of(listeners.begin(), listeners.end(), [&](const auto& entry) {
            return entry.second.event == event && (addressed || entry.second.reach == Reach::any);
        });
        if (hears) out.push_back(webview);
    }
    // The labels come out in the map's sorted order, each once.
    return out;
}

}  // namespace tavrin::platform::commands
