#pragma once

#include <chrono>
#include <filesystem>

namespace loudnest::test {

// Removes a test's directory once whatever wrote into it has gone. While something is still
// creating files there it tries again, for up to `patience`; a directory that still cannot be
// removed is reported as a failure of the running test, with the reason. Never throws, so
// it is safe in a destructor. Whether the directory is gone.
bool remove_test_directory(const std::filesystem::path& dir,
                           std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace loudnest::test
