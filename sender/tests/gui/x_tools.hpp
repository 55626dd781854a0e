#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loudnest::test {

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs a tool to its end, or kills it (by PID) after `limit`; its standard output
// is kept, its standard error dropped.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// A top-level window on the current display.
struct XWindow {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Polls until a window with exactly this title is mapped, or `limit` passes.
std::optional<XWindow> wait_for_window(const std::string& title,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// Moves the pointer to a point of the screen and clicks the primary button there.
void click_at(int x, int y);
// Turns the mouse wheel `notches` times at a point of the screen: down when positive, up when negative.
void scroll_at(int x, int y, int notches);
// Moves the pointer to the screen's bottom-right corner, away from where windows open, so
// that a new window does not start with a control under the pointer (drawn as hovered).
void park_pointer();

// Width and height of the first image in the window's icon property, if it has one.
std::optional<std::pair<long, long>> window_icon_size(const XWindow& window);

// Asks the window to close as a window manager does for its title bar button.
void close_like_title_bar(const XWindow& window);

}  // namespace loudnest::test
