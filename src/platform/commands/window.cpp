// The window set: queries of the program's windows.

#include "platform/commands/command_set.h"

namespace tavrin::platform::commands {

const CommandSet kWindowCommands{"window", {}};

}  // namespace tavrin::platform::commands
