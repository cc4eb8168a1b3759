#pragma once

// The user's private runtime folder, and folders in it that hold one file of the program's.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::platform {

// "{what} {path}: {system error text}".
std::string path_error_text(std::string_view what, const std::filesystem::path& path, int error);

// Whether `path` itself (not what a symbolic link there points to) is a folder owned by `uid`
// with mode exactly 0700.
bool is_private_folder(const std::filesystem::path& path, uid_t uid);

// The user's runtime folder, private to the user (owned by them, mode 0700):
// 1. $XDG_RUNTIME_DIR when it is an absolute path to such a folder (not a symbolic link);
// 2. else "tavrin-{uid}" under $TMPDIR or /tmp, made with mode 0700 (a folder of the user's own
//    there with a looser mode is made 0700);
// 3. else, when something of another user stands at that name (a folder, a link, a file),
//    "tavrin-runtime" in the user's cache folder ($XDG_CACHE_HOME when absolute, else
//    ~/.cache), made the same way.
// Fails, naming each place tried, only when none of them can be had.
std::expected<std::filesystem::path, std::string> user_runtime_folder();

// Makes `parent`/`folder_name` a folder of this user with mode 0700 that holds exactly one
// entry: the regular file `file_name` with `content`. A module there of other content is
// replaced (written beside, then renamed over), every other entry is removed; a folder at that
// name that is not this user's own, or that cannot be emptied, is removed or, failing that, left
// for a fresh folder "{folder_name}-XXXXXX". Concurrent callers take turns on the folder.
// Answers the folder that holds the file.
std::expected<std::filesystem::path, std::string> folder_with_only(const std::filesystem::path& parent,
                                                                    const std::string& folder_name,
                                                                    const std::string& file_name,
                                                                    std::span<const unsigned char> content);

}  // namespace tavrin::platform
