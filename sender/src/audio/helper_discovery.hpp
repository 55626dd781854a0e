#pragma once

#include "common/error.hpp"
#include "common/program_names.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest {

inline constexpr const char* CAPTURE_HELPER_ENV = "LOUDNEST_CAPTURE_HELPER";
// The helper hands its recording over in fragments of about this length.
inline constexpr std::chrono::milliseconds CAPTURE_HELPER_INPUT_LATENCY{10};

// The places the capture helper may lie, most specific first: `override_path` (the
// environment's choice), beside `executable`, in the resource directory of an
// application bundle around `executable`, then, in a developer's build, the development
// tree's builds under `project_dir` (the sender's source directory).
std::vector<std::filesystem::path> capture_helper_candidates(const std::optional<std::string>& override_path,
                                                             const std::optional<std::filesystem::path>& executable,
                                                             const std::optional<std::filesystem::path>& project_dir);

// The first candidate that exists (symbolic links followed) as a one-word command.
Result<std::vector<std::string>> first_existing_helper(const std::vector<std::filesystem::path>& candidates);

// The capture helper's path as a one-word command, from the first place that has it.
Result<std::vector<std::string>> default_capture_command();

}  // namespace loudnest
