#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace loudnest::test {

// A virtual X display of our own, started for one test and stopped by its PID.
// While it lives, DISPLAY names it, so every program the test starts draws there.
// `dpi` is published as Xft.dpi, from which programs take their content scale
// (192 makes a HiDPI screen of scale 2); `screen` is WIDTHxHEIGHT.
class XvfbDisplay {
public:
    explicit XvfbDisplay(int dpi = 96, const std::string& screen = "1024x800");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> previous_display_;
};

}  // namespace loudnest::test
