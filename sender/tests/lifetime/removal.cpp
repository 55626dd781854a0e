/*
 * Deletes a directory tree and retries until it stays away for a short quiet spell or the patience
 * runs out, which fails the running test.
 */
#include "lifetime/removal.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

namespace loudnest::test {
namespace {

constexpr std::chrono::milliseconds QUIET{100};

}  // namespace

bool remove_test_directory(const std::filesystem::path& dir, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::error_code error;
    if (!std::filesystem::exists(dir, error) && !error) return true;
    for (;;) {
        error.clear();
        std::filesystem::remove_all(dir, error);
        // Gone, and still gone a moment later: no straggler made it again meanwhile.
        if (!error) {
            std::this_thread::sleep_for(QUIET);
            if (!std::filesystem::exists(dir, error) && !error) return true;
        }
        // Checked after an attempt, so even zero patience tries once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cannot remove the test directory " << dir << ": "
                  << (error ? error.message() : "something kept making it again");
    return false;
}

}  // namespace loudnest::test
