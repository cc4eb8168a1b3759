// The path set: "/"-separated paths worked on as text (nothing here touches the file system),
// and the user's and the program's folders.

#include <unistd.h>

#include <cstdlib>

#include "platform/commands/command_set.h"
#include "platform/core/xdg.h"
#include "platform/text/utf8.h"

namespace tavrin::platform::commands {

namespace {

// Only NUL is refused; the text is otherwise passed on unchanged.
std::expected<std::string, std::string> checked_path(const Args& args, std::string_view key, std::string path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(args.error(key, "a path cannot hold NUL"));
    return path;
}

std::expected<std::string, std::string> path_argument(const Args& args, std::string_view key = "path") {
    auto path = args.text(key);
    if (!path) return path;
    return checked_path(args, key, std::move(*path));
}

// Every path is checked, and the first one holding NUL fails the whole call.
std::expected<std::vector<std::string>, std::string> paths_argument(const Args& args) {
    auto paths = args.texts("paths");
    if (!paths) return paths;
    for (auto& path : *paths) {
        auto checked = checked_path(args, "paths", std::move(path));
        if (!checked) return std::unexpected(std::move(checked.error()));
        path = std::move(*checked);
    }
    return paths;
}

// "." and empty parts dropped, ".." takes the part before it away (above the root it is
// dropped; at the start of a relative path it stays), no "/" at the end; "." for nothing.
std::string normalized(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The `<=` visits the text after the last slash, and an empty path still gets one pass. `start
    // = end + 1` then moves past the end and stops the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." right after another ".." stays, so "../../a" keeps both. Worked examples:
            // "a/./b/../c/" gives "a/c", "/../x" gives "/x", and "../a/.." gives "..".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // Both "" and "./." come out as ".", and "/" stays "/".
    return out.empty() ? "." : out;
}

// Each part after the one before it; an absolute part starts again from itself.
std::string joined(const std::vector<std::string>& paths) {
    // Empty parts are skipped. ["a", "/b", "c"] gives "/b/c", and the result is normalized, so
    // ["a", "../b"] gives "b".
    std::string out;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        if (path.starts_with('/') || out.empty()) {
            out = path;
        } else {
            out += '/';
            out += path;
        }
    }
    return normalized(out);
}

// The path without the "/" at its end; "/" stays itself.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// As the POSIX basename utility: the last part, "/" for the root, "" for an empty path.
std::string base_name(std::string_view path) {
    // "a/b/" gives "b" and "" gives "": with no slash, the whole remaining text is the name.
    path = without_trailing_slashes(path);
    if (path == "/") return "/";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// As the POSIX dirname utility: "." for a path of one relative part, "/" for the root.
std::string dir_name(std::string_view path) {
    path = without_trailing_slashes(path);
    if (path.empty()) return ".";
    if (path == "/") return "/";
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // "/a" has its slash at 0 and gives "/". "a//b" cuts to "a/", and trimming gives "a".
    return std::string(without_trailing_slashes(path.substr(0, slash == 0 ? 1 : slash)));
}

// The text after the last "." of the last part, without it; "" when the part has no dot but
// at its start (".profile").
std::string extension(std::string_view path) {
    // "archive.tar.gz" gives "gz". "x." gives "", since nothing follows the dot.
    const std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// A folder path that is not valid UTF-8 is refused. The error shows it with the invalid bytes
// repaired.
Answer answer_text(const std::filesystem::path& path, std::string_view what) {
    std::string text = path.string();
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string("the ") + std::string(what) + " is not valid text: " + to_valid_utf8(text));
    }
    return Json(std::move(text));
}

// ---- the commands ----

Answer basename(CommandCall& call) {
    auto path = path_argument(call.args);
    if (!path) return std::unexpected(std::move(path.error()));
    auto ext = call.args.optional_text("ext");
    if (!ext) return std::unexpected(std::move(ext.error()));
    std::string name = base_name(*path);
    // The suffix is cut only when the name is longer than it. With `ext` ".txt", "a.txt" gives
    // "a", while ".txt" stays as it is.
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
        name.resize(name.size() - (*ext)->size());
    }
    return Json(std::move(name));
}

bool absolute(std::string_view path) { return path.starts_with('/'); }

// A command of the one argument `path` whose result is `f` of it.
template <auto f>
Answer on_path(CommandCall& call) {
    auto path = path_argument(call.args);
    if (!path) return std::unexpected(std::move(path.error()));
    return Json(f(*path));
}

