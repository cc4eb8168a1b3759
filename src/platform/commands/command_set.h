#pragma once

// The platform's built-in command sets, which pages call as "plugin:SET|COMMAND": a set is a
// name and a table of commands, each a handler that reads its arguments and answers a JSON
// value or an error text. The sets sit above the backend seam and reach the desktop only
// through the application handle and its backend.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/json.h"

namespace tavrin::platform::commands {

// A command's answer: its JSON result, or the error text the page's call rejects with.
using Answer = std::expected<Json, std::string>;

// Reads the arguments of one call, a JSON object with camelCase keys. Every error is already in
// the bridge's form: "invalid args `{key}` for command `{command}`: {what is wrong}".
class Args {
public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::string_view command() const { return command_; }
    // The value of `key`, or nothing when the key is absent (or null).
    const Json* find(std::string_view key) const;

    // Text: well-formed UTF-8 (a string that came as a long argument may not be).
    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // A list of texts.
    std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
    // A finite number.
    std::expected<double, std::string> number(std::string_view key) const;
    // A whole number from 0 to 2^53, as page scripts can write them exactly.
    std::expected<uint64_t, std::string> whole_number(std::string_view key) const;

    // The error text for `key`.
    std::string error(std::string_view key, std::string_view what) const;

private:
    std::string missing(std::string_view key) const;
    std::string wrong_type(std::string_view key, const Json& value, std::string_view expected) const;
    std::string_view command_;
    const Json& args_;
};

// What a command handler is given.
struct CommandCall {
    AppHandle app;
    // The label of the calling web view; the window that holds it has the same label.
    std::string_view webview;
    Args args;
};

// The optional argument `label`: a window (and its web view) that exists; the calling one when
// the argument is absent.
std::expected<std::string, std::string> label_argument(const CommandCall& call);

// The facts of the window `label_argument` names.
std::expected<WindowFacts, std::string> window_facts_of(const CommandCall& call);

// A command that answers `read` of the window's facts.
template <auto read>
std::expected<Json, std::string> window_query(CommandCall& call) {
    auto facts = window_facts_of(call);
    if (!facts) return std::unexpected(std::move(facts.error()));
    return read(*facts);
}

// A command that runs the backend's `operation` on the window `label_argument` names and
// answers null.
template <auto operation>
std::expected<Json, std::string> window_operation(CommandCall& call) {
    auto label = label_argument(call);
    if (!label) return std::unexpected(std::move(label.error()));
    auto done = (call.app.backend().*operation)(*label);
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

// The answer of a command whose subject a Linux desktop does not have.
std::unexpected<std::string> not_on_linux(std::string_view command, std::string_view why);

// {"x", "y"} and {"width", "height"}, as whole numbers.
Json position_json(const PhysicalPosition& position);
Json size_json(const PhysicalSize& size);

using Handler = Answer (*)(CommandCall& call);

struct Command {
    std::string_view name;
    Handler handler;
};

struct CommandSet {
    std::string_view name;
    std::span<const Command> commands;
};

// The built-in sets, in the order the platform adds them: path, event, window, webview, app,
// resources, image, menu, tray.
std::span<const CommandSet> builtin_command_sets();
const CommandSet* find_command_set(std::string_view name);

// Runs `call.command` of `set` and answers the call. Returns false, answering nothing, when
// the set has no such command.
bool run_command(const CommandSet& set, PageCall& call);

// The JSON name of a value's type in error texts: "null", "a boolean", "a number", "a string",
// "a list", "an object".
std::string_view json_type_name(const Json& value);

// The sets, one file each.
extern const CommandSet kPathCommands;
extern const CommandSet kEventCommands;
extern const CommandSet kWindowCommands;
extern const CommandSet kWebviewCommands;
extern const CommandSet kAppCommands;
extern const CommandSet kResourcesCommands;
extern const CommandSet kImageCommands;
extern const CommandSet kMenuCommands;
extern const CommandSet kTrayCommands;

}  // namespace tavrin::platform::commands
