#pragma once

// Where the notes database lives and how the other files of the store are named. Nothing is
// cached: every call reads the environment and the known folders afresh, so a change of
// TAVRIN_DIR takes effect at the next call.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace tavrin {

// Finds the data folder: TAVRIN_DIR when set, valid UTF-8 and not blank after trimming Unicode
// white space (used untrimmed, a relative value stays relative); else "Tavrin" in the Documents
// folder; else "Tavrin" in the home folder; else "не нашёл домашнюю папку: unknown path".
// Creates nothing.
std::expected<std::filesystem::path, std::string> data_folder(const platform::AppHandle& app);

// The data folder joined with "tavrin.db". Creates the data folder and its missing parents on
// the way, each with mode 0700 (a folder that exists keeps its mode); fails with data_folder's
// text, or "не создать папку {folder}: {system error}".
std::expected<std::filesystem::path, std::string> database_path(const platform::AppHandle& app);

// The database path with its extension replaced by "db.part": "tavrin.db" → "tavrin.db.part".
std::filesystem::path part_file_path(const std::filesystem::path& database);

// The copy of the database made under `tag`: "tavrin-{cleaned tag}.db" in the database's folder.
// The cleaned tag is the tag's first 40 Unicode scalar values with every one that is neither
// Alphabetic nor a number (general category Nd, Nl, No) replaced by "-", so the copy never
// leaves the folder.
std::filesystem::path copy_file_path(const std::filesystem::path& database, std::string_view tag);

// Opens the data folder in the file browser: creates it if it can (a failure is ignored), then
// starts "xdg-open FOLDER" without waiting for it. Fails with data_folder's text, or
// "не открыть проводник: {system error}" when the browser cannot be started.
std::expected<void, std::string> open_data_folder(platform::AppHandle app);

// The path as text for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string display_form(const std::filesystem::path& path);

}  // namespace tavrin