Answer join(CommandCall& call) {
    auto paths = paths_argument(call.args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return Json(joined(*paths));
}

// The working folder is put in front, so relative parts build on it and an absolute part starts
// again. With the working folder "/home/u", ["x", "../y"] gives "/home/u/y", and an empty list
// gives the working folder itself.
Answer resolve(CommandCall& call) {
    auto paths = paths_argument(call.args);
    if (!paths) return std::unexpected(std::move(paths.error()));
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return std::unexpected("cannot read the working folder: " + os_error_text(error.value()));
    auto folder = answer_text(cwd, "working folder");
    if (!folder) return folder;
    paths->insert(paths->begin(), folder->get<std::string>());
    return Json(joined(*paths));
}

// ---- resolve_directory ----

enum class Base { home, user, config, data, cache, state, runtime, temp };

struct FolderName {
    std::string_view name;
    Base base;
    UserFolder user;          // Base::user
    const char* under_base;   // the program's own folder: its path in the base; else null
};

// Fills the `user` field of entries not of `Base::user`; `folder_path` reads that field only for
// `Base::user`.
constexpr UserFolder kNone = UserFolder::documents;
// `under_base`: null answers the base itself. "" answers base/identifier, and "logs" answers
// base/identifier/logs.
constexpr FolderName kFolders[] = {
    {"home", Base::home, kNone, nullptr},
    {"desktop", Base::user, UserFolder::desktop, nullptr},
    {"documents", Base::user, UserFolder::documents, nullptr},
    {"downloads", Base::user, UserFolder::downloads, nullptr},
    {"music", Base::user, UserFolder::music, nullptr},
    {"pictures", Base::user, UserFolder::pictures, nullptr},
    {"public", Base::user, UserFolder::public_share, nullptr},
    {"templates", Base::user, UserFolder::templates, nullptr},
    {"videos", Base::user, UserFolder::videos, nullptr},
    {"config", Base::config, kNone, nullptr},
    {"data", Base::data, kNone, nullptr},
    {"cache", Base::cache, kNone, nullptr},
    {"state", Base::state, kNone, nullptr},
    {"runtime", Base::runtime, kNone, nullptr},
    {"temp", Base::temp, kNone, nullptr},
    {"appConfig", Base::config, kNone, ""},
    {"appData", Base::data, kNone, ""},
    {"appCache", Base::cache, kNone, ""},
    {"appLog", Base::state, kNone, "logs"},
};

std::string folder_names() {
    std::string out;
    for (const auto& folder : kFolders) {
        if (!out.empty()) out += ", ";
        out += folder.name;
    }
    return out;
}

std::expected<std::filesystem::path, std::string> folder_path(const AppHandle& app, const FolderName& folder) {
    // The home folder may be unknown. Every base that ends up empty is answered with the `no_home`
    // error after the switch.
    const auto home = app.home_folder();
    const std::string no_home = "cannot tell the home folder (HOME is not set)";
    std::optional<std::filesystem::path> base;
    switch (folder.base) {
        case Base::home:
            base = home;
            break;
        case Base::user:
            // A folder the user has not set up is the home folder, as the user dirs have it.
            base = app.backend().user_folder(folder.user);
            if (!base) base = home;
            break;
        case Base::config:
            base = xdg_base_folder("XDG_CONFIG_HOME", ".config", home);
            break;
        case Base::data:
            base = xdg_base_folder("XDG_DATA_HOME", ".local/share", home);
            break;
        case Base::cache:
            base = xdg_base_folder("XDG_CACHE_HOME", ".cache", home);
            break;
        case Base::state:
            base = xdg_base_folder("XDG_STATE_HOME", ".local/state", home);
            break;
        case Base::runtime:
            // The runtime folder has no fallback: an unset or relative value is an error.
            if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') {
                base = std::filesystem::path(dir);
            } else {
                return std::unexpected(std::string("the runtime folder is not set up (XDG_RUNTIME_DIR)"));
            }
            break;
        case Base::temp: {
            const char* dir = std::getenv("TMPDIR");
            // An unset or relative TMPDIR falls back to "/tmp".
            base = std::filesystem::path(dir && dir[0] == '/' ? dir : "/tmp");
            break;
        }
    }
    if (!base) return std::unexpected(no_home);
    if (!folder.under_base) return *base;
    // The program's own folders are named after its identifier.
    std::filesystem::path path = *base / app.settings().identifier;
    // An empty `under_base` adds nothing after the identifier.
    if (*folder.under_base) path /= folder.under_base;
    return path;
}

Answer resolve_directory(CommandCall& call) {
    auto name = call.args.text("directory");
    if (!name) return std::unexpected(std::move(name.error()));
    const FolderName* folder = nullptr;
    for (const auto& f : kFolders) {
        // The loop keeps the last match; the names in `kFolders` are all different.
        if (f.name == *name) folder = &f;
    }
    if (!folder) {
        return std::unexpected(
            call.args.error("directory", "unknown folder `" + *name + "`, expected one of " + folder_names()));
    }
    std::optional<std::string> relative;
    if (call.args.find("path")) {
        auto path = path_argument(call.args);
        if (!path) return std::unexpected(std::move(path.error()));
        // The optional `path` must be relative, since it is joined under the folder.
        if (absolute(*path)) return std::unexpected(call.args.error("path", "expected a relative path"));
        relative = std::move(*path);
    }
    auto path = folder_path(call.app, *folder);
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = answer_text(*path, std::string(*name) + " folder");
    // An error, or a call without `path`, is answered as it stands. Otherwise the two are joined
    // and normalized: "appLog" with "a/../b.txt" gives base/identifier/logs/b.txt.
    if (!text || !relative) return text;
    return Json(joined({text->get<std::string>(), *relative}));
}

constexpr Command kCommands[] = {
    {"basename", basename},
    {"dirname", on_path<dir_name>},
    {"extname", on_path<extension>},
    {"is_absolute", on_path<absolute>},
    {"join", join},
    {"normalize", on_path<normalized>},
    {"resolve", resolve},
    {"resolve_directory", resolve_directory},
};

}  // namespace

// The set answers to the name "path".
const CommandSet kPathCommands{"path", kCommands};

}  // namespace tavrin::platform::commands
