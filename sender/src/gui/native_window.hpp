#pragma once

#include "common/error.hpp"
#include "gui/fonts.hpp"
#include "gui/viewport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace loudnest {

// What an application asks of the frame loop while it draws one frame.
class Frame {
public:
    // Draw again within `delay` even when no input arrives.
    void request_repaint_after(std::chrono::milliseconds delay);
    // Close the window once this frame is shown, exactly as its title bar does.
    void close() { close_requested_ = true; }

    std::optional<std::chrono::milliseconds> repaint_after() const { return repaint_after_; }
    bool close_requested() const { return close_requested_; }

private:
    std::optional<std::chrono::milliseconds> repaint_after_;
    bool close_requested_ = false;
};

// An application drawn by the frame loop: describes its whole window on every frame.
class App {
public:
    virtual ~App() = default;
    virtual void update(Frame& frame) = 0;
};

// Builds the application once the window and its fonts exist.
using CreateApp = std::function<Result<std::unique_ptr<App>>(const Fonts& fonts)>;

// Opens a window titled `app_name` in the toolkit's dark theme, and draws frames on
// input and when the application asks, until the window is closed. The window is shown
// only once `create` succeeded. Errors carry the toolkit's own text.
Result<void> run_native(const std::string& app_name, const ViewportSettings& viewport, const CreateApp& create);

}  // namespace loudnest
