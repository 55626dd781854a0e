#pragma once

#include "support/sender_process.hpp"
#include "x_tools.hpp"
#include "xvfb_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace loudnest::test {

inline const std::string WINDOW_TITLE = "PC Loudnest Sender";

// A sender that opens a window. Closing the window unloads Mesa's GL driver, whose
// remaining allocations LeakSanitizer then reports as leaks (none remain when the
// driver stays loaded), so sanitizer builds skip the leak check here; every other
// sanitizer error still fails the run.
inline SenderOptions window_sender(std::vector<std::string> args) {
    SenderOptions options(std::move(args));
    options.extra_env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return options;
}

// Each test gets a display of its own; screenshots land in the test's temporary directory.
class WindowTest : public ::testing::Test {
protected:
    static std::string shot_path(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return ::testing::TempDir() + "loudnest-" + info->name() + "-" + name + ".png";
    }

    XvfbDisplay display;
};

}  // namespace loudnest::test
