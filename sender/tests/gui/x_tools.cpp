/*
 * Drives and inspects windows on the current X display for the GUI tests. Pointer input, window
 * search and geometry go through xdotool, started by run_command, which collects a tool's output
 * and exit status under a time limit. The icon and close functions talk to the server through Xlib
 * instead, each over a short connection of its own. That connection follows the DISPLAY variable,
 * so the test's display has to be up before they are called. Input functions throw when their tool
 * fails, while the polling search returns an empty optional.
 */
#include "x_tools.hpp"

#include "lifetime/bound_spawn.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace loudnest::test {
namespace {

// Picks one value out of NAME=value lines, as xdotool's --shell option prints them: "WIDTH=460"
// gives 460 for "WIDTH". The name must start the line and be followed directly by "=". A missing
// name gives an empty optional, but a value without digits makes std::stoi throw.
std::optional<int> field(const std::string& shell_text, const std::string& name) {
    std::istringstream lines(shell_text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + "=")) return std::stoi(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the tool, leaving it only the copy made as
    // its standard output. A stray write end would hold back the end of file that finishes the
    // read loop.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    test::SpawnActions actions;
    actions.dup2(out[1], STDOUT_FILENO);
    // A tool that reads its input gets end of file at once instead of waiting on the test's
    // terminal.
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    // zbarimg and friends chatter about D-Bus; the status says what matters.
    actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    pid_t pid = -1;
    try {
        pid = test::spawn_bound(argv, actions, {.env = {}, .search_path = true, .new_group = false});
    } catch (const std::system_error& error) {
        ::close(out[1]);
        ::close(out[0]);
        throw std::runtime_error(error.what());
    }
    ::close(out[1]);

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Recomputed on every pass, so output arriving in small pieces cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Zero is a timeout and a negative value an error such as an interrupting signal; both go
        // back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        // Zero means that all write ends are closed, normally because the tool has exited.
        if (got <= 0) break;
        result.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int raw_status = 0;
    ::waitpid(pid, &raw_status, 0);
    // The shell's convention: an exit code is passed on as it is, and death by a signal becomes
    // 128 plus its number, so a tool killed at the limit reports 128 + 9 = 137.
    result.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : 128 + WTERMSIG(raw_status);
    return result;
}

std::optional<XWindow> wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // xdotool takes the name as a regular expression. The anchors rule out longer titles that
        // merely contain this one; special characters in a title would act as a pattern.
        const CommandResult found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (found.status == 0 && !found.out.empty()) {
            XWindow window;
            // std::stoul stops at the first line break, so the first id is taken when several
            // windows match.
            window.id = std::stoul(found.out);
            const CommandResult geometry =
                run_command({"xdotool", "getwindowgeometry", "--shell", std::to_string(window.id)});
            const auto x = field(geometry.out, "X"), y = field(geometry.out, "Y");
            const auto w = field(geometry.out, "WIDTH"), h = field(geometry.out, "HEIGHT");
            // The window can vanish or change between the two commands, so an incomplete answer
            // leads to another round rather than a failure.
            if (geometry.status == 0 && x && y && w && h) {
                window.x = *x;
                window.y = *y;
                window.width = *w;
                window.height = *h;
                return window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void click_at(int x, int y) {
    const CommandResult r = run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    if (r.status != 0) throw std::runtime_error("xdotool click failed");
}

void scroll_at(int x, int y, int notches) {
    // X reports the wheel as mouse buttons: 4 is one notch up, 5 one notch down. The sign picks
    // the button, and the repeat count below is the absolute value.
    const std::string button = notches > 0 ? "5" : "4";
    const CommandResult r =
        run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                     std::to_string(notches > 0 ? notches : -notches), "--delay", "30", button});
    if (r.status != 0) throw std::runtime_error("xdotool scroll failed");
}

void park_pointer() {
    const CommandResult screen = run_command({"xdotool", "getdisplaygeometry"});
    int width = 0, height = 0;
    if (screen.status != 0 || std::sscanf(screen.out.c_str(), "%d %d", &width, &height) != 2) {
        throw std::runtime_error("xdotool getdisplaygeometry failed");
    }
    // Coordinates start at 0, so the last pixel of a 1280 x 800 screen is 1279, 799.
    const CommandResult r =
        run_command({"xdotool", "mousemove", std::to_string(width - 1), std::to_string(height - 1)});
    if (r.status != 0) throw std::runtime_error("xdotool mousemove failed");
}

std::optional<std::pair<long, long>> window_icon_size(const XWindow& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("cannot open the X display");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<long, long>> size;
    // Only the leading width and height; the pixels follow them.
    if (XGetWindowProperty(display, window.id, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        format == 32 && count == 2) {
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so
        // reading it as 32-bit integers would give wrong values there.
        const auto* values = reinterpret_cast<const long*>(data);
        size = std::pair{values[0], values[1]};
    }
    // The buffer belongs to the caller and is released even when the property did not pass the
    // checks above.
    if (data) XFree(data);
    XCloseDisplay(display);
    return size;
}

void close_like_title_bar(const XWindow& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("cannot open the X display");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // WM_DELETE_WINDOW is a request that the program handles itself, so the window may still be
    // open when this function returns.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window.id, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace loudnest::test
