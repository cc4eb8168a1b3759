#pragma once

// Argument readers and answers shared by the sets whose commands make objects (image, menu,
// tray, resources): ids of the calling page's objects, images by id, object references.

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/commands/command_set.h"
#include "platform/commands/resource_table.h"

namespace tavrin::platform::commands {

ResourceTable& resources_of(const CommandCall& call);

// The object whose id is the argument `key`, which must be of one of `kinds`; the error says
// what the id names instead.
std::expected<std::shared_ptr<PageObject>, std::string> object_argument(
    const CommandCall& call, std::string_view key, std::initializer_list<PageObject::Kind> kinds);

// The pixels of the image whose id is the argument `key`, or nothing when the key is absent or
// null.
std::expected<std::optional<OwnedImage>, std::string> optional_image_argument(const CommandCall& call,
                                                                               std::string_view key);

// A new object of the calling page, filled by `fill` (which answers std::expected<void,
// std::string>) and filed under a new id. When `fill` refuses, nothing is filed.
template <class Fill>
std::expected<std::shared_ptr<PageObject>, std::string> make_object(CommandCall& call, PageObject::Kind kind,
                                                                     Fill&& fill) {
    auto object = resources_of(call).make(call.webview, kind);
    if (!object) return object;
    if (auto filled = fill(**object); !filled) return std::unexpected(std::move(filled.error()));
    resources_of(call).hold(call.webview, *object);
    return object;
}

// {"rid": …, "id": …, "kind": …} of a menu entry or tray icon, filing it under its id again if
// the page had closed it.
Json object_reference(CommandCall& call, const std::shared_ptr<PageObject>& object);

}  // namespace tavrin::platform::commands
