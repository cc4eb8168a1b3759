#pragma once

// The one handler of the program's page commands.

#include "platform/core/app.h"

namespace tavrin {

// Handles the seven page commands, names compared byte for byte: db_load, db_save, db_where,
// db_aside and open_folder run to their end and answer the call before it returns;
// update_check and update_install move the call into a task of the task runtime, which answers
// it later. A missing or non-string "data" (db_save) or "tag" (db_aside) is answered with the
// bridge's invalid-argument rejection and runs nothing. Returns false, answering nothing, for
// any other name.
bool handle_page_command(platform::PageCall& call);

}  // namespace tavrin
