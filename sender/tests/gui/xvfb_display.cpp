#include "xvfb_display.hpp"

#include "lifetime/bound_spawn.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace loudnest::test {
namespace {

constexpr int READY_FD = 3;

// Xvfb picks a free display number itself and writes it to the descriptor once it
// accepts clients: that line is both the name and the readiness signal.
std::string read_display_number(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return {};
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

// What `xrdb -merge` would leave: the resource string that toolkits read at connection time.
void publish_dpi(const std::string& display_name, int dpi) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) throw std::runtime_error("cannot connect to Xvfb " + display_name);
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace

XvfbDisplay::XvfbDisplay(int dpi, const std::string& screen) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb");
    test::SpawnActions actions;
    actions.dup2(ready[1], READY_FD);
    actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    // Without -noreset the server resets whenever its last client leaves, and refuses clients
    // that connect meanwhile: a test that starts a program right after another ended would fail.
    std::vector<std::string> args{"Xvfb",         "-displayfd", std::to_string(READY_FD), "-screen",   "0",
                                  screen + "x24", "-dpi",       std::to_string(dpi),      "-nolisten", "tcp",
                                  "-noreset"};
    try {
        pid_ = test::spawn_bound(args, actions, {.env = {}, .search_path = true, .new_group = false});
    } catch (const std::system_error& error) {
        ::close(ready[1]);
        ::close(ready[0]);
        throw std::runtime_error(error.what());
    }
    ::close(ready[1]);
    const std::string number = read_display_number(ready[0], std::chrono::seconds(20));
    ::close(ready[0]);
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report a display");
    }
    name_ = ":" + number;
    // -noreset keeps the property after this client leaves.
    try {
        publish_dpi(name_, dpi);
    } catch (...) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw;
    }
    if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
    ::setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
    if (previous_display_) {
        ::setenv("DISPLAY", previous_display_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace loudnest::test
