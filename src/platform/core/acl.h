#pragma once

// The command bridge's admission check: whether the permission set admits a page call, decided
// from the settings' grant tables alone. Nothing is compiled at call time.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/settings_types.h"

namespace tavrin::platform {

// Admits the call of command key `key` ("db_save", "plugin:deep-link|get_current") from the
// page `page` in the web view labelled `webview` of the window labelled `window`.
//
// A grant matches when its context matches the page (a local page only a local grant; a remote
// page only a remote grant whose URL pattern matches the page's URL) and one of its web-view
// patterns matches `webview` or one of its window patterns matches `window`. The call is
// refused when the key has a matching grant in `deniedGrants`, or no matching grant in
// `grants`. Without a manifest of the program's own, a bare key from a local page is admitted
// unchecked, with no grants.
//
// Returns copies of the matching grants of `grants` (they share the compiled patterns and texts,
// so copying allocates nothing), or "Command {key} not allowed by ACL".
std::expected<std::vector<CommandGrant>, std::string> admit_call(const AppSettings& settings, std::string_view key,
                                                                 std::string_view window, std::string_view webview,
                                                                 const PageSource& page);

// A command key split for dispatch: "plugin:NAME|COMMAND" names the component NAME and its
// command COMMAND; any other key is a command of the program's own.
struct CommandKey {
    std::optional<std::string_view> plugin;
    std::string_view command;
};
CommandKey split_command_key(std::string_view key);

// "Command {key} not allowed by ACL".
std::string not_allowed_text(std::string_view key);
// "plugin {name} not found": no component of that name is registered.
std::string plugin_not_found_text(std::string_view plugin);
// "Command {command} not found": the handler that received an admitted call does not know it.
std::string command_not_found_text(std::string_view command);

}  // namespace tavrin::platform
