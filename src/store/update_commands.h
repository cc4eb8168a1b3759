#pragma once

// The bodies of the two update tasks. Each starts on a worker thread of the task runtime with the
// whole page call moved into it, and answers the call once through its responder. The network
// waits hold no worker thread: each step after a transfer (reading the feed, verifying the
// package, installing) runs as a task of its own. Each call does its own check of the feed;
// nothing is kept from one call to the next.

#include "platform/core/app.h"

namespace tavrin {

// update_check: {"version", "current", "notes"} in that order ("notes" null when the feed has
// none), or null when there is no update. Fails with "обновления недоступны: {}" when the
// updater is not usable and "не проверить обновления: {}" when the check fails.
void update_check(platform::PageCall call);

// update_install: checks afresh, downloads, verifies and installs the update, then restarts the
// program; the call is then never answered. Fails with "обновления недоступны: {}",
// "не проверить обновления: {}", "обновляться нечего" (nothing is downloaded then) or
// "не удалось поставить обновление: {}"; a failure leaves the executable as it was.
void update_install(platform::PageCall call);

}  // namespace tavrin
