#pragma once

// The page permission set: the permission manifests of the program and of the shell's
// components, and the grant table resolved from them, which the command bridge consults on
// every page call.

#include <map>
#include <string>
#include <string_view>

#include "platform/core/settings_types.h"

namespace tavrin {

using ManifestMap = std::map<std::string, platform::PermissionManifest>;

// A new glob pattern compiled from the window label "main"; every grant gets one of its own.
// A pattern that does not compile ends the process with the settings thread's failure report.
platform::GlobPattern main_window_pattern();

// The 14 manifests in key order: "__app-acl__" (the program's own, no default list), "core",
// the component manifests "core:app" … "core:window", "deep-link", "global-shortcut",
// "updater". Each component permission allows or denies one command.
ManifestMap build_manifests();

// The grant table for the window "main": every command allowed by the default list of "core"
// (expanded through the lists it names), the default lists of "deep-link" and "updater", and
// "allow-store" and "allow-updates" of "__app-acl__". Each key gets three grants, in order:
// local pages, remote pages matching `origin`, remote pages matching `origin` + "/*".
// `origin` is "scheme://host[:port]" with no path. A pattern that does not compile ends the
// process with the settings thread's failure report.
platform::GrantTable build_grants(const ManifestMap& manifests, std::string_view origin);

// The command key a page sends for command `command` of manifest `manifest`: the bare name for
// the program's own manifest, "plugin:NAME|command" otherwise ("core:" dropped from NAME).
std::string command_key(std::string_view manifest, std::string_view command);

}  // namespace tavrin
