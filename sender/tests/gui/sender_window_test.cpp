/*
 * Runs the sender as a separate process with its real window and checks it from outside: by
 * screenshots, simulated clicks, its printed output, its port and the kernel's process files. Each
 * test starts a sender on a free port, and those that expect a working window wait for the ready
 * lines and then for the window before looking at pixels. Drawing happens at its own pace, so what
 * is on screen is polled against a deadline instead of being checked once. The last test needs the
 * opposite surroundings and removes the display from the environment first.
 */
#include "screen_image.hpp"
#include "window_session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace loudnest::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> window_args(std::uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--port", std::to_string(port)};
    // The mock input is only a default: passing any extra arguments replaces it, which lets a test
    // choose a capture command instead.
    if (more.empty()) more = {"--input", "mock"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Polls screenshots until the QR code on screen reads; empty if it never does.
std::string read_qr_from_screen(const std::string& png_path, std::chrono::milliseconds limit) {
    // The limit is checked between attempts, so a slow capture can overrun it. The text comes back
    // with the newline that zbarimg appends, which is why callers compare against the payload plus
    // "\n".
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        screenshot(png_path);
        const CommandResult read = run_command({"zbarimg", "--raw", "-q", png_path});
        if (read.status == 0) return read.out;
    }
    return {};
}

// Tells whether something listens on the port on this machine, by completing a TCP connection over
// loopback and closing it at once.
bool port_accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Linux lists children under the thread that started them, so every thread of the process is
// visited; reading the main thread's entry alone would miss a command launched from a worker.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

// 'Z' once killed and not yet reaped, nothing once reaped.
std::optional<char> process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The line reads like "42 (name) S 1 ...", and the name may itself hold spaces or parentheses.
    // Searching for the last ')' skips it whole, and the state letter follows one space later.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) return std::nullopt;
    return text[name_end + 2];
}

using SenderWindowTest = WindowTest;

// Covers the whole path from the drawn code to a scanner: the text read off the screen must equal
// what the same process printed on stdout.
TEST_F(SenderWindowTest, QrCodeOnScreenDecodesToThePrintedPayload) {
    SenderProcess sender(window_sender(window_args(free_port())));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto window = wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window) << "no window titled " << WINDOW_TITLE;
    EXPECT_EQ(window->width, 460);
    EXPECT_EQ(window->height, 740);
    EXPECT_EQ(window_icon_size(*window), std::pair(1024L, 1024L)) << "the embedded icon";

    EXPECT_EQ(read_qr_from_screen(shot_path("qr"), 60s), sender.payload() + "\n");
}

// The toolkit's default button over a card's background.
constexpr Rgb BUTTON = {41, 78, 122};

// Polls screenshots until the QR code on screen reads `expected`; the last reading otherwise.
std::string wait_for_qr(const std::string& png_path, const std::string& expected, std::chrono::milliseconds limit) {
    // After a click the old code may still be on screen and read perfectly well, so a successful
    // reading that differs from `expected` is not final and the loop reads again. Each reading
    // gets up to 10 seconds of its own, so the total can run past `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline && last != expected) {
        last = read_qr_from_screen(png_path, 10s);
    }
    return last;
}

TEST_F(SenderWindowTest, ButtonSwitchesTheCodeToTheBrowserLinkAndBack) {
    SenderProcess sender(window_sender(window_args(free_port())));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto window = wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    const std::string& payload = sender.payload();
    const std::size_t host_at = payload.find("host=") + 5;
    // The value runs up to the next '&': "host=pc&port=80" gives "pc". If the field is the last
    // one, find returns npos and substr takes the rest of the string, so the order of the fields
    // does not matter.
    const std::string host = payload.substr(host_at, payload.find('&', host_at) - host_at);
    const std::size_t port_at = payload.find("port=") + 5;
    const std::string port = payload.substr(port_at, payload.find('&', port_at) - port_at);
    const std::string link = "http://" + host + ":" + port + "/listen#token=" + sender.token();

    ASSERT_EQ(wait_for_qr(shot_path("app"), payload + "\n", 60s), payload + "\n") << "the app's code by default";
    // Found once: under the pointer it takes its hover colour, and both labels are centred.
    const Image image = screenshot(shot_path("button")).crop(window->x, window->y, window->width, window->height);
    const auto button = find_colour(image, BUTTON, 2);
    ASSERT_TRUE(button) << "no button in the window";
    // The order matters: the app's code was confirmed above, so the first click must lead to the
    // link and the second back to the payload. Waiting for each code before the next click keeps
    // the two switches apart.
    for (const std::string& expected : {link, payload}) {
        click_at(window->x + button->x + button->width / 2, window->y + button->y + button->height / 2);
        EXPECT_EQ(wait_for_qr(shot_path("switched"), expected + "\n", 60s), expected + "\n");
    }
}

