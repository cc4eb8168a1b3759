/*
 * Registers the program as the desktop's handler for its URL schemes and tracks the link the
 * program was launched with. setup reads the schemes from the settings entry, then hands the
 * process arguments to handle_cli_args, which stores a matching URL in current_ and emits it as an
 * event; get_current gives it to the page. register_all writes a desktop entry built by
 * desktop_entry_text, then rewrites mimeapps.list through with_default_handlers. Both files are
 * written through replace_file, so each is swapped in whole. The schemes must be read first, since
 * both the argument check and registration work from schemes_.
 */
#include "platform/core/deep_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/process.h"
#include "platform/core/write_all.h"
#include "platform/core/xdg.h"

namespace tavrin::platform {

namespace {

// The same name is the file written under applications and the value set for each scheme in
// mimeapps.list, so the two always agree.
constexpr std::string_view kDesktopFile = "tavrin.desktop";
constexpr std::string_view kDefaultsSection = "[Default Applications]";

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines compare equal to LF ones;
// an all-blank line becomes empty.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a desktop entry's string values.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

// One argument of an Exec key: quoted when it holds a reserved character, "%" doubled.
std::string exec_argument(std::string_view argument) {
    // Any one of these characters puts quotes round the whole argument; "%" is not among them, so
    // "50%" stays unquoted and becomes "50%%".
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        // Inside quotes these four characters keep their literal meaning only when a backslash
        // precedes them.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        // Doubled in every case, so the desktop does not read it as a field code such as %u.
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

std::string scheme_key(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

// Builds messages such as "cannot write <path>: <system text> (os error N)".
std::string file_error(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + ' ' + path.string() + ": " + os_error_text(error);
}

std::expected<void, std::string> make_folders(const std::filesystem::path& folder) {
    std::error_code error;
    // Creates every missing parent folder; a folder that already exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(file_error("cannot make", folder, error.value()));
    return {};
}

// Writes `text` beside `path` and renames it over `path`, so readers see the old or the new file.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path part = path;
    // The process id keeps two running copies from writing the same temporary file.
    part += ".part-" + std::to_string(getpid());
    // O_TRUNC clears a leftover from an earlier failed run that had the same pid.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(file_error("cannot write", part, errno));
    if (const int error = write_all(fd, text.data(), text.size())) {
        close(fd);
        // On every failure the temporary file is removed, so the target keeps its old content.
        unlink(part.c_str());
        return std::unexpected(file_error("cannot write", part, error));
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(part.c_str());
        return std::unexpected(file_error("cannot write", part, error));
    }
    // The temporary file is in the target's folder, so the rename replaces the target in one step.
    if (rename(part.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(part.c_str());
        return std::unexpected(file_error("cannot replace", path, error));
    }
    return {};
}

// Reads the whole file as bytes; a file that cannot be opened, including one that does not exist,
// gives nullopt.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Tests each PATH folder for an executable named tool; empty entries are skipped and an unset PATH
// counts as not found.
bool tool_on_path(std::string_view tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + '/' + std::string(tool);
            if (access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

// For program /opt/my app/tavrin and scheme foo this gives Exec="/opt/my app/tavrin" %u and
// MimeType=x-scheme-handler/foo; where %u is replaced by the link, which handle_cli_args then sees
// as the single argument.
std::string desktop_entry_text(const std::filesystem::path& program, const std::vector<std::string>& schemes,
                               const std::optional<std::filesystem::path>& icon) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Tavrin\n";
    text += "Exec=" + escape_value(exec_argument(program.string())) + " %u\n";
    if (icon) text += "Icon=" + escape_value(icon->string()) + '\n';
    // NoDisplay keeps the entry out of application menus while it still serves as a handler.
    text += "Terminal=false\nNoDisplay=true\nMimeType=";
    for (const auto& scheme : schemes) text += scheme_key(scheme) + ';';
    text += '\n';
    return text;
}

std::string with_default_handlers(std::string_view mimeapps, const std::vector<std::string>& schemes,
                                  std::string_view desktop_file) {
    std::vector<std::string> lines;
    // Splits on newlines; a trailing newline makes no empty last line, and every line is written
    // back with a newline, so the output always ends with one.
    for (size_t start = 0; start < mimeapps.size();) {
        size_t end = mimeapps.find('\n', start);
        if (end == std::string_view::npos) end = mimeapps.size();
        lines.emplace_back(mimeapps.substr(start, end - start));
        start = end + 1;
    }

    auto value_line = [&](std::string_view scheme) { return scheme_key(scheme) + '=' + std::string(desktop_file); };

    const auto section = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return trim(line) == kDefaultsSection; });
    if (section == lines.end()) {
        // A blank line separates the new section from existing text; empty input gets the section
        // alone.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(kDefaultsSection);
        for (const auto& scheme : schemes) lines.push_back(value_line(scheme));
    } else {
        // The section runs from the line after its header up to the next line starting with "[" or
        // the end of the text.
        const size_t first = static_cast<size_t>(section - lines.begin()) + 1;
        size_t end = first;
        while (end < lines.size() && !trim(lines[end]).starts_with('[')) ++end;
        std::vector<std::string> missing;
        // Example: a section holding foo=old.desktop, foo=dup.desktop, a blank line, then [Added
        // Associations], with schemes foo and bar: the first foo line becomes foo=tavrin.desktop,
        // the second is erased, and bar=tavrin.desktop is inserted before the blank line.
        for (const auto& scheme : schemes) {
            const std::string key = scheme_key(scheme);
            bool replaced = false;
            for (size_t i = first; i < end; ++i) {
                const std::string_view line = lines[i];
                const size_t equals = line.find('=');
                // Keys compare after trimming, so "x-scheme-handler/foo = a.desktop" matches;
                // lines without "=" are left alone.
                if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
                if (!replaced) {
                    lines[i] = value_line(scheme);
                    replaced = true;
                } else {
                    // Later lines with the same key in this section are removed; i and end step
                    // back so the line that slid into place is still examined and the section's
                    // end stays right.
                    lines.erase(lines.begin() + static_cast<ptrdiff_t>(i));
                    --i;
                    --end;
                }
            }
            if (!replaced) missing.push_back(value_line(scheme));
        }
        // New keys go after the section's last entry, before the blank lines that end it.
        size_t insert_at = end;
        while (insert_at > first && trim(lines[insert_at - 1]).empty()) --insert_at;
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(insert_at), missing.begin(), missing.end());
    }

    std::string out;
    for (const auto& line : lines) out += line + '\n';
    return out;
}

// app_ must be set before handle_cli_args, which ignores arguments while it is null. A missing
// "desktop" or "schemes" leaves no schemes and is no error; a value of the wrong type stops set-up
// with kBadEntry, keeping any schemes read before it.
std::expected<void, std::string> DeepLink::setup(AppHandle app, const Json* entry) {
    app_ = app.app();
    if (entry) {
        const char* const kBadEntry = "invalid deep-link settings: expected {\"desktop\": {\"schemes\": [text, …]}}";
        if (!entry->is_object()) return std::unexpected(std::string(kBadEntry));
        if (const auto desktop = entry->find("desktop"); desktop != entry->end()) {
            if (!desktop->is_object()) return std::unexpected(std::string(kBadEntry));
            if (const auto schemes = desktop->find("schemes"); schemes != desktop->end()) {
                if (!schemes->is_array()) return std::unexpected(std::string(kBadEntry));
                for (const auto& scheme : *schemes) {
                    if (!scheme.is_string()) return std::unexpected(std::string(kBadEntry));
                    schemes_.push_back(scheme.get<std::string>());
                }
            }
        }
    }
    handle_cli_args(app.args());
    return {};
}

bool DeepLink::handle_command(PageCall& call) {
    // Other commands answer false so that other handlers can take them.
    if (call.command != "get_current") return false;
    if (!current_) {
        // null rather than an empty array tells the page that no link was given.
        call.responder.resolve(Json(nullptr));
        return true;
    }
    Json links = Json::array();
    for (const auto& link : *current_) links.push_back(link.href());
    call.responder.resolve(links);
    return true;
}

void DeepLink::handle_cli_args(const std::vector<std::string>& args) {
    // Needs the program path plus exactly one argument; any other count, or a call before setup,
    // changes nothing.
    if (args.size() != 2 || app_ == nullptr) return;
    auto link = url::parse(args[1]);
    if (!link || std::find(schemes_.begin(), schemes_.end(), link->scheme) == schemes_.end()) return;
    // The text is taken before the URL is moved into current_.
    const std::string href = link->href();
    // A new link replaces the previous one rather than being added to it.
    current_ = std::vector<url::Url>{std::move(*link)};
    // Compact output; invalid UTF-8 is replaced rather than making the dump throw.
    const std::string payload = Json::array({href}).dump(-1, ' ', false, Json::error_handler_t::replace);
    AppHandle(app_).emit(kNewUrlEvent, payload);
}

void DeepLink::on_open_url(EventListener listener) {
    // A listener attached before setup is dropped.
    if (app_ == nullptr) return;
    AppHandle(app_).listen(std::string(kNewUrlEvent), std::move(listener));
}

std::expected<void, std::string> DeepLink::register_all() {
    std::optional<std::filesystem::path> program = own_executable_path();
    // When /proc/self/exe cannot be read, the first process argument made absolute against the
    // current folder is used instead.
    if (!program && app_ && !AppHandle(app_).args().empty()) {
        std::error_code error;
        program = std::filesystem::absolute(AppHandle(app_).args().front(), error);
        if (error) program.reset();
    }
    if (!program) return std::unexpected(std::string("cannot tell the path of the program"));

    const auto home = home_from_environment();
    const auto data = xdg_base_folder("XDG_DATA_HOME", ".local/share", home);
    const auto config = xdg_base_folder("XDG_CONFIG_HOME", ".config", home);
    // Fails here, before anything is written, when either base folder is unknown.
    if (!data || !config) return std::unexpected(std::string("cannot tell the home folder (HOME is not set)"));

    const std::filesystem::path applications = *data / "applications";
    if (auto made = make_folders(applications); !made) return made;
    // The desktop entry is written before mimeapps.list names it as the default.
    if (auto written = replace_file(applications / kDesktopFile, desktop_entry_text(*program, schemes_, icon_path_));
        !written) {
        return written;
    }

    if (auto made = make_folders(*config); !made) return made;
    const std::filesystem::path mimeapps = *config / "mimeapps.list";
    // A missing or unreadable mimeapps.list counts as empty, so the new file holds only the new
    // section.
    const std::string old_text = read_file(mimeapps).value_or(std::string());
    if (auto written = replace_file(mimeapps, with_default_handlers(old_text, schemes_, kDesktopFile)); !written) {
        return written;
    }

    // The spawn's result is ignored: registration has succeeded once both files are written.
    if (tool_on_path("update-desktop-database")) {
        (void)spawn_detached("update-desktop-database", {applications.string()});
    }
    return {};
}

}  // namespace tavrin::platform
