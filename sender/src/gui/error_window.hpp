#pragma once

#include "gui/fonts.hpp"
#include "gui/native_window.hpp"

#include <string>

namespace loudnest {

// The window that tells why the sender could not start; closing it ends the process.
class StartupErrorApp final : public App {
public:
    StartupErrorApp(std::string message, const Fonts& fonts);

    void update(Frame& frame) override;

private:
    std::string message;  // paragraphs separated by an empty line
    const Fonts& fonts;  // the frame loop's, rebuilt in place when the screen's scale changes
};

}  // namespace loudnest
