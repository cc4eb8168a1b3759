/*
 * Reads object ids out of command arguments and turns objects back into page answers, always
 * through the resource table of the calling app. `object_argument` looks an id up among the
 * calling web view's objects and checks its kind. `optional_image_argument` builds on it for
 * images, and `object_reference` files an object and describes it to the page.
 */
#include "platform/commands/page_objects.h"

#include <algorithm>

#include "platform/commands/command_state.h"

namespace tavrin::platform::commands {

ResourceTable& resources_of(const CommandCall& call) { return call.app.command_state().resources; }

std::expected<std::shared_ptr<PageObject>, std::string> object_argument(
    const CommandCall& call, std::string_view key, std::initializer_list<PageObject::Kind> kinds) {
    auto rid = call.args.whole_number(key);
    if (!rid) return std::unexpected(std::move(rid.error()));
    auto object = resources_of(call).find(call.webview, *rid);
    if (!object) return std::unexpected(call.args.error(key, object.error()));
    // The error lists the accepted kinds with commas and a final "or": three kinds read "a, b or
    // c".
    if (std::find(kinds.begin(), kinds.end(), (*object)->kind) == kinds.end()) {
        std::string wanted;
        for (auto it = kinds.begin(); it != kinds.end(); ++it) {
            if (it != kinds.begin()) wanted += std::next(it) == kinds.end() ? " or " : ", ";
            wanted += kind_text(*it);
        }
        return std::unexpected(call.args.error(key, "the resource " + std::to_string(*rid) + " is " +
                                                        std::string(kind_text((*object)->kind)) + ", not " + wanted));
    }
    return object;
}

std::expected<std::optional<OwnedImage>, std::string> optional_image_argument(const CommandCall& call,
                                                                               std::string_view key) {
    // Only an absent key gives nothing; a present value must name an image.
    if (!call.args.find(key)) return std::optional<OwnedImage>();
    auto image = object_argument(call, key, {PageObject::Kind::image});
    if (!image) return std::unexpected(std::move(image.error()));
    return std::optional<OwnedImage>((*image)->image);
}

Json object_reference(CommandCall& call, const std::shared_ptr<PageObject>& object) {
    // Indexed by the integer value of the kind, so this list must keep the order of
    // `PageObject::Kind`.
    static constexpr const char* kKinds[] = {"Image", "Menu", "Submenu", "MenuItem", "Check", "Separator", "Tray"};
    // `hold` answers the id the object is filed under for this web view.
    const ResourceId rid = resources_of(call).hold(call.webview, object);
    return Json{{"rid", rid}, {"id", object->id}, {"kind", kKinds[int(object->kind)]}};
}

}  // namespace tavrin::platform::commands
