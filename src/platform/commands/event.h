#pragma once

// The pieces of the event set that the app set shares.

#include "platform/commands/command_set.h"
#include "platform/commands/command_state.h"

namespace tavrin::platform::commands {

// Event names as pages may use them: letters, digits, "-", "/", ":" and "_".
bool is_event_name(std::string_view name);

// {"event"} → the listener's id; the calling web view's page then gets the event.
Answer add_page_listener(CommandCall& call, PageListeners::Reach reach);
// {"event", "eventId"} → null.
Answer remove_page_listener(CommandCall& call);

}  // namespace tavrin::platform::commands