TEST_F(SenderWindowTest, StatisticsRefreshWithoutInput) {
    SenderProcess sender(window_sender(window_args(free_port())));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto window = wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    // An undrawn window would make the first frame itself count as a change, so a readable code is
    // required before the reference picture is taken.
    ASSERT_FALSE(read_qr_from_screen(shot_path("drawn"), 60s).empty()) << "the window was never drawn";

    // Below the QR code: the connection card, which stays, and the status card.
    const int top = window->y + 420;
    const auto cards = [&](const std::string& name) {
        return screenshot(shot_path(name)).crop(window->x, top, window->width, window->y + window->height - top);
    };
    // The comparison is exact, so a single differing pixel counts as a refresh. No input is sent
    // in between, which means the window has to redraw by itself.
    const Image first = cards("first");
    bool changed = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!changed && std::chrono::steady_clock::now() < deadline) changed = !(cards("later") == first);
    EXPECT_TRUE(changed) << "the statistics never changed on screen while the mock tone ran";
}

TEST_F(SenderWindowTest, ClosingTheWindowEndsTheServiceAndTheCaptureCommand) {
    const std::uint16_t port = free_port();
    SenderProcess sender(window_sender(window_args(port, {"--capture-command", "sleep 600"})));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto window = wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    // The child has to be noted while the sender runs: once the sender is gone, its process entry
    // no longer leads to the command. The long sleep ensures the command cannot finish by itself
    // during the test.
    const std::vector<pid_t> children = children_of(sender.pid());
    ASSERT_EQ(children.size(), 1u) << "the capture command";
    ASSERT_TRUE(port_accepts(port));

    close_like_title_bar(*window);

    // Waiting for the exit comes first, so that the port and the child are examined after shutdown
    // and not during it.
    EXPECT_EQ(sender.wait_exit(), 0) << sender.stderr_text();
    EXPECT_FALSE(port_accepts(port));
    const auto state = process_state(children.front());
    // A killed command whose parent has gone stays a zombie until its new parent reaps it, so both
    // 'Z' and a missing entry count as ended.
    EXPECT_TRUE(!state || *state == 'Z') << "capture command still running, state " << *state;
}

// Without a display neither window can open; both failures end the process with status 1.
TEST(WindowWithoutDisplayTest, FailureToOpenAWindowIsPrintedWithStatusOne) {
    // The value is copied because the pointer from getenv need not stay valid once the variable is
    // removed.
    std::optional<std::string> saved;
    if (const char* d = std::getenv("DISPLAY")) saved = d;
    ::unsetenv("DISPLAY");

    const std::uint16_t port = free_port();
    SenderProcess sender_window(window_sender(window_args(port)));
    EXPECT_EQ(sender_window.wait_exit(), 1);
    // Here the service starts and prints its ready lines before the window fails, unlike the
    // second case below, where stdout must stay empty.
    EXPECT_TRUE(sender_window.rest_of_stdout().starts_with("PC Loudnest Sender is ready\n"));
    EXPECT_TRUE(sender_window.stderr_text().starts_with("Error: failed to run PC Loudnest Sender window: "))
        << sender_window.stderr_text();

    // A windowless sender now occupies the port, which steers the next one to its error window
    // instead of the normal one.
    SenderProcess holder(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
    ASSERT_TRUE(holder.wait_ready());
    SenderProcess error_window(window_sender(window_args(port)));
    EXPECT_EQ(error_window.wait_exit(), 1);
    EXPECT_EQ(error_window.rest_of_stdout(), "");
    EXPECT_TRUE(error_window.stderr_text().starts_with("Error: failed to show PC Loudnest Sender error window: "))
        << error_window.stderr_text();

    if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
}

}  // namespace
}  // namespace loudnest::test
