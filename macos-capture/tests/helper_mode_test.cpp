/*
 * Pins how the helper picks its mode from the argument list. App mode follows when the file name
 * of the first argument is one of two exact names, or when some argument equals --app; everything
 * else, even an empty list, means Capture. executable_file_name supplies the last path component
 * for such a comparison.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/helper_mode.hpp"

namespace loudnest::helper {
namespace {

TEST(ChooseHelperMode, FollowsTheExecutableNameOrAnExactAppArgument) {
    const struct {
        std::vector<std::string_view> arguments;
        HelperMode mode;
    } cases[] = {
        {{"/Applications/PC Loudnest Sender.app/Contents/MacOS/PC Loudnest Sender"}, HelperMode::App},
        {{"/usr/local/bin/Loudnest Sender"}, HelperMode::App},
        {{"Loudnest Sender"}, HelperMode::App},
        {{"/opt/loudnest sender"}, HelperMode::Capture},
        {{"/opt/Loudnest Sender 2"}, HelperMode::Capture},
        {{"/opt/PC Loudnest Sender.bak"}, HelperMode::Capture},
        {{"/opt/bin/loudnest-macos-capture"}, HelperMode::Capture},
        {{"/opt/bin/loudnest-macos-capture", "--app"}, HelperMode::App},
        {{"/opt/bin/loudnest-macos-capture", "--port", "48100", "--app"}, HelperMode::App},
        {{"--app"}, HelperMode::App},
        {{"/opt/bin/loudnest-macos-capture", "--app=1"}, HelperMode::Capture},
        {{"/opt/bin/loudnest-macos-capture", "-app"}, HelperMode::Capture},
        {{"/opt/bin/loudnest-macos-capture", "--APP"}, HelperMode::Capture},
        {{"/opt/bin/loudnest-macos-capture", "--port", "48100"}, HelperMode::Capture},
        {{}, HelperMode::Capture},
    };
    // The label guards against an empty list, because back() on an empty vector is undefined.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_helper_mode(c.arguments), c.mode) << (c.arguments.empty() ? "(none)" : c.arguments.back());
    }
}

TEST(ExecutableFileName, IsTheLastPathComponent) {
    EXPECT_EQ(executable_file_name("/a/b/Loudnest Sender"), "Loudnest Sender");
    EXPECT_EQ(executable_file_name("Loudnest Sender"), "Loudnest Sender");
    // A trailing slash is dropped before the last component is taken, while a path of nothing but
    // the root stays "/" and does not become empty.
    EXPECT_EQ(executable_file_name("/a/Loudnest Sender/"), "Loudnest Sender");
    EXPECT_EQ(executable_file_name("/"), "/");
}

}  // namespace
}  // namespace loudnest::helper
