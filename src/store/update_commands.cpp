#include "store/update_commands.h"

namespace tavrin {

namespace {

constexpr const char* kUnavailable = "обновления недоступны: the updater is not built yet";

}  // namespace

void update_check(platform::PageCall call) {
    call.responder.reject(kUnavailable);
}

void update_install(platform::PageCall call) {
    call.responder.reject(kUnavailable);
}

}  // namespace tavrin
