#pragma once

// The bodies of the two update tasks. Each runs on a worker thread of the task runtime with the
// whole page call moved into it, and answers the call once through its responder.

#include "platform/core/app.h"

namespace tavrin {

// update_check: the offered update as {"version", "current", "notes"}, or null when there is none.
void update_check(platform::PageCall call);

// update_install: installs the offered update and restarts the program; answers only failures.
void update_install(platform::PageCall call);

}  // namespace tavrin
