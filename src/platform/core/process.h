#pragma once

// Process helpers of the platform beyond those app.h offers the program.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

enum class SearchPath { no, yes };

// Starts `program` with argv[0] = `argv0` and then `args`, without a shell; the child gets
// default signal handling. Returns the child's id, or the system error text.
std::expected<pid_t, std::string> spawn_process(const std::string& program, const std::string& argv0,
                                                const std::vector<std::string>& args, SearchPath search);

// The path of the running executable as the system names it now. Read at start-up: once an
// update has renamed a new file over it, the same path names the new file.
std::optional<std::filesystem::path> own_executable_path();

}  // namespace tavrin::platform
