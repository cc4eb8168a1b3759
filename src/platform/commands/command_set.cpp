/*
 * Holds the shared machinery of the built-in command sets. It covers the Args reader, which turns
 * a call's JSON arguments into typed values with errors in the bridge's form, and helpers for
 * commands that act on a window named by label. It also holds the registry of the sets and the
 * dispatcher. Every Args reader goes through find, so a null value counts as absent everywhere.
 * run_command looks a command up by name in a set's table, wraps the page call's arguments in
 * Args, runs the handler, and then resolves or rejects the call's responder with the handler's
 * Answer.
 */
#include "platform/commands/command_set.h"

#include <algorithm>
#include <cmath>

#include "platform/text/utf8.h"

namespace tavrin::platform::commands {

namespace {

// The array holds the sets' addresses, which are constant, rather than copies of objects defined
// in other files. Its order is the order that builtin_command_sets returns and that
// find_command_set searches.
const CommandSet* const kBuiltinSets[] = {
    &kPathCommands,      &kEventCommands, &kWindowCommands, &kWebviewCommands, &kAppCommands,
    &kResourcesCommands, &kImageCommands, &kMenuCommands,   &kTrayCommands,
};

// Every whole number up to 2^53 has an exact double, and page scripts write their numbers as
// doubles.
constexpr double kLargestExactWhole = 9007199254740992.0;  // 2^53

}  // namespace

std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "a list";
        // Objects and every remaining kind of value the JSON type can hold are named "an object".
        default:
            return "an object";
    }
}

// ---- Args ----

const Json* Args::find(std::string_view key) const {
    // Arguments that are not an object read as though every key were absent, so a required key
    // reports "missing field".
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Args::error(std::string_view key, std::string_view what) const {
    return invalid_argument_text(command_, key, what);
}

std::string Args::missing(std::string_view key) const {
    return error(key, "missing field `" + std::string(key) + "`");
}

std::string Args::wrong_type(std::string_view key, const Json& value, std::string_view expected) const {
    std::string what = "invalid type: ";
    what += json_type_name(value);
    what += ", expected ";
    what += expected;
    return error(key, what);
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type(key, *value, "a string"));
    const auto& text = value->get_ref<const std::string&>();
    // UTF-8 is checked only after the type check, so a number gives a type error, not an encoding
    // error.
    if (!is_valid_utf8(text)) return std::unexpected(error(key, "the text is not valid UTF-8"));
    return std::optional<std::string>(text);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
    auto value = optional_text(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // Absent or null becomes a missing-field error; only optional_text accepts it, e.g.
    // text("title") on {} fails with "missing field `title`".
    if (!*value) return std::unexpected(missing(key));
    return std::move(**value);
}

std::expected<std::vector<std::string>, std::string> Args::texts(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_array()) return std::unexpected(wrong_type(key, *value, "a list of strings"));
    std::vector<std::string> out;
    for (const Json& item : *value) {
        // One bad item fails the whole list, and the error names the list's key rather than the
        // item's position.
        if (!item.is_string()) return std::unexpected(wrong_type(key, item, "a string in the list"));
        const auto& text = item.get_ref<const std::string&>();
        if (!is_valid_utf8(text)) return std::unexpected(error(key, "a text of the list is not valid UTF-8"));
        out.push_back(text);
    }
    return out;
}

std::expected<double, std::string> Args::number(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_number()) return std::unexpected(wrong_type(key, *value, "a number"));
    // Integers too large for a double convert to the nearest double and are still accepted,
    // because only infinities and NaN are refused.
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::unexpected(error(key, "the number is not finite"));
    return number;
}

std::expected<uint64_t, std::string> Args::whole_number(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    // The JSON reader stores non-negative integer literals as unsigned and negative ones as
    // signed, so -1 falls through to the type error.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 3.0 is taken as 3, while 2.5, -1.0 and 1e16 (above 2^53) are refused.
        if (number >= 0 && number <= kLargestExactWhole && std::floor(number) == number) {
            return static_cast<uint64_t>(number);
        }
    }
    return std::unexpected(wrong_type(key, *value, "a whole number of 0 or more"));
}

std::expected<std::string, std::string> label_argument(const CommandCall& call) {
    auto label = call.args.optional_text("label");
    if (!label) return std::unexpected(std::move(label.error()));
    // Without the argument, the calling web view's label is used, since its window carries the
    // same label.
    std::string name = *label ? std::move(**label) : std::string(call.webview);
    // The check also runs for the caller's own label, so a web view whose window is gone gets an
    // error rather than a backend call.
    if (!call.app.backend().has_window(name)) {
        return std::unexpected(call.args.error("label", "no window is labelled `" + name + "`"));
    }
    return name;
}

std::expected<WindowFacts, std::string> window_facts_of(const CommandCall& call) {
    auto label = label_argument(call);
    if (!label) return std::unexpected(std::move(label.error()));
    return call.app.backend().window_facts(*label);
}

std::unexpected<std::string> not_on_linux(std::string_view command, std::string_view why) {
    std::string text = "`";
    text += command;
    text += "` has no meaning on Linux: ";
    text += why;
    return std::unexpected(std::move(text));
}

Json position_json(const PhysicalPosition& position) { return Json{{"x", position.x}, {"y", position.y}}; }

Json size_json(const PhysicalSize& size) { return Json{{"width", size.width}, {"height", size.height}}; }

// ---- the sets ----

std::span<const CommandSet> builtin_command_sets() {
    // The copies are built once, on the first call, in kBuiltinSets order; later calls return a
    // span over the same vector.
    static const auto sets = [] {
        std::vector<CommandSet> all;
        for (const CommandSet* set : kBuiltinSets) all.push_back(*set);
        return all;
    }();
    return sets;
}

const CommandSet* find_command_set(std::string_view name) {
    for (const CommandSet* set : kBuiltinSets) {
        // Linear search; the first set with the name wins.
        if (set->name == name) return set;
    }
    return nullptr;
}

bool run_command(const CommandSet& set, PageCall& call) {
    const auto command = std::find_if(set.commands.begin(), set.commands.end(),
                                      [&](const Command& c) { return c.name == call.command; });
    // The responder is left untouched in this case.
    if (command == set.commands.end()) return false;
    // Args keeps a view of the command name and a reference to the call's JSON, so command_call
    // must not outlive call; it is used only inside this function.
    CommandCall command_call{call.app_handle(), call.webview_label, Args(call.command, call.args)};
    Answer answer = command->handler(command_call);
    if (answer) {
        call.responder.resolve(*answer);
    } else {
        call.responder.reject(std::move(answer.error()));
    }
    return true;
}

}  // namespace tavrin::platform::commands
