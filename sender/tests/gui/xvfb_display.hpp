#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace loudnest::test {

// A virtual X display of our own, started for one test and stopped by its PID.
// While it lives, DISPLAY names it, so every program the test starts draws there.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> previous_display_;
};

}  // namespace loudnest::test
