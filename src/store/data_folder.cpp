#include "store/data_folder.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/text/utf8.h"

namespace tavrin {

namespace fs = std::filesystem;
using platform::AppHandle;

namespace {

constexpr int kTagLength = 40;

// Whether the text holds a character outside Unicode White_Space; `text` is valid UTF-8.
bool has_non_space(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return true;
    }
    return false;
}

// Whether a character of a tag stays in a copy's name: Alphabetic, or a number (Nd, Nl, No).
bool keeps(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_folder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folders the program makes are the user's alone; folders that exist keep their modes.
constexpr mode_t kFolderMode = 0700;

// Creates `folder` and every missing parent; an existing folder is success. Answers 0 or the
// errno of the failure.
int create_folder_tree(const fs::path& folder) {
    // Most often the folder is there: one look at it then does.
    if (folder.empty() || is_folder(folder)) return 0;
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return 0;
    int error = errno;
    if (error != ENOENT) return is_folder(folder) ? 0 : error;
    const fs::path parent = folder.parent_path();
    if (parent == folder) return error;
    if (const int e = create_folder_tree(parent)) return e;
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return 0;
    error = errno;
    return is_folder(folder) ? 0 : error;
}

}  // namespace

std::string display_form(const fs::path& path) {
    return platform::to_valid_utf8(path.native());
}

std::expected<fs::path, std::string> data_folder(const AppHandle& app) {
    if (const char* dir = std::getenv("TAVRIN_DIR")) {
        const std::string_view value(dir);
        if (platform::is_valid_utf8(value) && has_non_space(value)) return fs::path(value);
    }
    if (auto documents = app.documents_folder()) return *documents / "Tavrin";
    if (auto home = app.home_folder()) return *home / "Tavrin";
    return std::unexpected(std::string("не нашёл домашнюю папку: unknown path"));
}

std::expected<fs::path, std::string> database_path(const AppHandle& app) {
    auto folder = data_folder(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (const int error = create_folder_tree(*folder)) {
        return std::unexpected("не создать папку " + display_form(*folder) + ": " + platform::os_error_text(error));
    }
    return *folder / "tavrin.db";
}

fs::path part_file_path(const fs::path& database) {
    fs::path part = database;
    part.replace_extension("db.part");
    return part;
}

fs::path copy_file_path(const fs::path& database, std::string_view tag) {
    std::string name = "tavrin-";
    const auto* s = reinterpret_cast<const uint8_t*>(tag.data());
    // The first 40 scalar values lie within 4 bytes each.
    const auto length = static_cast<int32_t>(std::min<size_t>(tag.size(), kTagLength * 4));
    int taken = 0;
    for (int32_t i = 0; i < length && taken < kTagLength; ++taken) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && keeps(c)) {
            name.append(tag.substr(start, i - start));
        } else {
            name += '-';
        }
    }
    name += ".db";
    fs::path copy = database;
    copy.replace_filename(name);
    return copy;
}

std::expected<void, std::string> open_data_folder(AppHandle app) {
    auto folder = data_folder(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // A folder that cannot be created still goes to the browser, which reports on it itself.
    (void)create_folder_tree(*folder);
    auto started = platform::spawn_detached("xdg-open", {folder->native()});
    if (!started) return std::unexpected("не открыть проводник: " + started.error());
    return {};
}

}  // namespace tavrin
