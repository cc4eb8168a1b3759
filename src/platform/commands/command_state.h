#pragma once

// What the built-in command sets keep between calls: one per application, on the loop thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/commands/resource_table.h"

namespace tavrin::platform::commands {

// Which events the page of each web view listens to.
class PageListeners {
public:
    // own: events sent to every web view or to the listener's own; any: every event, whichever
    // web view it is sent to.
    enum class Reach { own, any };

    // Returns the listener's id, unique in the application.
    uint64_t add(std::string webview, std::string event, Reach reach);
    // Nothing happens for an id the web view does not hold.
    void remove(std::string_view webview, uint64_t id);
    // The web views, each once, whose page gets `event` sent to `target` (a web view's label),
    // or to every web view when there is no target.
    std::vector<std::string> receivers(std::string_view event, std::optional<std::string_view> target) const;
    // Every listener of the web view's page.
    void remove_webview(std::string_view webview) {
        if (auto page = by_webview_.find(webview); page != by_webview_.end()) by_webview_.erase(page);
    }
    void clear() { by_webview_.clear(); }

private:
    struct Listener {
        std::string event;
        Reach reach;
    };
    std::map<std::string, std::map<uint64_t, Listener>, std::less<>> by_webview_;
    uint64_t next_id_ = 1;
};

struct CommandState {
    PageListeners listeners;
    ResourceTable resources;
};

}  // namespace tavrin::platform::commands
