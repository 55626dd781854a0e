#pragma once

#include "support/sender_process.hpp"
#include "x_tools.hpp"
#include "xvfb_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace loudnest::test {

inline const std::string WINDOW_TITLE = "PC Loudnest Sender";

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
