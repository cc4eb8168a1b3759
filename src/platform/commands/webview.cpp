// The webview set: the program's web views.

#include "platform/commands/command_set.h"

namespace tavrin::platform::commands {

const CommandSet kWebviewCommands{"webview", {}};

}  // namespace tavrin::platform::commands
