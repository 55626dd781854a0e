#include <gtest/gtest.h>

#include <vector>

#include "helper_mode.h"

namespace loudnest::capture {
namespace {

TEST(ChooseHelperMode, FollowsTheExecutableNameOrAnExactAppArgument) {
    const struct {
        std::vector<std::string_view> arguments;
        HelperMode mode;
    } cases[] = {
        {{"/Applications/PC Loudnest Sender.app/Contents/MacOS/PC Loudnest Sender"}, HelperMode::app},
        {{"/usr/local/bin/Loudnest Sender"}, HelperMode::app},
        {{"Loudnest Sender"}, HelperMode::app},
        {{"/opt/loudnest sender"}, HelperMode::capture},
        {{"/opt/Loudnest Sender 2"}, HelperMode::capture},
        {{"/opt/PC Loudnest Sender.bak"}, HelperMode::capture},
        {{"/opt/bin/loudnest-macos-capture"}, HelperMode::capture},
        {{"/opt/bin/loudnest-macos-capture", "--app"}, HelperMode::app},
        {{"/opt/bin/loudnest-macos-capture", "--port", "48100", "--app"}, HelperMode::app},
        {{"--app"}, HelperMode::app},
        {{"/opt/bin/loudnest-macos-capture", "--app=1"}, HelperMode::capture},
        {{"/opt/bin/loudnest-macos-capture", "-app"}, HelperMode::capture},
        {{"/opt/bin/loudnest-macos-capture", "--APP"}, HelperMode::capture},
        {{"/opt/bin/loudnest-macos-capture", "--port", "48100"}, HelperMode::capture},
        {{}, HelperMode::capture},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseHelperMode(c.arguments), c.mode) << (c.arguments.empty() ? "(none)" : c.arguments.back());
    }
}

TEST(ExecutableFileName, IsTheLastPathComponent) {
    EXPECT_EQ(executableFileName("/a/b/Loudnest Sender"), "Loudnest Sender");
    EXPECT_EQ(executableFileName("Loudnest Sender"), "Loudnest Sender");
    EXPECT_EQ(executableFileName("/a/Loudnest Sender/"), "Loudnest Sender");
    EXPECT_EQ(executableFileName("/"), "/");
}

}  // namespace
}  // namespace loudnest::capture
